#include "ServerProcess.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TempDir.h"

namespace linkvane::test {

using namespace std::chrono_literals;

namespace {

// The keeper: the leader of the server's session, between the test and the server.
// It ends the whole session on SIGTERM, which it also gets when the test process dies
// (a crash would otherwise leave the server running), and ends itself when the server
// does. Only async-signal-safe calls: the test process has threads.
[[noreturn]] void keep(char* const* argv, const char* log, pid_t testPid)
{
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    if (getppid() != testPid)
        _exit(1);

    const pid_t server = fork();
    if (server == 0) {
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int signal = 0;
    while (server > 0 && sigwait(&signals, &signal) == 0 && signal != SIGTERM) {
        if (waitpid(server, nullptr, WNOHANG) == server)
            _exit(0);
    }
    kill(-getpid(), SIGTERM);
    const timespec step{0, 50 * 1000 * 1000};
    for (int i = 0; i < 100 && waitpid(server, nullptr, WNOHANG) == 0; ++i)
        nanosleep(&step, nullptr);
    // Whatever is left (a stuck server, scripts it started) goes at once.
    kill(-getpid(), SIGKILL);
    _exit(0);
}

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log)
    : name_(argv.at(0)), log_(log)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string logPath = log.string();
    const pid_t testPid = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + name_);
    if (pid_ == 0)
        keep(args.data(), logPath.c_str(), testPid);
}

ServerProcess::~ServerProcess()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

bool ServerProcess::exited()
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void ServerProcess::waitForPort(std::uint16_t port, std::chrono::milliseconds patience)
{
    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited())
            throw std::runtime_error(name_ + " ended at start:\n" + readFile(log_));
        asio::ip::tcp::socket probe(io);
        std::error_code ec;
        probe.connect(endpoint, ec);
        if (!ec)
            return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error(name_ + " does not listen on port " + std::to_string(port) + ":\n" + readFile(log_));
}

} // namespace linkvane::test
