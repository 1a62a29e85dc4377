#include "relay/KeepAlive.h"

#include "relay/SocketOption.h"

#ifdef _WIN32
#include <mstcpip.h>
#endif

namespace linkvane::relay {

namespace {

int secondsOf(std::chrono::seconds value)
{
    return static_cast<int>(value.count());
}

#ifdef __linux__
// Linux 6.15's option, which older headers do not name; older kernels refuse it.
constexpr int kLinuxRtoMaxMs = 44;
#endif

#ifdef _WIN32
// Winsock's numbers (Windows 10, version 1709 on), which mingw-w64's headers do not name.
constexpr int kWinsockKeepCount = 16;
constexpr int kWinsockMaxRetransmitSeconds = 5;

// Idle time and interval go through the control code every Windows version knows; the
// probe count and the retransmission limit through the later options.
void applyPlatformKeepAlive(asio::ip::tcp::socket& socket, const KeepAlive& settings)
{
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(secondsOf(settings.idle) * 1000);
    values.keepaliveinterval = static_cast<ULONG>(secondsOf(settings.interval) * 1000);
    DWORD returned = 0;
    WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
             nullptr);
    std::error_code ignored;
    socket.set_option(IntSocketOption<IPPROTO_TCP, kWinsockKeepCount>(settings.probes), ignored);
    socket.set_option(IntSocketOption<IPPROTO_TCP, kWinsockMaxRetransmitSeconds>(secondsOf(settings.unacknowledged)),
                      ignored);
}
#else
void applyPlatformKeepAlive(asio::ip::tcp::socket& socket, const KeepAlive& settings)
{
    std::error_code ignored;
#ifdef TCP_KEEPIDLE
    socket.set_option(IntSocketOption<IPPROTO_TCP, TCP_KEEPIDLE>(secondsOf(settings.idle)), ignored);
#elif defined(TCP_KEEPALIVE)
    socket.set_option(IntSocketOption<IPPROTO_TCP, TCP_KEEPALIVE>(secondsOf(settings.idle)), ignored);
#endif
#ifdef TCP_KEEPINTVL
    socket.set_option(IntSocketOption<IPPROTO_TCP, TCP_KEEPINTVL>(secondsOf(settings.interval)), ignored);
#endif
#ifdef TCP_KEEPCNT
    socket.set_option(IntSocketOption<IPPROTO_TCP, TCP_KEEPCNT>(settings.probes), ignored);
#endif
#ifdef TCP_USER_TIMEOUT
    socket.set_option(IntSocketOption<IPPROTO_TCP, TCP_USER_TIMEOUT>(secondsOf(settings.unacknowledged) * 1000),
                      ignored);
#endif
#ifdef __linux__
    socket.set_option(IntSocketOption<IPPROTO_TCP, kLinuxRtoMaxMs>(static_cast<int>(settings.resendPauseLimit.count())),
                      ignored);
#endif
}
#endif

} // namespace

void applyKeepAlive(asio::ip::tcp::socket& socket, const KeepAlive& settings)
{
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    applyPlatformKeepAlive(socket, settings);
}

} // namespace linkvane::relay
