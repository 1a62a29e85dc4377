#pragma once

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace linkvane::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The p-th percentile (0..100) of some figures (durations in microseconds, rates).
inline double percentile(std::vector<double> figures, double p)
{
    if (figures.empty())
        return 0;
    std::sort(figures.begin(), figures.end());
    const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(figures.size() - 1));
    return figures[index];
}

// A child process (socat as a baseline forwarder), ended when this goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    int pid_ = -1;
};

// CPU time (user + system) this process has used so far, in seconds.
double processCpuSeconds();

// CPU time the whole machine has spent busy so far, in seconds summed over its CPUs: it
// takes in a forwarder running as another process; 0 where the system does not tell.
double machineBusySeconds();

// The most memory this process has had resident so far, in megabytes.
double peakResidentMegabytes();

// Waits until something accepts TCP connections on 127.0.0.1:port (up to 5 s).
bool waitForTcpPort(std::uint16_t port);

// A benchmark client's way to a test relay: straight to it or through socat (the client
// sends the opening itself), or through the tunnel.
struct RelayPath {
    const char* name;
    std::uint16_t port;
    bool speaksOpening;
};

// Connects to 127.0.0.1 on the path's port with no-delay; on a path that speaks the
// opening, opens with token and reads the relay's answer.
asio::ip::tcp::socket connectThrough(asio::io_context& io, const RelayPath& path, const std::string& token);

} // namespace linkvane::bench
