// The response head as the worker reads it: lines decoded to ASCII, header lookups by
// the name before a line's first ":", the media type, the status code text and the
// Content-Length value. (How the worker classifies a whole response is checked by the
// worker target.)
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "http/Decimal.h"
#include "http/ResponseHead.h"

using namespace linkvane;

namespace {

// Blanks and the controls below them go when a value is trimmed.
bool trimmedAway(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

void checkLookup(const http::HeaderList& headers, std::string_view name)
{
    const std::string value = http::headerValue(headers, name);
    for (const std::string& entry : headers) {
        const std::size_t colon = entry.find(':');
        if (colon != std::string::npos && http::equalsIgnoringCase(std::string_view(entry).substr(0, colon), name)) {
            fuzz::require(value == entry.substr(colon + 1), "the value follows the first matching name's colon");
            return;
        }
    }
    fuzz::require(value.empty(), "no matching name, no value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    http::HeaderList headers;
    for (std::string_view line : fuzz::partsOf(fuzz::asText(data, size), '\n')) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string decoded = http::decodeHeadLine(line);
        const auto high = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return c & 0x80; }));
        fuzz::require(decoded.size() == line.size() + 2 * high, "a byte above 0x7F becomes U+FFFD");
        headers.push_back(decoded);
    }

    for (const std::string_view name : {"Content-Length", "Content-Type", "Location", "WWW-Authenticate"})
        checkLookup(headers, name);
    const std::string& first = headers.front();
    checkLookup(headers, std::string_view(first).substr(0, first.find(':')));

    const std::string type = http::mediaType(http::headerValue(headers, "Content-Type"));
    fuzz::require(type.find(';') == std::string::npos, "the media type ends before a ;");
    fuzz::require(type.empty() || !trimmedAway(type.front()), "the media type is trimmed at its start");

    const std::string code = http::statusCodeText(first);
    fuzz::require(first.find(code) != std::string::npos, "the code text is part of the status line");
    fuzz::require(code.find(' ') == std::string::npos || first.find(' ') == std::string::npos,
        "the code text holds no blank, unless the line has none");

    const std::string lengthValue = http::headerValue(headers, "Content-Length");
    const std::string_view length = http::trimControls(lengthValue);
    fuzz::require(length.empty() || (!trimmedAway(length.front()) && !trimmedAway(length.back())),
        "the length is trimmed at both ends");
    return 0;
}
