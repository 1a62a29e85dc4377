#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/ResponseHead.h"

namespace linkvane::http {

// What a response head makes of a pass. A head whose first line begins with "HTTP/1"
// is judged by its status code text: 301 and 302 redirect, a first 401 that brings a
// Digest challenge asks for a second pass, anything else but 20x is refused. Every other
// head goes on to its body.
struct HeadClassification {
    enum class Kind { Body, Redirect, Challenge, Refused };
    Kind kind = Kind::Body;
    std::optional<std::int32_t> httpCode;      // a status line's code, 0 when not a number
    std::string location;                      // Redirect: the Location value (may be empty)
    std::string challenge;                     // Challenge: the whole header line to answer
    std::string contentType;                   // Body: the Content-Type value as received
    std::optional<std::int32_t> contentLength; // Body: the Content-Length, 0 when not a
                                               // number; none when the header is empty or absent
};

// challengeStored: an earlier pass already brought a challenge, so a 401 is refused.
HeadClassification classifyHead(const HeaderList& headers, bool challengeStored);

// The Digest challenge to answer: among the lines that name both WWW-Authenticate and
// Digest (a server may offer SHA-256 first and MD5 second), the first answerable one,
// else the first one; empty when there is none.
std::string digestChallengeLine(const HeaderList& headers);

} // namespace linkvane::http
