// The Windows-1252 decoder: valid UTF-8 with one code point per byte, each byte decoded
// on its own, ASCII unchanged.
#include <string>

#include "FuzzCheck.h"
#include "http/Windows1252.h"

using namespace linkvane;

namespace {

// The code points of valid UTF-8 of at most three bytes a sequence; false when invalid.
bool codePoints(std::string_view utf8, std::vector<char32_t>& out)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // A continuation byte in first place, or a lead byte of 0xF0 and above, gets length 0 and
        // is refused.
        const std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        if (length == 0 || i + length > utf8.size())
            return false;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six more. E2
        // 82 AC starts as 0x02, grows to 0x82 and ends as 0x20AC.
        char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : (b & 0x0F);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest code point that needs this many bytes. It refuses overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        const char32_t least = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
        if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = fuzz::asText(data, size);
    const std::string decoded = http::decodeWindows1252(bytes);
    std::vector<char32_t> points;
    fuzz::require(codePoints(decoded, points), "the text is valid UTF-8");
    // The loop below uses a byte's position as the index into points, which relies on this
    // equality.
    fuzz::require(points.size() == bytes.size(), "one code point per byte");
    std::string byteByByte;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Bytes 0x80 to 0x9F are not compared with a particular code point; for them only
        // validity, the count and the bytewise comparison apply.
        if (b < 0x80 || b >= 0xA0)
            fuzz::require(points[i] == b, "bytes outside 0x80-0x9F are their own code point");
        byteByByte += http::decodeWindows1252(bytes.substr(i, 1));
    }
    // Fails if a byte's result depends on its neighbours, for example if two input bytes were
    // taken together as one UTF-8 sequence.
    fuzz::require(byteByByte == decoded, "each byte is decoded on its own");
    return 0;
}
