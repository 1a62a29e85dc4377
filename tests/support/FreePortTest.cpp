#include "FreePort.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <string>

using linkvane::test::freeLocalPort;
using linkvane::test::freeLocalTcpAndUdpPort;
using linkvane::test::portSlot;

namespace {

// More than one block's worth, so that the program claims a second block on the way.
constexpr int manyPorts = 100;

TEST(FreePort, PortsAreDistinctAndBindableForBothTransports)
{
    asio::io_context io;
    std::set<std::uint16_t> seen;
    for (int i = 0; i < manyPorts; ++i) {
        const std::uint16_t port = freeLocalTcpAndUdpPort();
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " was handed out twice";
        const asio::ip::udp::endpoint at(asio::ip::address_v4::loopback(), port);
        EXPECT_NO_THROW(asio::ip::tcp::acceptor(io, asio::ip::tcp::endpoint(at.address(), port)));
        EXPECT_NO_THROW(asio::ip::udp::socket(io, at));
    }
}

#ifdef __linux__

// An outgoing connection of any program gets a port of this range from the kernel.
TEST(FreePort, PortsLieOutsideTheRangeOfOutgoingConnections)
{
    unsigned low = 0;
    unsigned high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_LT(low, high);
    for (int i = 0; i < manyPorts; ++i) {
        const std::uint16_t port = freeLocalPort();
        EXPECT_TRUE(port < low || port > high) << port << " lies in " << low << "-" << high;
    }
}

// Run by the next test as a program of its own: prints the ports it was handed.
TEST(FreePort, ListsPortsForAnotherProgram)
{
    if (std::getenv("LINKVANE_TEST_LIST_PORTS") == nullptr) {
        GTEST_SKIP() << "only run by FreePort.AnotherProgramAtOnceGetsOtherPorts";
    }
    for (int i = 0; i < manyPorts; ++i) {
        std::cout << "port " << freeLocalPort() << "\n";
    }
}

// Even a program told to start its search at this program's block gets none of its ports.
TEST(FreePort, AnotherProgramAtOnceGetsOtherPorts)
{
    std::set<std::uint16_t> ours;
    for (int i = 0; i < manyPorts; ++i) {
        ours.insert(freeLocalPort());
    }
    const std::string command = "LINKVANE_TEST_LIST_PORTS=1 LINKVANE_TEST_PORT_SLOT="
        + std::to_string(portSlot(*ours.begin())) + " '" + std::filesystem::read_symlink("/proc/self/exe").string()
        + "' --gtest_filter=FreePort.ListsPortsForAnotherProgram";
    FILE* other = ::popen(command.c_str(), "r");
    ASSERT_NE(other, nullptr);
    int theirs = 0;
    char line[256];
    while (std::fgets(line, sizeof line, other) != nullptr) {
        unsigned port = 0;
        if (std::sscanf(line, "port %u", &port) == 1) {
            ++theirs;
            EXPECT_EQ(ours.count(static_cast<std::uint16_t>(port)), 0U) << "both programs got port " << port;
        }
    }
    EXPECT_EQ(::pclose(other), 0);
    EXPECT_EQ(theirs, manyPorts);
}

#endif

} // namespace
