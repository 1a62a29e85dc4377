#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <system_error>

namespace linkvane::relay {

// Waits at most limit (zero: only looks) for a socket that threads use synchronously to
// become readable or writable, and tells whether it did; a failed wait sets ec. Asio waits
// without a limit only, and its deadline idiom needs a thread that runs the socket's context.
bool readyWithin(asio::ip::tcp::socket& socket, asio::socket_base::wait_type direction, std::chrono::milliseconds limit,
                 std::error_code& ec);

} // namespace linkvane::relay
