#include "ServerProcess.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

#include "TempDir.h"

extern char** environ;

namespace linkvane::test {

using namespace std::chrono_literals;

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log)
    : name_(argv.at(0)), log_(log)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + name_);
}

ServerProcess::~ServerProcess()
{
    // The process group id is the pid: the server leads a session of its own. Until
    // the leader is reaped its id cannot name another process or group.
    if (!exited()) {
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100 && !exited(); ++i)
            std::this_thread::sleep_for(50ms);
    }
    // Whatever is left of the group (a stuck server, CGI scripts) goes at once.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// Whether the server has ended; it is left unreaped (a zombie) until destruction.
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

std::uint16_t freeTcpPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

} // namespace linkvane::test
