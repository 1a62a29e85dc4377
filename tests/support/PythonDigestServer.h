#pragma once

#include <string>

#include "LocalServer.h"

namespace linkvane::test {

// A Digest-protected echo endpoint written in Python, run by the system's interpreter
// on 127.0.0.1 over plain HTTP. Every path answers a POST from the one user with "got:"
// and the body, as text/plain.
class PythonDigestServer : public LocalServer {
public:
    // Twisted's own Digest authentication (twisted.web.guard): its challenge names
    // algorithm="md5-sess" in lower case, offers qop "auth" and carries an opaque value.
    static constexpr const char* kTwisted = "twisted_digest_server.py";
    // The older form of RFC 2069: a challenge without qop, answered without one.
    static constexpr const char* kRfc2069 = "rfc2069_digest_server.py";

    PythonDigestServer(const char* script, const std::string& user, const std::string& password);

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string log() const { return readFile(dir_ / "server.log"); }
};

} // namespace linkvane::test
