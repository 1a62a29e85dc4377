/*
 * Cuts a text into pieces at a delimiter, refilling the caller's vector.
 */
#include "http/SplitDelimited.h"

namespace linkvane::http {

void splitDelimited(char delimiter, std::string_view text, std::vector<std::string>& pieces)
{
    pieces.clear();
    if (text.empty())
        return;
    for (;;) {
        const std::size_t at = text.find(delimiter);
        // Without a further delimiter, at is npos and substr takes the whole rest.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return;
        text.remove_prefix(at + 1);
    }
}

} // namespace linkvane::http
