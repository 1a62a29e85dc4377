#include "relay/UdpListener.h"

#include <asio/ip/multicast.hpp>
#include <asio/post.hpp>

#include "common/MainThread.h"

namespace linkvane::relay {

using asio::ip::udp;

UdpListener::UdpListener(ReadHandler onRead) : onRead_(std::move(onRead)), socket_(io_) {}

UdpListener::~UdpListener()
{
    deactivate();
}

void UdpListener::open(const std::string& address, std::uint16_t port, const std::string& multicastGroup)
{
    const auto local = asio::ip::make_address_v4(address);
    socket_.open(udp::v4());
    socket_.set_option(udp::socket::reuse_address(true));
    socket_.set_option(asio::socket_base::broadcast(true));
    socket_.bind(udp::endpoint(local, port));
    socket_.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(multicastGroup), local));
    port_ = socket_.local_endpoint().port();
    {
        std::lock_guard lock(sendLock_);
        active_ = true;
    }
    // The first receive is started here, before any other thread can send on the socket.
    receiveNext();
    receiving_.start([this] { io_.run(); });
}

void UdpListener::receiveNext()
{
    socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](std::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted)
            return;
        // An oversized datagram, or a failed receive, drops that datagram only.
        if (!ec && n <= kReceiveBufferSize) {
            mainThread().runAndWait([&] {
                try {
                    onRead_(ByteView(buffer_, n), sender_);
                } catch (...) {
                }
            });
        }
        receiveNext();
    });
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
    }
    asio::post(io_, [this] {
        std::error_code ignored;
        socket_.close(ignored);
    });
    receiving_.join();
}

} // namespace linkvane::relay
