/*
 * Walks the text with one position that ReadItem moves past each item and SplitItems moves past
 * each separator. ReadItem needs a position inside the text, which SplitItems ensures before each
 * call.
 */
#include "desktop/jobs/ItemSplitter.h"

#include <algorithm>

#include "desktop/jobs/JobConstants.h"

namespace pellora
{
namespace
{
// Reads the item that starts at position; returns it and moves position to
// the first character after it.
std::string ReadItem(std::string_view text, std::size_t& position, char separator)
{
    if (text[position] != jobs::kItemQuote) {
        const std::size_t end = std::min(text.find(separator, position), text.size());
        std::string item(text.substr(position, end - position));
        position = end;
        return item;
    }
    std::string item;
    ++position;
    while (position < text.size()) {
        const char c = text[position++];
        if (c != jobs::kItemQuote) {
            // Of a doubled quote one is kept and both are passed: "a""b" in quotes gives a"b.
            item += c;
        } else if (position < text.size() && text[position] == jobs::kItemQuote) {
            item += c;
            ++position;
        } else {
            break;
        }
    }
    return item;
}
}  // namespace

std::vector<std::string> SplitItems(std::string_view text, char separator)
{
    std::vector<std::string> items;
    if (text.empty()) {
        return items;
    }
    std::size_t position = 0;
    items.push_back(ReadItem(text, position, separator));
    while (position < text.size()) {
        // A closing quote ends an item even without a separator after it, so "a"b|c gives a, b, c.
        if (text[position] == separator) {
            ++position;
            // Without this the loop would end here and lose the empty last item.
            if (position == text.size()) {
                items.emplace_back();
                break;
            }
        }
        items.push_back(ReadItem(text, position, separator));
    }
    return items;
}
}  // namespace pellora
