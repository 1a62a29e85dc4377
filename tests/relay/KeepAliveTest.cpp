#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "relay/KeepAlive.h"

namespace {

using asio::ip::tcp;

int readOption(tcp::socket& socket, int level, int name)
{
    // Zero first: Winsock writes a flag such as SO_KEEPALIVE as a single byte.
    int value = 0;
#ifdef _WIN32
    int size = sizeof(value);
    const int failed = ::getsockopt(socket.native_handle(), level, name, reinterpret_cast<char*>(&value), &size);
#else
    socklen_t size = sizeof(value);
    const int failed = ::getsockopt(socket.native_handle(), level, name, &value, &size);
#endif
    return failed ? -1 : value;
}

struct OptionRow {
    const char* name;
    int level;
    int option;
    int expected;
};

// Settings unlike the platform's defaults, so that each one read back was set here.
const linkvane::relay::KeepAlive kSettings{std::chrono::seconds(7), std::chrono::seconds(3), 4,
                                           std::chrono::seconds(11), std::chrono::milliseconds(3000)};

#ifdef __linux__
// The limit of the pause between resends, which kernels before 6.15 do not know.
constexpr int kRtoMaxMs = 44;

bool kernelKnows(int level, int name)
{
    asio::io_context context;
    tcp::socket socket(context, tcp::v4());
    int value = 0;
    socklen_t size = sizeof(value);
    return ::getsockopt(socket.native_handle(), level, name, &value, &size) == 0;
}
#endif

std::vector<OptionRow> optionRows()
{
    std::vector<OptionRow> rows{{"keep-alive", SOL_SOCKET, SO_KEEPALIVE, 1}};
    // Wine cannot read Winsock's TCP keep-alive options back; Linux can read its own.
#ifndef _WIN32
    rows.push_back({"idle", IPPROTO_TCP, TCP_KEEPIDLE, 7});
    rows.push_back({"interval", IPPROTO_TCP, TCP_KEEPINTVL, 3});
    rows.push_back({"probes", IPPROTO_TCP, TCP_KEEPCNT, 4});
#ifdef TCP_USER_TIMEOUT
    rows.push_back({"unacknowledged", IPPROTO_TCP, TCP_USER_TIMEOUT, 11000});
#endif
#endif
#ifdef __linux__
    if (kernelKnows(IPPROTO_TCP, kRtoMaxMs))
        rows.push_back({"resend pause limit", IPPROTO_TCP, kRtoMaxMs, 3000});
#endif
    return rows;
}

// A relay path that goes silent is noticed only through these settings: each one must
// reach the socket on this platform, also where the headers do not name it.
TEST(KeepAlive, EachSettingReachesTheSocket)
{
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    tcp::socket socket(context);
    socket.connect(acceptor.local_endpoint());

    linkvane::relay::applyKeepAlive(socket, kSettings);

    for (const OptionRow& row : optionRows())
        EXPECT_EQ(readOption(socket, row.level, row.option), row.expected) << row.name;
}

} // namespace
