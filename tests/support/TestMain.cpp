#include <csignal>
#include <gtest/gtest.h>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "http/DetachedWorkers.h"

// The test binaries' main thread is the hand-off's main thread: tests wait through
// mainThread().waitUntil(), which runs whatever other threads hand over meanwhile.
int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    ::testing::InitGoogleTest(&argc, argv);
#ifdef SIGPIPE
    // A tunnel that moves bytes into a socket its peer has just closed gets an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    return RUN_ALL_TESTS();
}
