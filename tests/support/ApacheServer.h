#pragma once

#include <string>

#include "LocalServer.h"
#include "TestPki.h"

namespace linkvane::test {

// Apache httpd on 127.0.0.1 with mod_ssl (TLS 1.2 only) and mod_auth_digest, run as a
// single process (-X) with its own configuration, server root, pid file and logs in a
// temporary directory. Its one endpoint, kEchoPath, is protected by Digest (MD5,
// qop "auth") for one user and answers a POST with "got:" and the body, as text/plain
// with a Content-Length (a non-parsed-header script writes the whole response).
class ApacheServer : public LocalServer {
public:
    static constexpr const char* kEchoPath = "/private/nph-echo";
    static constexpr const char* kRealm = "Linkvane tests";

    ApacheServer(const TlsIdentity& tls, const std::string& user, const std::string& password);

    std::string errorLog() const { return readFile(dir_ / "error.log"); }
};

} // namespace linkvane::test
