// The Digest challenge reader and the Authorization line builder. For any challenge
// line: a line is built exactly when the challenge is answerable, it is one request
// line without control characters, and it carries the user, the target and a 32-digit
// response. Plain token values written into a challenge are read back as written.
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "http/DigestAuth.h"

using namespace linkvane;

namespace {

bool isToken(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '=' || c == '/'
            || c == '+' || c == '.' || c == '-' || c == '@';
    });
}

void checkLine(std::string_view challenge)
{
    const std::optional<std::string> line =
        http::digestAuthLine({challenge, "user", "pass", "POST", "/x?y=1", "a=b", "0A1B2C3D"});
    fuzz::require(line.has_value() == (!challenge.empty() && http::isAnswerableDigestChallenge(challenge)),
                  "a line exactly for an answerable challenge");
    if (!line)
        return;
    fuzz::require(line->starts_with("Authorization: Digest username=\"user\", "), "the line names the user first");
    fuzz::require(std::none_of(line->begin(), line->end(), fuzz::isControl), "no control character in the line");
    fuzz::require(line->find(", uri=\"/x?y=1\"") != std::string::npos, "the line carries the target");
    const std::size_t response = line->find(", response=\"");
    fuzz::require(response != std::string::npos, "the line carries a response");
    const std::string_view digits = std::string_view(*line).substr(response + 12, 33);
    fuzz::require(digits.size() == 33 && digits.back() == '"'
                      && digits.substr(0, 32).find_first_not_of("0123456789abcdef") == std::string_view::npos,
                  "the response is 32 lower-case hexadecimal digits");
}

void checkRoundTrip(std::string_view input)
{
    const std::vector<std::string_view> values = fuzz::partsOf(input, '\n');
    if (values.size() < 3 || !isToken(values[0]) || !isToken(values[1]) || !isToken(values[2]))
        return;
    const std::string line = "WWW-Authenticate: Digest realm=\"" + std::string(values[0]) + "\", nonce=\""
        + std::string(values[1]) + "\", opaque=\"" + std::string(values[2]) + "\", qop=\"auth\"";
    const http::DigestChallenge c = http::readDigestChallenge(line);
    fuzz::require(c.realm == values[0] && c.nonce == values[1] && c.opaque == values[2] && c.qop == "auth",
                  "quoted token values are read back as written");
    fuzz::require(http::isAnswerableDigestChallenge(line), "an MD5 challenge with qop auth is answerable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::asText(data, size);
    http::readDigestChallenge(input);
    checkLine(input);
    checkRoundTrip(input);
    return 0;
}
