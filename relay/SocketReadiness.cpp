/*
 * Polls one socket for one direction through the system's own call, keeping ready, timed out and
 * failed apart.
 */
#include "relay/SocketReadiness.h"

#include <algorithm>
#include <asio/error.hpp>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace linkvane::relay {

bool readyWithin(asio::ip::tcp::socket& socket, asio::socket_base::wait_type direction, std::chrono::milliseconds limit,
                 std::error_code& ec)
{
    ec.clear();
    pollfd watched{};
    watched.fd = socket.native_handle();
    watched.events = direction == asio::socket_base::wait_write ? POLLOUT : POLLIN;
    // A negative timeout would wait without end: -5 ms becomes 0, and too long a limit becomes
    // INT_MAX.
    const auto timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INT_MAX));
#ifdef _WIN32
    const int ready = ::WSAPoll(&watched, 1, timeout);
    const int error = ready < 0 ? ::WSAGetLastError() : 0;
#else
    const int ready = ::poll(&watched, 1, timeout);
    const int error = ready < 0 ? errno : 0;
#endif
    if (ready < 0)
        ec = std::error_code(error, asio::error::get_system_category());
    // An error or hang-up counts as ready too; a timeout gives false with ec clear.
    return ready > 0;
}

} // namespace linkvane::relay
