#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

namespace linkvane::test {

// Connects to a TCP server on 127.0.0.1:port, sends it what the client sent so far, then
// carries bytes both ways until both directions have ended (an end in one direction is
// passed on as a half-close). Returns when the joined connection is over.
void joinToLoopbackServer(asio::ip::tcp::socket& client, std::uint16_t port, const std::string& sentSoFar);

} // namespace linkvane::test
