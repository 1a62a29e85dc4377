#include "relay/UdpListener.h"

#include <asio/ip/multicast.hpp>
#include <asio/ip/v6_only.hpp>

#include "relay/Ipv6Loopback.h"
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
    auto& socket = ipv4_.socket;
    socket = std::make_unique<udp::socket>(*receiveContext_);
    socket->open(udp::v4(), ec);
    // The KNX tool's datagrams are for this program alone: no other socket may share
    // the port, as with the TCP listener.
    if (!ec)
        socket->set_option(asio::socket_base::broadcast(true), ec);
    if (!ec)
        socket->bind(udp::endpoint(local, port), ec);
    asio::ip::address_v4 group;
    if (!ec)
        group = asio::ip::make_address_v4(multicastGroup, ec);
    if (!ec)
        socket->set_option(asio::ip::multicast::join_group(group, local), ec);
    udp::endpoint bound;
    if (!ec)
        bound = socket->local_endpoint(ec);
    if (ec) {
        socket.reset();
        receiveContext_.reset();
        return ec;
    }
    port_ = bound.port();
    ipv4_.buffer.resize(kReceiveBufferSize + 1);
    if (local.is_loopback())
        openIpv6Loopback();
    {
        std::lock_guard lock(sendLock_);
        active_ = true;
    }
    return {};
}

void UdpListener::openIpv6Loopback()
{
    std::error_code ec;
    auto socket = std::make_unique<udp::socket>(*receiveContext_);
    socket->open(udp::v6(), ec);
    if (!ec)
        socket->set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        socket->bind(udp::endpoint(asio::ip::address_v6::loopback(), port_), ec);
    if (ec)
        return noteNoIpv6Loopback(ec);
    ipv6_.socket = std::move(socket);
    ipv6_.buffer.resize(kReceiveBufferSize + 1);
}

void UdpListener::dropWaiting()
{
    for (Receiver* receiver : {&ipv4_, &ipv6_}) {
        if (!receiver->socket)
            continue;
        std::error_code ec;
        receiver->socket->non_blocking(true, ec);
        std::size_t dropped = 0;
        while (!ec) {
            receiver->socket->receive_from(asio::buffer(receiver->buffer), receiver->sender, 0, ec);
            if (!ec)
                ++dropped;
            // A reply to a port that is gone is no datagram, and no reason to stop.
            if (ec == asio::error::connection_refused || ec == asio::error::connection_reset
                || ec == asio::error::message_size)
                ec.clear();
        }
        receiver->socket->non_blocking(false, ec);
        if (dropped > 0)
            Log("UDP datagrams that waited while the port was held, dropped: ", dropped);
    }
}

bool UdpListener::startReceiving()
{
    for (Receiver* receiver : {&ipv4_, &ipv6_})
        if (receiver->socket)
            receiveNext(*receiver);
    {
        std::lock_guard lock(sendLock_);
        active_ = true;
    }
    return receiving_->start([this] {
        try {
            receiveContext_->run();
        } catch (...) {
            LogThreadEnd("UDP listener");
        }
    });
}

void UdpListener::receiveNext(Receiver& receiver)
{
    receiver.socket->async_receive_from(
        asio::buffer(receiver.buffer), receiver.sender, [this, &receiver](std::error_code ec, std::size_t n) {
            if (!active_)
                return;
            // A reply to a port that is gone comes back as an error for that datagram only,
            // and so does a datagram larger than the buffer on Windows.
            if (ec && ec != asio::error::connection_refused && ec != asio::error::connection_reset
                && ec != asio::error::message_size)
                return;
            // An oversized datagram drops that datagram only.
            if (!ec && n <= kReceiveBufferSize)
                onRead_(ByteView(receiver.buffer.data(), n), receiver.sender);
            receiveNext(receiver);
        });
}

bool UdpListener::sendTo(ByteView payload, const udp::endpoint& destination)
{
    std::lock_guard lock(sendLock_);
    const auto& socket = destination.address().is_v6() ? ipv6_.socket : ipv4_.socket;
    if (!active_ || !socket)
        return false;
    std::error_code ec;
    socket->send_to(asio::buffer(payload.data(), payload.size()), destination, 0, ec);
    return !ec;
}

void UdpListener::pause()
{
    {
        std::lock_guard lock(sendLock_);
        if (!active_)
            return;
        active_ = false;
    }
    receiveContext_->stop();
    receiving_->join();
    receiving_ = std::make_unique<ServedThread>();
    // The receives still waiting end now, and re-arm nothing: the next start arms its own.
    receiveContext_->restart();
    for (Receiver* receiver : {&ipv4_, &ipv6_}) {
        std::error_code ignored;
        if (receiver->socket)
            receiver->socket->cancel(ignored);
    }
    receiveContext_->poll();
    receiveContext_->restart();
}

void UdpListener::deactivate()
{
    {
        std::lock_guard lock(sendLock_);
        // Once only; a paused listener still has its sockets to close.
        if (!receiveContext_)
            return;
        active_ = false;
    }
    // Stopping the receiving thread's context ends a receive that is waiting; a datagram
    // in hand is handled first.
    receiveContext_->stop();
    receiving_->join();
    std::lock_guard lock(sendLock_);
    for (Receiver* receiver : {&ipv4_, &ipv6_}) {
        receiver->socket.reset();
        std::vector<std::uint8_t>().swap(receiver->buffer);
    }
    receiveContext_.reset();
}

} // namespace linkvane::relay
