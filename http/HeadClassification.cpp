/*
 * Decides from a response's header lines how a pass goes on. classifyHead tests the status line
 * first and returns at the first case that fits, so the content fields are filled only for a head
 * that reaches its body. digestChallengeLine supplies the line that a first 401 hands back.
 */
#include "http/HeadClassification.h"

#include "http/Decimal.h"
#include "http/DigestAuth.h"

namespace linkvane::http {

std::string digestChallengeLine(const HeaderList& headers)
{
    std::string first;
    for (const std::string& entry : headers) {
        // The lower-case copy serves the search only; the entry itself is returned as received.
        const std::string lower = lowerAscii(entry);
        if (lower.find("www-authenticate") == std::string::npos || lower.find("digest") == std::string::npos)
            continue;
        if (isAnswerableDigestChallenge(entry))
            return entry;
        if (first.empty())
            first = entry;
    }
    return first;
}

HeadClassification classifyHead(const HeaderList& headers, bool challengeStored)
{
    using Kind = HeadClassification::Kind;
    HeadClassification out;
    if (!headers.empty() && headers.front().starts_with("HTTP/1")) {
        const std::string code = statusCodeText(headers.front());
        out.httpCode = parseDecimal(code).value_or(0);
        if (code.starts_with("301") || code.starts_with("302")) {
            out.kind = Kind::Redirect;
            out.location = headerValue(headers, "Location");
            return out;
        }
        // A 401 without a Digest line, or one after a stored challenge, falls through to the 20x
        // test and ends as Refused, so credentials are not asked for again and again.
        if (code.starts_with("401") && !challengeStored) {
            out.challenge = digestChallengeLine(headers);
            if (!out.challenge.empty()) {
                out.kind = Kind::Challenge;
                return out;
            }
        }
        if (!code.starts_with("20")) {
            out.kind = Kind::Refused;
            return out;
        }
    }
    out.contentType = headerValue(headers, "Content-Type");
    if (const std::string length = headerValue(headers, "Content-Length"); !length.empty())
        out.contentLength = parseDecimal(trimControls(length)).value_or(0);
    return out;
}

} // namespace linkvane::http
