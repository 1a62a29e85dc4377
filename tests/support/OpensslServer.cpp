/*
 * Assembles an openssl s_server command line, runs it with its output in console.log and returns
 * once the port accepts. The wait probes with a plain TCP connect, which ends without a TLS
 * handshake.
 */
#include "OpensslServer.h"

#include "FreePort.h"

namespace linkvane::test {

OpensslServer::OpensslServer(const TlsIdentity& tls, const std::vector<std::string>& options) : port_(freeLocalPort())
{
    std::vector<std::string> command{"openssl",
                                     "s_server",
                                     "-www",
                                     "-accept",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "-cert",
                                     tls.certificate.string(),
                                     "-key",
                                     tls.key.string()};
    // Each element becomes one argument with no shell in between, so an option and its value take
    // two.
    command.insert(command.end(), options.begin(), options.end());
    process_ = std::make_unique<ServerProcess>(command, dir_ / "console.log");
    process_->waitForPort(port_);
}

} // namespace linkvane::test
