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

// Reads a whole WWW-Authenticate line the way the worker has always read it: pieces cut
// at every comma and blank, quoted values re-joined with one blank per separator.
DigestChallenge readDigestChallenge(std::string_view authline);

// What a Digest answer is computed over.
struct DigestRequest {
    std::string_view authline;  // the stored challenge line
    std::string_view username;
    std::string_view password;
    std::string_view method;    // the method on the request line
    std::string_view uri;       // the request target
    std::string_view body;      // hashed for qop "auth-int"
    std::string_view cnonce;    // the client nonce, eight upper-case hex digits
};

// The whole "Authorization: Digest ..." line, or nothing when the challenge asks for a
// qop or algorithm that is not supported.
std::optional<std::string> digestAuthLine(const DigestRequest& request);

// A fresh client nonce from the cryptographic random generator: four bytes as eight
// upper-case hexadecimal digits.
std::string makeCnonce();

} // namespace linkvane::http
