#pragma once

#include <asio/ip/tcp.hpp>
#include <functional>

namespace linkvane::test {

// Sends on a connected socket until the peer has taken nothing for a while, so that every
// buffer on the way is full; pause waits a moment between tries (and serves whatever the
// caller's thread must serve meanwhile). Leaves the socket non-blocking; throws
// std::system_error when a send fails.
void uploadUntilStalled(asio::ip::tcp::socket& socket, const std::function<void()>& pause);

} // namespace linkvane::test
