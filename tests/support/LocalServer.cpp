/*
 * Launches the server program and blocks until its port accepts a connection.
 */
#include "LocalServer.h"

namespace linkvane::test {

void LocalServer::start(const std::vector<std::string>& argv, const std::string& log)
{
    process_ = std::make_unique<ServerProcess>(argv, dir_ / log);
    process_->waitForPort(port_);
}

} // namespace linkvane::test
