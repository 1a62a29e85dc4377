#include "relay/UdpListener.h"

#include <asio/ip/multicast.hpp>

#include "common/MainThread.h"
#include "relay/NetworkThread.h"

namespace linkvane::relay {

using asio::ip::udp;

UdpListener::UdpListener(ReadHandler onRead) : onRead_(std::move(onRead)), socket_(blockingContext()) {}

UdpListener::~UdpListener()
{
    deactivate();
}

void UdpListener::open(const std::string& address, std::uint16_t port, const std::string& multicastGroup)
{
    const auto local = asio::ip::make_address_v4(address);
    try {
        socket_.open(udp::v4());
        socket_.set_option(udp::socket::reuse_address(true));
        socket_.set_option(asio::socket_base::broadcast(true));
        socket_.bind(udp::endpoint(local, port));
        socket_.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(multicastGroup), local));
    } catch (const std::system_error&) {
        std::error_code ignored;
        socket_.close(ignored);
        throw;
    }
    port_ = socket_.local_endpoint().port();
    buffer_.resize(kReceiveBufferSize + 1);
    {
        std::lock_guard lock(sendLock_);
        active_ = true;
    }
    receiving_.start([this] { receive(); });
}

bool UdpListener::active()
{
    std::lock_guard lock(sendLock_);
    return active_;
}

void UdpListener::receive()
{
    udp::endpoint sender;
    for (;;) {
        std::error_code ec;
        const std::size_t n = socket_.receive_from(asio::buffer(buffer_), sender, 0, ec);
        if (!active())
            return;
        // A reply to a port that is gone comes back as an error for that datagram only,
        // and so does a datagram larger than the buffer on Windows.
        if (ec == asio::error::connection_refused || ec == asio::error::connection_reset
            || ec == asio::error::message_size)
            continue;
        if (ec)
            return;
        // An oversized datagram drops that datagram only.
        if (n > kReceiveBufferSize)
            continue;
        mainThread().runAndWait([&] {
            try {
                onRead_(ByteView(buffer_.data(), n), sender);
            } catch (...) {
            }
        });
    }
}

bool UdpListener::sendTo(ByteView payload, const udp::endpoint& destination)
{
    std::lock_guard lock(sendLock_);
    if (!active_)
        return false;
    std::error_code ec;
    socket_.send_to(asio::buffer(payload.data(), payload.size()), destination, 0, ec);
    return !ec;
}

void UdpListener::deactivate()
{
    {
        std::lock_guard lock(sendLock_);
        if (!active_)
            return;
        active_ = false;
        // An empty datagram to itself wakes the receive that may be waiting; the
        // receiving thread sees the listener inactive and ends.
        std::error_code ignored;
        socket_.send_to(asio::buffer(buffer_.data(), 0), socket_.local_endpoint(ignored), 0, ignored);
    }
    receiving_.join();
    std::lock_guard lock(sendLock_);
    std::error_code ignored;
    socket_.close(ignored);
    std::vector<std::uint8_t>().swap(buffer_);
}

} // namespace linkvane::relay
