#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linkvane::http {

// The MD5 digest, as 32 lower-case hexadecimal digits, of a text in its wire form
// (one byte per UTF-16 code unit, "?" above U+007F).
std::string md5Hex(std::string_view text);

// The parameters read from a stored challenge line; empty when it lacks them.
struct DigestChallenge {
    std::string realm;
    std::string qop;
    std::string nonce;
    std::string algorithm;
    std::string opaque;
};

// Reads a whole WWW-Authenticate line: pieces cut at every comma and blank, quoted
// values re-joined with one blank per separator, each value stored under the name
// before its "=" (case ignored).
DigestChallenge readDigestChallenge(std::string_view authline);

// What a Digest answer is computed over.
struct DigestRequest {
    std::string_view authline; // the stored challenge line
    std::string_view username;
    std::string_view password;
    std::string_view method; // the method on the request line
    std::string_view uri;    // the request target
    std::string_view body;   // hashed for qop "auth-int"
    std::string_view cnonce; // the client nonce, eight upper-case hex digits
};

// True when digestAuthLine answers this challenge line: algorithm MD5 or MD5-sess, qop
// absent or offering auth or auth-int (case ignored), no control character in a value.
bool isAnswerableDigestChallenge(std::string_view authline);

// The whole "Authorization: Digest ..." line, or nothing when the challenge is not
// answerable.
std::optional<std::string> digestAuthLine(const DigestRequest& request);

// A fresh client nonce from the cryptographic random generator: four bytes as eight
// upper-case hexadecimal digits.
std::string makeCnonce();

} // namespace linkvane::http
