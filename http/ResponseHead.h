#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linkvane::http {

// A response head as received: one entry per line, in order, the status line first.
using HeaderList = std::vector<std::string>;

// The value of header name: taken from the first entry whose text before its first ":"
// equals name ignoring case (no blanks trimmed); everything after that ":", leading
// blanks included. A line without ":" matches no name. Empty when no entry matches.
std::string headerValue(const HeaderList& headers, std::string_view name);

// The media type of a Content-Type value: blanks and control characters trimmed from
// both ends, then cut before the first ";" (nothing trimmed after the cut).
std::string mediaType(std::string_view contentType);

// The status code text of a status line: after the first blank, up to the next one;
// a line without a blank is its own code text.
std::string statusCodeText(std::string_view statusLine);

// A head line's bytes as text: 7-bit ASCII, a byte above 0x7F becomes U+FFFD.
std::string decodeHeadLine(std::string_view bytes);

// ASCII letters in lower case; every other byte as it is.
std::string lowerAscii(std::string_view text);

// Equal but for the case of ASCII letters (header and parameter names).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True when text holds a control character (below 0x20, or 0x7F): such text from a
// server must not reach the lines of a request.
bool hasControlCharacter(std::string_view text);

// Blanks and control characters trimmed from both ends.
std::string_view trimControls(std::string_view text);

} // namespace linkvane::http
