#include "relay/RelayClient.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <future>

#include "relay/NetworkThread.h"
#include "relay/PathStall.h"
#include "relay/SocketOption.h"
#include "relay/SocketReadiness.h"

namespace linkvane::relay {

using asio::ip::tcp;

// One connect attempt, run on the network thread: resolve (IPv4 and IPv6), try each
// address in the resolver's order, give up when the timer strikes or when cancelled.
struct RelayClient::Connecting : std::enable_shared_from_this<RelayClient::Connecting> {
    explicit Connecting(tcp::socket& socket) : socket(socket), resolver(networkContext()), timer(networkContext()) {}

    void start(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    {
        auto self = shared_from_this();
        timer.expires_after(timeout);
        timer.async_wait([self](std::error_code ec) {
            if (!ec)
                self->abort(asio::error::timed_out);
        });
        // Both families: a relay may be named by an IPv6 address, or by a name with both.
        resolver.async_resolve(host, std::to_string(port),
                               [self](std::error_code ec, tcp::resolver::results_type results) {
                                   if (self->settled)
                                       return;
                                   if (ec)
                                       return self->finish(ec);
                                   self->endpoints = std::move(results);
                                   self->tryFrom(self->endpoints.begin(), asio::error::host_not_found);
                               });
    }

    void tryFrom(tcp::resolver::results_type::iterator next, std::error_code lastError)
    {
        if (next == endpoints.end())
            return finish(lastError);
        std::error_code ec;
        socket.close(ec);
        socket.open(next->endpoint().protocol(), ec);
        if (!ec)
            socket.set_option(tcp::socket::reuse_address(true), ec);
        // An address of a family this machine cannot open goes to the next address.
        if (ec)
            return tryFrom(++next, ec);
        auto self = shared_from_this();
        socket.async_connect(*next, [self, next](std::error_code ec) mutable {
            if (self->settled)
                return;
            if (!ec)
                return self->finish({});
            self->tryFrom(++next, ec);
        });
    }

    void abort(std::error_code reason)
    {
        if (settled)
            return;
        resolver.cancel();
        finish(reason);
    }

    void finish(std::error_code ec)
    {
        if (settled)
            return;
        settled = true;
        timer.cancel();
        if (ec) {
            std::error_code ignored;
            socket.close(ignored);
        }
        result.set_value(ec);
    }

    tcp::socket& socket;
    tcp::resolver resolver;
    asio::steady_timer timer;
    tcp::resolver::results_type endpoints;
    std::promise<std::error_code> result;
    bool settled = false;
};

RelayClient::RelayClient(OnConnected onConnected, KeepAlive keepAlive, bool noDelay, int unsentLimit)
    : onConnected_(std::move(onConnected)),
      keepAlive_(keepAlive),
      noDelay_(noDelay),
      unsentLimit_(unsentLimit),
      socket_(networkContext())
{
}

RelayClient::~RelayClient()
{
    close();
}

std::error_code RelayClient::connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    auto attempt = std::make_shared<Connecting>(socket_);
    auto outcome = attempt->result.get_future();
    {
        std::lock_guard lock(stateLock_);
        if (state_ != State::Idle)
            return asio::error::operation_aborted;
        state_ = State::Connecting;
        connecting_ = attempt;
    }
    asio::post(networkContext(), [attempt, host, port, timeout] { attempt->start(host, port, timeout); });
    std::error_code ec = outcome.get();
    {
        std::lock_guard lock(stateLock_);
        connecting_.reset();
        if (!ec && state_ == State::Closed)
            ec = asio::error::operation_aborted;
        if (!ec) {
            state_ = State::Open;
            socket_.native_non_blocking(false, ec);
        }
        if (!ec && noDelay_)
            socket_.set_option(tcp::no_delay(true), ec);
        if (!ec && unsentLimit_ > 0)
            limitUnsent(ec);
        if (!ec)
            applyKeepAlive(socket_, keepAlive_);
        if (!ec)
            leaveNetworkThread(socket_, ec);
    }
    if (ec)
        return ec;
    return onConnected_ ? onConnected_() : std::error_code();
}

void RelayClient::limitUnsent(std::error_code& ec)
{
#ifdef TCP_NOTSENT_LOWAT
    socket_.set_option(IntSocketOption<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(unsentLimit_), ec);
#else
    // Winsock has no such limit; a send buffer as small would also drop the bursts that a
    // path that answers carries.
    (void)ec;
#endif
}

bool RelayClient::connected() const
{
    std::lock_guard lock(stateLock_);
    return state_ == State::Open;
}

void RelayClient::write(ByteView bytes, std::error_code& ec)
{
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec)
        markEnded();
}

