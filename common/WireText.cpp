/*
 * Walks UTF-8 text one sequence at a time to convert, measure, check or shorten it. All four
 * functions step by the byte count from sequenceAt(), which is at least 1, so the loops end on
 * malformed input too.
 */
#include "common/WireText.h"

namespace linkvane {

namespace {

// Length of the UTF-8 sequence at text[i] and the number of UTF-16 code units it
// stands for; an invalid byte counts as one unit of one byte.
struct Sequence {
    std::size_t bytes;
    std::size_t units;
};

Sequence sequenceAt(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80)
        return {1, 1};
    // C0 and C1 are left out because they could only begin overlong two-byte forms, which is why
    // the overlong test below starts at length 3.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return {1, 1};
    if (i + length > text.size())
        return {1, 1};
    // The mask keeps the lead byte's payload bits: for E2 82 AC the length is 3, the mask 0x0F,
    // and cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return {1, 1};
        cp = (cp << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {1, 1};
    return {length, cp > 0xFFFF ? 2u : 1u};
}

} // namespace

std::string toWireAscii(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Sequence seq = sequenceAt(utf8, i);
        // A one-byte result is either ASCII or an invalid byte; only the byte's value tells them
        // apart.
        if (seq.bytes == 1 && static_cast<unsigned char>(utf8[i]) < 0x80)
            out.push_back(utf8[i]);
        else
            out.append(seq.units, '?');
        i += seq.bytes;
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const Sequence seq = sequenceAt(utf8, i);
        units += seq.units;
        i += seq.bytes;
    }
    return units;
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence seq = sequenceAt(bytes, i);
        if (seq.bytes == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
        i += seq.bytes;
    }
    return true;
}

std::string boundedText(std::string_view utf8, std::size_t maxCharacters)
{
    std::size_t i = 0;
    for (std::size_t characters = 0; i < utf8.size(); ++characters) {
        // Tested only while text remains, so exactly maxCharacters characters stay uncut. With a
        // limit of 3, "abcd" becomes "abc…", the mark coming on top of the limit.
        if (characters == maxCharacters)
            return std::string(utf8.substr(0, i)) + "\xE2\x80\xA6";
        i += sequenceAt(utf8, i).bytes;
    }
    return std::string(utf8);
}

} // namespace linkvane
