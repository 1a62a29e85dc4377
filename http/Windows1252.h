#pragma once

#include <string>
#include <string_view>

namespace linkvane::http {

// Decodes 8-bit text in the Windows-1252 code page to UTF-8. The five bytes that the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same code point.
std::string decodeWindows1252(std::string_view bytes);

} // namespace linkvane::http
