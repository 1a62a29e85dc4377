#include "relay/PortHelper.h"

#include <asio/error.hpp>
#include <string>

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): kill() is a POSIX call, declared here
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <cstring>
#include <filesystem>
#endif

namespace linkvane::relay {

namespace {

class PortHelperCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "linkvane.port-helper"; }
    std::string message(int) const override { return "not a member of the group that may run the port helper"; }
};

} // namespace

std::error_code notInPortHelperGroup()
{
    // An error_code keeps a pointer to its category and compares categories by address, so there
    // must be one object that outlives the codes. The value is 1 since 0 would read as success.
    static const PortHelperCategory category;
    return {1, category};
}

bool portHelperServes(const std::string& address, std::uint16_t port)
{
#ifdef __linux__
    // Compared as text, so localhost or another spelling of the loopback address is not served.
    return address == "127.0.0.1" && port == 443;
#else
    (void)address;
    (void)port;
    return false;
#endif
}

#ifdef __linux__

namespace {

// In the category that Asio's own errors compare with (asio::error::access_denied).
std::error_code systemError(int number)
{
    return std::error_code(number, asio::error::get_system_category());
}

constexpr int kChannel = 3; // the descriptor the helper reads its channel from
constexpr int kAnswerWaitMs = 5000;
constexpr const char* kHelperName = "linkvane-port-helper";

// The helper this user may run, if any; notAllowed tells whether one is there that only
// others may run.
std::optional<std::filesystem::path> findHelper(bool& notAllowed)
{
    notAllowed = false;
    std::error_code ec;
    // The kernel's link names the running file itself, whatever argv[0] or the working directory
    // say.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    // For a program at /opt/x/bin/prog the places are /opt/x/bin and then /opt/x/libexec.
    for (const std::filesystem::path& candidate :
         {self.parent_path() / kHelperName, self.parent_path().parent_path() / "libexec" / kHelperName}) {
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // EACCES with the file visible means that it is there but this user may not run it; an
        // absent one gives ENOENT. The search goes on, since the next place may hold one that
        // runs.
        if (errno == EACCES && std::filesystem::is_regular_file(candidate, ec))
            notAllowed = true;
    }
    return std::nullopt;
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The helper's message: its errno and, on success, the listening socket. Waits a bounded time.
std::optional<int> receiveListener(int channel, std::error_code& error)
{
    pollfd ready{channel, POLLIN, 0};
    if (poll(&ready, 1, kAnswerWaitMs) != 1) {
        error = std::make_error_code(std::errc::timed_out);
        return std::nullopt;
    }
    std::int32_t helperError = 0;
    iovec payload{&helperError, sizeof helperError};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A helper that ends without answering makes poll return at once and recvmsg give 0 bytes,
    // which counts as a protocol error rather than a timeout.
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof helperError)) {
        error = std::make_error_code(std::errc::protocol_error);
        return std::nullopt;
    }
    // Takes the received descriptor before the errors are looked at, so that the failing returns
    // below close it; only release at the end gives it away.
    Descriptor listener;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            listener.reset(fd);
        }
    }
    if (helperError != 0) {
        error = systemError(helperError);
        return std::nullopt;
    }
    if (listener.get() < 0 || (message.msg_flags & MSG_CTRUNC)) {
        error = std::make_error_code(std::errc::protocol_error);
        return std::nullopt;
    }
    return listener.release();
}

} // namespace

std::optional<int> listenerFromPortHelper(std::error_code& error)
{
    bool notAllowed = false;
    const auto helper = findHelper(notAllowed);
    if (!helper) {
        if (notAllowed)
            error = notInPortHelperGroup();
        return std::nullopt;
    }
    int pair[2];
    // Both ends are close-on-exec, so of this pair the helper inherits only the copy that dup2
    // makes as descriptor 3.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = systemError(errno);
        return std::nullopt;
    }
    Descriptor ours(pair[0]);
    Descriptor theirs(pair[1]);
    // dup2 onto the same number would keep close-on-exec: move it out of the way first.
    if (theirs.get() == kChannel)
        theirs.reset(fcntl(kChannel, F_DUPFD_CLOEXEC, kChannel + 1));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChannel);
    const std::string path = helper->string();
    std::array<char*, 2> argv{const_cast<char*>(path.c_str()), nullptr};
    std::array<char*, 1> noEnvironment{nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), noEnvironment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = systemError(spawned);
        return std::nullopt;
    }
    // Our copy of the helper's end must go before the wait: while it is open, a helper that dies
    // silently leaves the channel alive and the wait lasts the full five seconds.
    theirs.reset();
    std::optional<int> listener = receiveListener(ours.get(), error);
    if (!listener)
        kill(pid, SIGKILL); // the helper has ended or is stuck: either way it ends now
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return listener;
}

#else

std::optional<int> listenerFromPortHelper(std::error_code&)
{
    return std::nullopt;
}

#endif

} // namespace linkvane::relay
