#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "TempDir.h"
#include "TestPki.h"

namespace linkvane::test {

// `openssl s_server -tls1_3 -www` on 127.0.0.1: a TLS server that speaks TLS 1.3 only.
class OpensslServer {
public:
    explicit OpensslServer(const TlsIdentity& tls);

    std::uint16_t port() const { return port_; }

private:
    TempDir dir_;
    std::uint16_t port_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace linkvane::test
