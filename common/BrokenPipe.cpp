#include "common/BrokenPipe.h"

#include <csignal>

#ifndef _WIN32
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): sigset_t and its POSIX calls are declared here
#endif

namespace linkvane {

void ignoreBrokenPipes()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

#ifndef _WIN32

namespace {

sigset_t brokenPipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

void blockBrokenPipeSignal()
{
    const sigset_t set = brokenPipeSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discardBrokenPipeSignal()
{
    const sigset_t set = brokenPipeSet();
    const timespec none{0, 0};
    // Only a signal pending on this thread is taken; without one it returns at once.
    while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
    }
}

#else

void blockBrokenPipeSignal() {}
void discardBrokenPipeSignal() {}

#endif

} // namespace linkvane
