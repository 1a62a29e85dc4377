#pragma once

#include <asio/ip/tcp.hpp>

namespace linkvane::relay {

// Whether the kernel's retransmission timer has struck on a connection and what it resent
// is not acknowledged yet: the path has been silent for longer than an answer takes on it.
// Bytes written now would wait behind those and arrive only once the path is back, so a
// datagram leg drops its datagrams instead. False where the platform does not tell.
bool pathStalled(asio::ip::tcp::socket& socket);

} // namespace linkvane::relay
