#include "TestUdpClient.h"

#include <asio/post.hpp>
#include <future>

#include "common/MainThread.h"

namespace linkvane::test {

using asio::ip::udp;

TestUdpClient::TestUdpClient(const std::string& address)
    : address_(asio::ip::make_address(address)), socket_(io_, udp::endpoint(address_, 0))
{
    port_ = socket_.local_endpoint().port();
    receiveNext();
    thread_ = std::thread([this] { io_.run(); });
}

TestUdpClient::~TestUdpClient()
{
    asio::post(io_, [this] { socket_.close(); });
    thread_.join();
}

void TestUdpClient::receiveNext()
{
    socket_.async_receive_from(asio::buffer(buffer_), from_, [this](std::error_code ec, std::size_t n) {
        // Closing ends the receive, on Windows possibly with an error other than "aborted",
        // and a handler queued before the close would receive again on the closed socket
        // and fail at once, for ever.
        if (ec == asio::error::operation_aborted || !socket_.is_open())
            return;
        if (!ec) {
            std::lock_guard guard(lock_);
            received_.push_back({std::string(buffer_, n), from_});
        }
        mainThread().notifyWaiters();
        receiveNext();
    });
}

void TestUdpClient::sendTo(std::uint16_t port, const std::string& bytes)
{
    std::promise<void> sent;
    auto done = sent.get_future();
    asio::post(io_, [&] {
        std::error_code ignored;
        socket_.send_to(asio::buffer(bytes), udp::endpoint(address_, port), 0, ignored);
        sent.set_value();
    });
    done.wait();
}

std::vector<TestUdpClient::Datagram> TestUdpClient::received() const
{
    std::lock_guard guard(lock_);
    return received_;
}

} // namespace linkvane::test
