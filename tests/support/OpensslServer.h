#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TempDir.h"
#include "TestPki.h"

namespace linkvane::test {

// `openssl s_server -www` on 127.0.0.1 with the given protocol and cipher options
// (`-tls1_3` for a server that speaks TLS 1.3 only, say).
class OpensslServer {
public:
    OpensslServer(const TlsIdentity& tls, const std::vector<std::string>& options);

    std::uint16_t port() const { return port_; }

private:
    TempDir dir_;
    std::uint16_t port_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace linkvane::test
