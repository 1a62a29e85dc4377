#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FreePort.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace linkvane::test {

// A server program with its files in a temporary directory of its own, listening on a
// TCP port of 127.0.0.1 that was free when the server was made.
class LocalServer {
public:
    std::uint16_t port() const { return port_; }

protected:
    // Runs argv with its output in the directory's file log; returns once the port accepts.
    void start(const std::vector<std::string>& argv, const std::string& log);

    TempDir dir_;
    const std::uint16_t port_ = freeLocalPort();

private:
    std::unique_ptr<ServerProcess> process_;
};

} // namespace linkvane::test
