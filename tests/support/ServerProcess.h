#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linkvane::test {

// A server program run by a test: started in a session of its own under a keeper
// process (so that it and every process it forks end together, also when the test
// process dies), its output sent to a log file, and stopped on destruction.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits until 127.0.0.1:port accepts connections; throws, with the log's text,
    // when the program ends or the port stays closed.
    void waitForPort(std::uint16_t port, std::chrono::milliseconds patience = std::chrono::milliseconds(15000));

private:
    bool exited();

    std::string name_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

} // namespace linkvane::test
