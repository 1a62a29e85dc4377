#include "relay/UdpListener.h"

#include <asio/ip/multicast.hpp>

#include "relay/Log.h"

namespace linkvane::relay {

using asio::ip::udp;

UdpListener::UdpListener(ReadHandler onRead) : onRead_(std::move(onRead)) {}

UdpListener::~UdpListener()
{
    deactivate();
}

std::error_code UdpListener::open(const std::string& address, std::uint16_t port, const std::string& multicastGroup)
{
    std::error_code ec;
    const auto local = asio::ip::make_address_v4(address, ec);
    if (ec)
        return ec;
    receiveContext_ = std::make_unique<asio::io_context>();
    socket_ = std::make_unique<udp::socket>(*receiveContext_);
    socket_->open(udp::v4(), ec);
    // The KNX tool's datagrams are for this program alone: no other socket may share
    // the port, as with the TCP listener.
    if (!ec)
        socket_->set_option(asio::socket_base::broadcast(true), ec);
    if (!ec)
        socket_->bind(udp::endpoint(local, port), ec);
    asio::ip::address_v4 group;
    if (!ec)
        group = asio::ip::make_address_v4(multicastGroup, ec);
    if (!ec)
        socket_->set_option(asio::ip::multicast::join_group(group, local), ec);
    udp::endpoint bound;
    if (!ec)
        bound = socket_->local_endpoint(ec);
    if (ec) {
        socket_.reset();
        receiveContext_.reset();
        return ec;
    }
    port_ = bound.port();
    buffer_.resize(kReceiveBufferSize + 1);
    {
        std::lock_guard lock(sendLock_);
        active_ = true;
    }
    return {};
}

bool UdpListener::startReceiving()
{
    receiveNext();
    return receiving_.start([this] {
        try {
            receiveContext_->run();
        } catch (...) {
            LogThreadEnd("UDP listener");
        }
    });
}

void UdpListener::receiveNext()
{
    socket_->async_receive_from(asio::buffer(buffer_), sender_, [this](std::error_code ec, std::size_t n) {
        if (!active_)
            return;
        // A reply to a port that is gone comes back as an error for that datagram only,
        // and so does a datagram larger than the buffer on Windows.
        if (ec && ec != asio::error::connection_refused && ec != asio::error::connection_reset
            && ec != asio::error::message_size)
            return;
        // An oversized datagram drops that datagram only.
        if (!ec && n <= kReceiveBufferSize)
            onRead_(ByteView(buffer_.data(), n), sender_);
        receiveNext();
    });
}

bool UdpListener::sendTo(ByteView payload, const udp::endpoint& destination)
{
    std::lock_guard lock(sendLock_);
    if (!active_)
        return false;
    std::error_code ec;
    socket_->send_to(asio::buffer(payload.data(), payload.size()), destination, 0, ec);
    return !ec;
}

void UdpListener::deactivate()
{
    {
        std::lock_guard lock(sendLock_);
        if (!active_)
            return;
        active_ = false;
    }
    // Stopping the receiving thread's context ends a receive that is waiting; a datagram
    // in hand is handled first.
    receiveContext_->stop();
    receiving_.join();
    std::lock_guard lock(sendLock_);
    socket_.reset();
    receiveContext_.reset();
    std::vector<std::uint8_t>().swap(buffer_);
}

} // namespace linkvane::relay
