#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/MainThread.h"
#include "common/ServedThread.h"

namespace {

using linkvane::mainThread;
using namespace std::chrono_literals;

TEST(MainThreadTest, RunAndWaitRunsOnTheMainThreadAndWaits)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        mainThread().runAndWait([&] { ranOnMain = mainThread().isCurrent(); });
        returned = true;
        mainThread().notifyWaiters();
    });
    EXPECT_TRUE(mainThread().serveUntil([&] { return returned.load(); }, 5000ms));
    other.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadTest, RunAndWaitOnTheMainThreadRunsAtOnce)
{
    bool ran = false;
    mainThread().runAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, JoiningFromTheMainThreadServesTheThreadBeingJoined)
{
    // The thread hands work to the main thread while the main thread waits for it: the
    // join must run that work instead of deadlocking.
    linkvane::ServedThread thread;
    int handedOver = 0;
    thread.start([&] {
        for (int i = 0; i < 3; ++i)
            mainThread().runAndWait([&] { ++handedOver; });
    });
    thread.join();
    EXPECT_EQ(handedOver, 3);
}

TEST(MainThreadTest, StartingAndJoiningFromTwoThreadsAtOnceIsSafe)
{
    // A relay leg's worker is started on its client's thread while the main thread may be
    // joining it: either it runs and is joined, or it never starts.
    for (int i = 0; i < 200; ++i) {
        linkvane::ServedThread thread;
        std::atomic<bool> ran{false};
        std::thread starter([&] { thread.start([&] { ran = true; }); });
        thread.join();
        starter.join();
        thread.join();
        EXPECT_EQ(ran.load(), thread.started());
    }
}

TEST(MainThreadTest, PostedWorkRunsInOrderWhileWaiting)
{
    std::vector<int> order;
    std::thread other([&] {
        for (int i = 0; i < 5; ++i)
            mainThread().post([&order, i] { order.push_back(i); });
    });
    other.join();
    EXPECT_TRUE(mainThread().serveUntil([&] { return order.size() == 5; }, 5000ms));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThreadTest, AThrowingHandOffIsTracedAndTheLoopGoesOn)
{
    testing::internal::CaptureStderr();
    std::atomic<bool> returned{false};
    bool nextRan = false;
    std::thread other([&] {
        mainThread().runAndWait([] { throw std::runtime_error("handler broke"); });
        returned = true;
        mainThread().post([&nextRan] { nextRan = true; });
    });
    EXPECT_TRUE(mainThread().serveUntil([&] { return returned.load() && nextRan; }, 5000ms));
    other.join();
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("main thread ended with an uncaught exception: handler broke\n"), std::string::npos) << trace;
}

TEST(MainThreadTest, WaitUntilGivesUpAfterItsTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mainThread().serveUntil([] { return false; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(MainThreadTest, ClosedHandOffReleasesWaitingThreads)
{
    linkvane::MainThread local; // its main thread is this one, but nobody serves it here
    std::atomic<bool> released{false};
    std::thread other([&] {
        local.runAndWait([] {});
        released = true;
    });
    std::this_thread::sleep_for(20ms);
    local.close();
    other.join();
    EXPECT_TRUE(released);
}

} // namespace
