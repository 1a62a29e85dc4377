/*
 * Picks values out of response head lines and cleans or compares their text. The helpers keep no
 * state and treat text as bytes, so letter case is folded for ASCII alone, whatever the locale.
 * Header lookup rests on the case-blind comparison, and mediaType on the same trimming that is
 * offered to callers.
 */
#include "http/ResponseHead.h"

#include <algorithm>

namespace linkvane::http {

namespace {

char lowerAsciiChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlankOrControl(char c)
{
    // Where char is signed, a byte from 0x80 up is negative and would count as a blank without the
    // cast.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAsciiChar);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal takes no end for b and would read past it if b
    // were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAsciiChar(x) == lowerAsciiChar(y);
           });
}

std::string headerValue(const HeaderList& headers, std::string_view name)
{
    for (const std::string& entry : headers) {
        const std::size_t colon = entry.find(':');
        if (colon != std::string::npos && equalsIgnoringCase(std::string_view(entry).substr(0, colon), name))
            return entry.substr(colon + 1);
    }
    return {};
}

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view trimControls(std::string_view text)
{
    while (!text.empty() && isBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string mediaType(std::string_view contentType)
{
    const std::string_view trimmed = trimControls(contentType);
    return std::string(trimmed.substr(0, trimmed.find(';')));
}

std::string statusCodeText(std::string_view statusLine)
{
    // "HTTP/1.1 404 Not Found" gives "404"; two blanks in a row after the version give an empty
    // code.
    const std::size_t blank = statusLine.find(' ');
    if (blank == std::string_view::npos)
        return std::string(statusLine);
    const std::string_view rest = statusLine.substr(blank + 1);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string decodeHeadLine(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Each high byte is replaced on its own by three bytes, so a two-byte UTF-8 letter becomes
        // two U+FFFD and out may outgrow the reserved size.
        if (static_cast<unsigned char>(c) < 0x80)
            out.push_back(c);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

} // namespace linkvane::http
