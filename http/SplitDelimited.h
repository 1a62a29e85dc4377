#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linkvane::http {

// Empties pieces and fills it with the parts of text between occurrences of delimiter,
// strictly: blanks neither separate nor get trimmed and quotes mean nothing. Adjacent
// delimiters give an empty piece, a trailing one a last empty piece; an empty text
// gives no pieces.
void splitDelimited(char delimiter, std::string_view text, std::vector<std::string>& pieces);

} // namespace linkvane::http
