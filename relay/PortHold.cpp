#include "relay/PortHold.h"

#include "relay/Tunnel.h"

namespace linkvane::relay {

namespace {

constexpr const char* kLocalAddress = "127.0.0.1";

} // namespace

std::error_code PortHold::hold(std::uint16_t port, bool datagram, bool stream)
{
    release();
    std::error_code ec;
    if (datagram) {
        // Never started: its datagrams stay in the socket until it closes.
        datagram_ = std::make_unique<UdpListener>([](ByteView, const asio::ip::udp::endpoint&) {});
        ec = datagram_->open(kLocalAddress, port, Tunnel::kKnxMulticastGroup);
    }
    if (stream && !ec) {
        // No client is served: each one is closed as soon as it is accepted.
        stream_ = std::make_unique<TcpListener>(TcpListener::Limits{}, TcpListener::Handlers{});
        ec = stream_->listen(kLocalAddress, port);
    }
    if (ec)
        release();
    return ec;
}

void PortHold::release()
{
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
