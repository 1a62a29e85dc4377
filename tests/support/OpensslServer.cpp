#include "OpensslServer.h"

namespace linkvane::test {

OpensslServer::OpensslServer(const TlsIdentity& tls) : port_(freeTcpPort())
{
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"openssl", "s_server", "-tls1_3", "-www", "-accept", "127.0.0.1:" + std::to_string(port_),
            "-cert", tls.certificate.string(), "-key", tls.key.string()},
        dir_ / "console.log");
    process_->waitForPort(port_);
}

} // namespace linkvane::test
