/*
 * Runs a loopback listener whose accept handler re-arms itself on one background thread, so calls
 * to onAccept_ never overlap. Closing the acceptor ends that chain.
 */
#include "LoopbackAcceptor.h"

#include <asio/post.hpp>

namespace linkvane::test {

using asio::ip::tcp;

LoopbackAcceptor::LoopbackAcceptor(OnAccept onAccept, std::uint16_t port)
    : onAccept_(std::move(onAccept)), acceptor_(io_)
{
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // With port 0 the kernel picks the number at bind, so it is read back here.
    port_ = acceptor_.local_endpoint().port();
    acceptNext();
    thread_ = std::thread([this] { io_.run(); });
}

LoopbackAcceptor::~LoopbackAcceptor()
{
    stop();
}

void LoopbackAcceptor::stop()
{
    if (!thread_.joinable())
        return;
    // Closed on the accepting thread, since an acceptor must not be used from two threads at once.
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
}

void LoopbackAcceptor::acceptNext()
{
    acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec)
            return;
        onAccept_(std::move(socket));
        acceptNext();
    });
}

} // namespace linkvane::test
