/*
 * Reads, merges and checks lists of port ranges, each held as an inclusive first and last port.
 * Parsing splits the text at commas, then at a dash, then reads the numbers, and one bad item
 * voids the whole list. The configured ports start from the built-in range and can only grow, so a
 * faulty setting leaves that range in force.
 */
#include "desktop/printing/PrinterPorts.h"

#include <algorithm>
#include <charconv>

#include "common/Ascii.h"
#include "common/Constants.h"
#include "common/EventLog.h"
#include "common/Policy.h"

namespace pellora
{
namespace
{
constexpr PrinterPorts::Range kDefaultRange{9100, 9109};
constexpr char kItemSeparator = ',';
constexpr char kRangeSeparator = '-';

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    // Trimmed first, as from_chars skips no blanks; the end check refuses "9100x". Reading into
    // unsigned lets 70000 be seen as too large instead of wrapping to 4464.
    text = ascii::Trim(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > UINT16_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<PrinterPorts::Range> ParseRange(std::string_view item)
{
    // Without a dash the whole item is the first port and also the last. Only the first dash
    // splits, so "1-2-3" fails on "2-3".
    const std::size_t dash = item.find(kRangeSeparator);
    const std::optional<std::uint16_t> first = ParsePort(item.substr(0, dash));
    const std::optional<std::uint16_t> last = dash == std::string_view::npos ? first : ParsePort(item.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return PrinterPorts::Range{*first, *last};
}
}  // namespace

PrinterPorts PrinterPorts::Default()
{
    PrinterPorts ports;
    ports.m_ranges.push_back(kDefaultRange);
    return ports;
}

std::optional<PrinterPorts> PrinterPorts::Parse(std::string_view text)
{
    PrinterPorts ports;
    // A trailing comma leaves empty text for one more round, which refuses the list.
    for (;;) {
        const std::size_t comma = text.find(kItemSeparator);
        const std::optional<Range> range = ParseRange(text.substr(0, comma));
        if (!range) {
            return std::nullopt;
        }
        ports.m_ranges.push_back(*range);
        if (comma == std::string_view::npos) {
            return ports;
        }
        text.remove_prefix(comma + 1);
    }
}

PrinterPorts PrinterPorts::With(const PrinterPorts& more) const
{
    PrinterPorts ports = *this;
    for (const Range& range : more.m_ranges) {
        // Only identical ranges are dropped: 9105 added to 9100-9109 stays as its own item.
        if (std::find(ports.m_ranges.begin(), ports.m_ranges.end(), range) == ports.m_ranges.end()) {
            ports.m_ranges.push_back(range);
        }
    }
    return ports;
}

bool PrinterPorts::Contains(std::int32_t port) const
{
    // Compared as int, so a negative port or one above 65535 matches nothing.
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [port](const Range& range) { return port >= range.First && port <= range.Last; });
}

std::string PrinterPorts::Text() const
{
    std::string text;
    for (const Range& range : m_ranges) {
        if (!text.empty()) {
            text += kItemSeparator;
        }
        text += std::to_string(range.First);
        if (range.Last != range.First) {
            text += kRangeSeparator + std::to_string(range.Last);
        }
    }
    return text;
}

PrinterPorts ConfiguredPrinterPorts()
{
    PrinterPorts ports = PrinterPorts::Default();
    // The administrators' policy may set or lock the value.
    const std::string value = ReadSetting(settings::kNetworkPrinterPorts);
    // Blank counts as not set; Parse would refuse it and cause a log entry.
    if (ascii::Trim(value).empty()) {
        return ports;
    }
    const std::optional<PrinterPorts> configured = PrinterPorts::Parse(value);
    if (!configured) {
        LogEvent(constants::kSettingsFileName,
                 "has a " + std::string(settings::kNetworkPrinterPorts.Name) + " value that is not a list of ports",
                 "\"" + value + "\" is left out; write it as 9100-9109,6101");
        return ports;
    }
    return ports.With(*configured);
}
}  // namespace pellora
