/*
 * Binds, takes over and frees the datagram and stream listeners of one local port. Both parts
 * share port_, so hold and adopt first release everything when given another port, and hold does
 * not bind a part again that it already has. The parts leave through release, or through the take
 * methods for the next tunnel.
 */
#include "relay/PortHold.h"

#include "relay/Tunnel.h"

namespace linkvane::relay {

namespace {

constexpr const char* kLocalAddress = "127.0.0.1";

} // namespace

std::error_code PortHold::hold(std::uint16_t port, bool datagram, bool stream)
{
    if (port_ != port)
        release();
    port_ = port;
    std::error_code ec;
    if (datagram && !datagram_) {
        // Never started: its datagrams stay in the socket until it closes.
        auto listener = std::make_unique<UdpListener>([](ByteView, const asio::ip::udp::endpoint&) {});
        ec = listener->open(kLocalAddress, port, Tunnel::kKnxMulticastGroup);
        if (!ec)
            datagram_ = std::move(listener);
    }
    // Not tried when the datagram part has just failed, so the caller gets that first error.
    if (stream && !stream_ && !ec) {
        // No client is served: each one is closed as soon as it is accepted.
        auto listener = std::make_unique<TcpListener>(TcpListener::Limits{}, TcpListener::Handlers{});
        ec = listener->listen(kLocalAddress, port);
        if (!ec)
            stream_ = std::move(listener);
    }
    // Nothing is bound, so the number stored above must not be reported as held.
    if (empty())
        port_ = 0;
    return ec;
}

void PortHold::adopt(std::uint16_t port, std::unique_ptr<UdpListener> datagram)
{
    if (port_ != port)
        release();
    port_ = port;
    datagram_ = std::move(datagram);
}

void PortHold::adopt(std::uint16_t port, std::unique_ptr<TcpListener> stream)
{
    if (port_ != port)
        release();
    port_ = port;
    stream_ = std::move(stream);
    stream_->serveFrom({}, {});
}

void PortHold::release()
{
    port_ = 0;
    if (stream_) {
        stream_->closeAll();
        stream_.reset();
    }
    if (datagram_) {
        datagram_->deactivate();
        datagram_.reset();
    }
}

} // namespace linkvane::relay
