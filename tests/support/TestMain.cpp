#include <gtest/gtest.h>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"

// The test binaries' main thread is the hand-off's main thread: tests wait through
// mainThread().waitUntil(), which runs whatever other threads hand over meanwhile.
int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    ::testing::InitGoogleTest(&argc, argv);
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    return RUN_ALL_TESTS();
}
