/*
 * Forks a child that switches to the given user, runs the work there and exits with its result.
 * Two pipes carry single bytes between the sides, and each side closes the ends it does not use so
 * that a departed peer shows as end of file. A positive pid_ means a child that has not been
 * reaped yet.
 */
#include "OtherUserProcess.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linkvane::test {

OtherUserProcess::OtherUserProcess(uid_t user, const Work& work)
{
    int up[2];
    int down[2];
    if (::pipe2(up, O_CLOEXEC) != 0)
        return;
    if (::pipe2(down, O_CLOEXEC) != 0) {
        ::close(up[0]);
        ::close(up[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(up[0]);
        ::close(down[1]);
        const gid_t group = user;
        // The user number goes last: without root the process could no longer change its groups.
        // Any failure exits with 125 before the work runs.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(125);
        ::_exit(work(up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
    if (pid_ < 0) {
        ::close(fromChild_);
        ::close(toChild_);
        fromChild_ = toChild_ = -1;
    }
}

OtherUserProcess::~OtherUserProcess()
{
    if (pid_ > 0 && !exitStatus(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0)
        ::close(fromChild_);
    if (toChild_ >= 0)
        ::close(toChild_);
}

std::optional<char> OtherUserProcess::read(std::chrono::milliseconds patience)
{
    pollfd readable{fromChild_, POLLIN, 0};
    char byte = 0;
    // A hang-up also wakes poll; the read then returns 0 bytes, and the caller gets the same empty
    // result as on a timeout.
    if (::poll(&readable, 1, static_cast<int>(patience.count())) == 1 && ::read(fromChild_, &byte, 1) == 1)
        return byte;
    return std::nullopt;
}

void OtherUserProcess::write(char byte)
{
    [[maybe_unused]] const auto written = ::write(toChild_, &byte, 1);
}

std::optional<int> OtherUserProcess::exitStatus(std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // Once reaped, the number may be given to another process, so the destructor must not
            // signal it.
            pid_ = -1;
            // A child killed by signal 9 gives 128 + 9 = 137, as in a shell.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Tested after waitpid, so that zero patience still makes one check, as the destructor
        // needs.
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        // A process descriptor becomes readable when the child ends.
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (process < 0)
            return std::nullopt;
        pollfd childEnded{process, POLLIN, 0};
        // Recomputed on each pass and kept at 0 or more, since a negative timeout makes poll wait
        // without limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        ::poll(&childEnded, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        ::close(process);
    }
}

char OtherUserProcess::await(int fromTest)
{
    char byte = 0;
    return ::read(fromTest, &byte, 1) == 1 ? byte : 0;
}

void OtherUserProcess::tell(int toTest, char byte)
{
    [[maybe_unused]] const auto written = ::write(toTest, &byte, 1);
}

} // namespace linkvane::test
