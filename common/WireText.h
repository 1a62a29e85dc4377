#pragma once

#include <string>
#include <string_view>

namespace linkvane {

// Text on the wire (relay opening, HTTP heads) is 7-bit ASCII with one byte per UTF-16
// code unit of the text: a code unit above U+007F goes out as "?", so a character
// outside the Basic Multilingual Plane becomes "??". The input is UTF-8; a byte that
// is not part of a valid UTF-8 sequence also becomes "?".
std::string toWireAscii(std::string_view utf8);

// The number of UTF-16 code units of a UTF-8 text (its length as the wire counts it).
std::size_t utf16Length(std::string_view utf8);

// True when the bytes are well-formed UTF-8: no stray continuation byte, no overlong
// form, no surrogate and nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Text from outside cut to at most maxCharacters characters (code points; an invalid byte
// counts as one), with "…" in place of what was cut. Never splits a UTF-8 sequence.
std::string boundedText(std::string_view utf8, std::size_t maxCharacters);

} // namespace linkvane
