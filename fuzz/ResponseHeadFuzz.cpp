// The response head as the worker reads it: lines decoded to ASCII, header lookups by
// the name before a line's first ":", the media type, the status code text, and the
// classification, whose verdict agrees with the status line and the headers it names.
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "http/Decimal.h"
#include "http/HeadClassification.h"
#include "http/ResponseHead.h"

using namespace linkvane;

namespace {

// Blanks and the controls below them go when a value is trimmed.
bool trimmedAway(char c)
{
    // Without the cast, a byte of 0x80 or above would be negative where char is signed and would
    // count as a blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

// Works out the expected value with its own scan of the list. The first line whose name matches,
// in any letter case, decides, so later duplicates are never looked at, and a line without a colon
// is skipped. The value is compared untrimmed: "Location: /a" has to give " /a", blank included.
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

// The list must not be empty, because its first entry is read as the status line. Each case checks
// what its verdict implies, so a verdict that contradicts the head fails, whichever one was
// chosen.
void checkClassification(const http::HeaderList& headers, bool challengeStored)
{
    using Kind = http::HeadClassification::Kind;
    const http::HeadClassification head = http::classifyHead(headers, challengeStored);
    const bool statusLine = headers.front().starts_with("HTTP/1");
    const std::string code = http::statusCodeText(headers.front());
    fuzz::require(head.httpCode.has_value() == statusLine, "a code exactly for a status line");
    // Code text that does not parse as a number is expected to be reported as 0, not as a missing
    // code.
    if (statusLine)
        fuzz::require(*head.httpCode == http::parseDecimal(code).value_or(0), "the code is the code text's number");
    switch (head.kind) {
    case Kind::Redirect:
        fuzz::require(statusLine && (code.starts_with("301") || code.starts_with("302")), "only 301 and 302 redirect");
        fuzz::require(head.location == http::headerValue(headers, "Location"), "a redirect goes to the Location");
        break;
    case Kind::Challenge:
        // Once a challenge is stored, a 401 can no longer land here; the Refused case accepts it,
        // since 401 does not begin with "20".
        fuzz::require(statusLine && code.starts_with("401") && !challengeStored,
                      "only a first 401 asks for a second pass");
        // The challenge is compared with entire entries, so it has to keep its header name and not
        // just the value.
        fuzz::require(std::find(headers.begin(), headers.end(), head.challenge) != headers.end(),
                      "the challenge is a whole line");
        fuzz::require(http::lowerAscii(head.challenge).find("digest") != std::string::npos,
                      "the challenge names Digest");
        break;
    case Kind::Refused:
        fuzz::require(statusLine && !code.starts_with("20"), "only a status other than 20x is refused");
        break;
    case Kind::Body:
        // A head without a status line can only end up here, as the other three cases all require
        // one.
        fuzz::require(!statusLine || code.starts_with("20"), "a status line goes on to the body only for 20x");
        fuzz::require(head.contentType == http::headerValue(headers, "Content-Type"), "the body has the Content-Type");
        // The value is tested untrimmed, so one made only of blanks still counts as present and
        // needs a length.
        fuzz::require(head.contentLength.has_value() == !http::headerValue(headers, "Content-Length").empty(),
                      "a length exactly when Content-Length has a value");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    http::HeaderList headers;
    for (std::string_view line : fuzz::partsOf(fuzz::asText(data, size), '\n')) {
        // Only one carriage return goes with the line end; a second one before it stays in the
        // line and is decoded with it.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string decoded = http::decodeHeadLine(line);
        // U+FFFD takes three bytes in UTF-8, so each high byte adds two to the length: the two
        // bytes 0x41 0xE9 come out as four.
        const auto high =
            static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return c & 0x80; }));
        fuzz::require(decoded.size() == line.size() + 2 * high, "a byte above 0x7F becomes U+FFFD");
        headers.push_back(decoded);
    }

    for (const std::string_view name : {"Content-Length", "Content-Type", "Location", "WWW-Authenticate"})
        checkLookup(headers, name);
    const std::string& first = headers.front();
    // Also looks up a name the input itself chose. If the first line has no colon, the whole line
    // is the name, and only a later line can supply a value.
    checkLookup(headers, std::string_view(first).substr(0, first.find(':')));

    const std::string type = http::mediaType(http::headerValue(headers, "Content-Type"));
    fuzz::require(type.find(';') == std::string::npos, "the media type ends before a ;");
    fuzz::require(type.empty() || !trimmedAway(type.front()), "the media type is trimmed at its start");

    const std::string code = http::statusCodeText(first);
    // Empty code text passes as well, since an empty string is found at position 0.
    fuzz::require(first.find(code) != std::string::npos, "the code text is part of the status line");
    fuzz::require(code.find(' ') == std::string::npos || first.find(' ') == std::string::npos,
                  "the code text holds no blank, unless the line has none");

    // Run both ways because a stored challenge changes which verdicts a 401 may get.
    checkClassification(headers, false);
    checkClassification(headers, true);

    // The trimmed length is held as a view, so the string it is taken from stays in a variable
    // that outlives it.
    const std::string lengthValue = http::headerValue(headers, "Content-Length");
    const std::string_view length = http::trimControls(lengthValue);
    fuzz::require(length.empty() || (!trimmedAway(length.front()) && !trimmedAway(length.back())),
                  "the length is trimmed at both ends");
    return 0;
}
