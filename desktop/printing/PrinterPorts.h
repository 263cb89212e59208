#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// The TCP ports a network printer target may use. Raw jobs carry whatever
// bytes a page sends, so they only go to ports printers listen on, never to
// the other services of this machine or the LAN.
class PrinterPorts
{
public:
    struct Range
    {
        std::uint16_t First = 0;
        std::uint16_t Last = 0;

        bool operator==(const Range&) const = default;
    };

    // 9100 to 9109: the raw printing ports of print servers.
    static PrinterPorts Default();

    // Reads a list such as "9100-9109,6101": ports and ranges from 1 to 65535
    // separated by commas, spaces around them allowed. Nothing for an empty
    // list, an empty item, a port out of range or a range that runs backwards.
    static std::optional<PrinterPorts> Parse(std::string_view text);

    // The ports of both lists.
    [[nodiscard]] PrinterPorts With(const PrinterPorts& more) const;

    [[nodiscard]] bool Contains(std::int32_t port) const;
    [[nodiscard]] const std::vector<Range>& Ranges() const noexcept { return m_ranges; }
    // "9100-9109,6101", as an administrator writes it.
    [[nodiscard]] std::string Text() const;

private:
    std::vector<Range> m_ranges;
};

// The default ports and those of the settings value NetworkPrinterPorts in
// plra.config. A value that is not a list of ports is logged and left out.
PrinterPorts ConfiguredPrinterPorts();
}  // namespace pellora
