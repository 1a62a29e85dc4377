#include <gtest/gtest.h>

#include <filesystem>

#include "TunnelFixture.h"

namespace {

using namespace linkvane::test;
using linkvane::mainThread;

#ifdef __linux__
std::size_t entriesIn(const char* folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}
#endif

class ResourceTest : public TunnelFixture {};

TEST_F(ResourceTest, ThousandClientsLeaveNoDescriptorsOrThreadsBehind)
{
#ifndef __linux__
    GTEST_SKIP() << "counts the process's descriptors and threads through /proc";
#else
    RelayScript script;
    script.token = token;
    script.then = RelayScript::Then::Echo;
    script.recordLimit = 0;
    openTunnel(script);
    {
        // Warm up once, so that lazily made process-wide parts are counted in the baseline.
        TestClient warmUp(localPort);
        warmUp.send("w");
        ASSERT_TRUE(eventually([&] { return warmUp.received() == "w"; }));
    }
    ASSERT_TRUE(eventually([&] { return registry->size() == 1; }));
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");

    for (int i = 0; i < 1000; ++i) {
        TestClient client(localPort);
        client.send("ping");
        ASSERT_TRUE(eventually([&] { return client.received() == "ping"; })) << "client " << i;
    }
    EXPECT_TRUE(eventually([&] { return registry->size() == 1; }));
 // Descriptors close without telling anyone: look again every few milliseconds.
    bool settled = false;
    for (int wait = 0; wait < 2000 && !settled; ++wait) {
        settled = entriesIn("/proc/self/fd") <= descriptors && entriesIn("/proc/self/task") <= threads;
        if (!settled)
            mainThread().sleepFor(10ms);
    }
    EXPECT_TRUE(settled) << "descriptors " << entriesIn("/proc/self/fd") << " (were " << descriptors << "), threads "
                 << entriesIn("/proc/self/task") << " (were " << threads << ")";
    EXPECT_EQ(events.count(1), 1001u);
    EXPECT_EQ(events.count(2), 0u);
#endif
}

} // namespace
