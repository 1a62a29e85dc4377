/*
 * Gives the benchmarks their helper processes, CPU and memory readings, and connections to a test
 * relay. The CPU readings are running totals, so a caller timing one stretch of work reads before
 * and after it and subtracts. A freshly started forwarder needs waitForTcpPort before
 * connectThrough, which tries once and throws if the port refuses.
 */
#include "BenchSupport.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <array>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace linkvane::bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice; in the parent the
        // constructor succeeds all the same.
        _exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double machineBusySeconds()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind("cpu ", 0) != 0)
        return 0;
    std::istringstream fields(line.substr(4));
    // user nice system idle iowait irq softirq: guest time is already within user, and
    // stolen time is the host's, not this machine's work.
    double ticks[7] = {};
    for (double& tick : ticks)
        fields >> tick;
    // Leaves out ticks[3] and ticks[4], idle and iowait. At 100 ticks a second, 300 user and 100
    // system ticks give 4 s.
    const double busy = ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6];
    return busy / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

bool waitForTcpPort(std::uint16_t port)
{
    asio::io_context io;
    for (int i = 0; i < 100; ++i) {
        asio::ip::tcp::socket probe(io);
        std::error_code ec;
        probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

asio::ip::tcp::socket connectThrough(asio::io_context& io, const RelayPath& path, const std::string& token)
{
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), path.port));
    socket.set_option(asio::ip::tcp::no_delay(true));
    if (path.speaksOpening) {
        asio::write(socket, asio::buffer("V1CCT1" + token));
        // Takes exactly eight bytes, so that the caller's next read starts at the payload.
        std::array<char, 8> answer{};
        asio::read(socket, asio::buffer(answer));
    }
    return socket;
}

} // namespace linkvane::bench
