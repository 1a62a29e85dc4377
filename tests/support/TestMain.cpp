#include <gtest/gtest.h>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "http/DetachedWorkers.h"

// The test binaries' main thread is the hand-off's main thread: tests wait through
// mainThread().serveUntil(), which runs whatever other threads hand over meanwhile.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifndef LINKVANE_TEST_DEFAULT_SIGNALS
    // The test peers' own writes to a socket whose peer has just closed get an error, not
    // a signal.
    linkvane::ignoreBrokenPipes();
#endif
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    return RUN_ALL_TESTS();
}
