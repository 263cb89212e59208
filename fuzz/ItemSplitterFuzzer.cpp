// Splits a printer target text into its items. The first byte of the input is
// the separator, the rest the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/jobs/ItemSplitter.h"
#include "fuzz/FuzzSupport.h"

namespace
{
constexpr char kQuote = '"';

// Writes the items back as a target text that must split into the same items:
// every item in quotes, its quotes doubled.
std::string JoinQuoted(const std::vector<std::string>& items, char separator)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += kQuote;
        for (const char c : items[i]) {
            text += c;
            if (c == kQuote) {
                text += kQuote;
            }
        }
        text += kQuote;
    }
    return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    if (size == 0) {
        return 0;
    }
    const char separator = static_cast<char>(data[0]);
    const std::string_view text = fuzz::AsText(data + 1, size - 1);
    const std::vector<std::string> items = SplitItems(text, separator);

    fuzz::Expect(items.empty() == text.empty(), "only empty text gives no items");
    fuzz::Expect(items.size() <= text.size() + 1, "no more items than separators plus one");
    std::size_t total = 0;
    for (const std::string& item : items) {
        total += item.size();
    }
    fuzz::Expect(total <= text.size(), "items hold no more than the text");

    // A quote as the separator cannot be told from an item's quotes.
    if (separator != kQuote && !items.empty()) {
        fuzz::Expect(SplitItems(JoinQuoted(items, separator), separator) == items,
                     "items written back in quotes split into the same items");
    }
    return 0;
}
