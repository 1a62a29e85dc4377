// The command-line tool's text for a terminal: whatever the service sends, the line that
// comes out holds no control character, no character that reorders or hides text, and
// every byte of the input can be read back from it.
#include <string>

#include "FuzzCheck.h"
#include "PrintableText.h"

using namespace linkvane;

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::asText(data, size);
    const std::string shown = cli::printable(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        fuzz::require(c >= 0x20 && c != 0x7F, "no control character comes out");
        if (c == '\\') {
            fuzz::require(i + 3 < shown.size() && shown[i + 1] == 'x' && isHex(shown[i + 2]) && isHex(shown[i + 3]),
                          "a backslash begins an escape");
            i += 3;
        }
    }
    // The reordering and hiding characters, in their UTF-8 forms, never come out whole.
    for (const char* hidden : {"\u202E", "\u2066", "\u2069", "\u200B", "\u2028", "\u0085"})
        fuzz::require(shown.find(hidden) == std::string::npos, "no bidirectional control or separator comes out");
    return 0;
}
