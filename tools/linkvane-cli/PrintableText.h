#pragma once

#include <string>
#include <string_view>

namespace linkvane::cli {

// A line as it may go to a terminal: every control character (C0, DEL, and C1 in its
// UTF-8 form), every character that reorders or hides text (bidirectional controls,
// zero-width characters), the line and paragraph separators and the backslash written as
// \xNN, byte by byte, so that text from the service can neither break nor reorder a line,
// hide itself, nor drive the terminal.
std::string printable(std::string_view text);

} // namespace linkvane::cli
