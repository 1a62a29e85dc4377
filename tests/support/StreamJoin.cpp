#include "StreamJoin.h"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <thread>
#include <vector>

namespace linkvane::test {

using asio::ip::tcp;

namespace {

// Copies from one socket to the other until the source ends or either side fails,
// then half-closes the destination so that its reader sees the end too.
void pump(tcp::socket& from, tcp::socket& to)
{
    std::vector<char> buffer(1 << 16);
    std::error_code ec;
    while (!ec) {
        const std::size_t n = from.read_some(asio::buffer(buffer), ec);
        if (n > 0)
            asio::write(to, asio::buffer(buffer.data(), n), ec);
    }
    std::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace

void joinToLoopbackServer(tcp::socket& client, std::uint16_t port, const std::string& sentSoFar)
{
    tcp::socket server(client.get_executor());
    server.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(server, asio::buffer(sentSoFar));
    std::thread back([&] { pump(server, client); });
    pump(client, server);
    back.join();
}

} // namespace linkvane::test