bool RelayClient::writeIfRoom(ByteView bytes, std::chrono::milliseconds finishWithin, std::error_code& ec)
{
#ifdef MSG_DONTWAIT
    constexpr int kDontWait = MSG_DONTWAIT;
#else
    constexpr int kDontWait = 0;
#endif
    ec.clear();
    if (pathStalled(socket_))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + finishWithin;
    std::size_t written = 0;
    const auto fail = [&](std::error_code error) {
        markEnded();
        ec = error;
        return false;
    };
    while (written < bytes.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Nothing written yet: only a socket with room right now takes the bytes (the
        // wait tells so before a send could leave part of a frame out).
        const auto wait = written == 0 ? std::chrono::milliseconds(0) : left;
        std::error_code waitError;
        const bool writable = readyWithin(socket_, tcp::socket::wait_write, wait, waitError);
        if (waitError && waitError != asio::error::interrupted)
            return fail(waitError);
        if (!writable && !waitError)
            return written == 0 ? false : fail(asio::error::timed_out);
        // The socket had room: a send that does not wait takes at least part of the bytes.
        std::error_code sendError;
        const std::size_t n =
            socket_.send(asio::buffer(bytes.data() + written, bytes.size() - written), kDontWait, sendError);
        const bool wouldBlock = sendError == asio::error::would_block || sendError == asio::error::try_again;
        if (n > 0)
            written += n;
        else if (written == 0 && wouldBlock)
            return false;
        else if (sendError && !wouldBlock && sendError != asio::error::interrupted)
            return fail(sendError);
    }
    return true;
}

std::size_t RelayClient::readSomeWithin(std::span<std::uint8_t> into, std::chrono::milliseconds within,
                                        std::error_code& ec)
{
    // A failed poll leaves the failure to the read, which reports it.
    std::error_code waitError;
    const bool readable = readyWithin(socket_, tcp::socket::wait_read, within, waitError);
    ec.clear();
    if (!readable && !waitError)
        return 0;
    return readSome(into, ec);
}

std::size_t RelayClient::readSome(std::span<std::uint8_t> into, std::error_code& ec)
{
    const std::size_t n = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
    if (ec) {
        markEnded();
        return 0;
    }
    if (noDelay_)
        acknowledgeAtOnce();
    return n;
}

void RelayClient::acknowledgeAtOnce()
{
#ifdef TCP_QUICKACK
    // Linux leaves quick acknowledgement after a while; asking again after each read keeps it.
    std::error_code ignored;
    socket_.set_option(IntSocketOption<IPPROTO_TCP, TCP_QUICKACK>(1), ignored);
#endif
}

void RelayClient::writeFrom(SplicePipe& pipe, std::error_code& ec)
{
    pipe.drain(socket_.native_handle(), ec);
    if (ec)
        markEnded();
}

std::size_t RelayClient::readInto(SplicePipe& pipe, std::size_t max, std::error_code& ec)
{
    const std::size_t n = pipe.fill(socket_.native_handle(), max, ec);
    if (n == 0 && !ec)
        ec = asio::error::eof;
    if (ec) {
        markEnded();
        return 0;
    }
    if (noDelay_)
        acknowledgeAtOnce();
    return n;
}

void RelayClient::shutdownSending()
{
    std::lock_guard lock(stateLock_);
    if (state_ == State::Open || state_ == State::EndedByPeer) {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
}

bool RelayClient::closedByPeerWithin(std::chrono::milliseconds grace)
{
    std::error_code ec;
    // The socket is off the network thread by now: a plain wait with a time limit.
    if (!readyWithin(socket_, tcp::socket::wait_read, grace, ec))
        return false;
    const std::size_t waiting = socket_.available(ec);
    if (ec || waiting == 0) {
        markEnded();
        return true;
    }
    return false;
}

bool RelayClient::shutdown()
{
    State previous;
    std::shared_ptr<Connecting> attempt;
    {
        std::lock_guard lock(stateLock_);
        previous = state_;
        if (previous == State::Closed)
            return false;
        state_ = State::Closed;
        attempt = connecting_;
        // Shutting down wakes a reader or writer blocked on the socket; the socket
        // itself is closed only when no thread can be using it any more.
        if (previous == State::Open || previous == State::EndedByPeer) {
            std::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
#ifdef _WIN32
            // There shutting down does not end a receive blocked on another thread; cancelling
            // the socket's I/O does.
            socket_.cancel(ignored);
#endif
        }
    }
    if (attempt)
        asio::post(networkContext(), [attempt] { attempt->abort(asio::error::operation_aborted); });
    return previous == State::Open;
}

void RelayClient::close()
{
    shutdown();
    std::lock_guard lock(stateLock_);
    std::error_code ignored;
    socket_.close(ignored);
}

void RelayClient::markEnded()
{
    std::lock_guard lock(stateLock_);
    if (state_ == State::Open)
        state_ = State::EndedByPeer;
}

} // namespace linkvane::relay
