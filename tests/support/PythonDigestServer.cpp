#include "PythonDigestServer.h"

namespace linkvane::test {

PythonDigestServer::PythonDigestServer(const char* script, const std::string& user, const std::string& password)
    : port_(freeTcpPort())
{
    // The system's interpreter: Twisted comes from the distribution's package.
    const std::string path = std::string(LINKVANE_TEST_SUPPORT_DIR) + "/" + script;
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", path, std::to_string(port_), user, password}, dir_ / "server.log");
    process_->waitForPort(port_);
}

} // namespace linkvane::test
