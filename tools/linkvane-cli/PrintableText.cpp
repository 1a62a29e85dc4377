#include "PrintableText.h"

namespace linkvane::cli {

namespace {

void appendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// The length of the UTF-8 sequence at text[i] when it is a character that breaks or
// reorders a line, or hides itself: a C1 control, a bidirectional control, a zero-width
// character, a line or paragraph separator; 0 otherwise.
std::size_t invisibleSequenceAt(std::string_view text, std::size_t i)
{
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F)
        return 2; // U+0080..U+009F
    if (at(0) == 0xD8 && at(1) == 0x9C)
        return 2; // U+061C
    if (at(0) == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x8B && at(2) <= 0x8F) || (at(2) >= 0xA8 && at(2) <= 0xAE)))
        return 3; // U+200B..U+200F, U+2028..U+202E
    if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA0 && at(2) <= 0xA9)
        return 3; // U+2060..U+2069
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return 3; // U+FEFF
    return 0;
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (const std::size_t n = invisibleSequenceAt(text, i)) {
            for (std::size_t k = 0; k < n; ++k)
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += n - 1;
        } else if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            appendEscaped(out, byte);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace linkvane::cli
