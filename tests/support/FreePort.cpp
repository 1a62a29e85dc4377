#include "FreePort.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <system_error>

namespace linkvane::test {

namespace {

// Binds a socket of Protocol to the port (0: any) for a moment; throws when it is taken.
template <class Protocol> std::uint16_t bindBriefly(std::uint16_t port = 0)
{
    asio::io_context io;
    const typename Protocol::socket probe(io,
                                          typename Protocol::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    return probe.local_endpoint().port();
}

} // namespace

std::uint16_t freeLocalPort()
{
    return bindBriefly<asio::ip::tcp>();
}

std::uint16_t freeLocalUdpPort()
{
    return bindBriefly<asio::ip::udp>();
}

std::uint16_t freeLocalTcpAndUdpPort()
{
    for (;;) {
        const std::uint16_t port = freeLocalPort();
        try {
            return bindBriefly<asio::ip::udp>(port);
        } catch (const std::system_error&) {
        }
    }
}

} // namespace linkvane::test
