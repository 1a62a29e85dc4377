/*
 * Carries one local client's bytes to and from its socket, and keeps early input until it can be
 * forwarded. inputLock_ guards the held bytes and the closed and relay-ended flags, and
 * inputChanged_ wakes the threads that wait for a change in them. close() only shuts the socket
 * down, so a thread still blocked on it keeps a valid handle; the destructor closes it.
 */
#include "relay/LocalClient.h"

#include <asio/write.hpp>

#include "relay/NetworkThread.h"

namespace linkvane::relay {

LocalClient::LocalClient() : socket_(networkContext()) {}

LocalClient::~LocalClient()
{
    std::error_code ignored;
    socket_.close(ignored);
}

void LocalClient::write(ByteView bytes, std::error_code& ec)
{
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

ByteView LocalClient::receive(std::size_t max, std::error_code& ec)
{
    readBuffer_.resize(max);
    const std::size_t n = socket_.read_some(asio::buffer(readBuffer_), ec);
    if (ec == asio::error::eof)
        ec.clear();
    if (!ec && n > 0)
        sent_ = true;
    return ByteView(readBuffer_.data(), ec ? 0 : n);
}

std::size_t LocalClient::readInto(SplicePipe& pipe, std::size_t max, std::error_code& ec)
{
    const std::size_t n = pipe.fill(socket_.native_handle(), max, ec);
    if (n > 0)
        sent_ = true;
    return n;
}

SplicePipe* LocalClient::uploadPipe(std::size_t capacity)
{
    // While none can be created the pointer stays empty, and the next call tries again.
    if (!uploadPipe_)
        uploadPipe_ = SplicePipe::create(capacity);
    return uploadPipe_.get();
}

bool LocalClient::holdsInput()
{
    std::lock_guard lock(inputLock_);
    return !input_.empty();
}

void LocalClient::holdInput(ByteView received)
{
    std::lock_guard lock(inputLock_);
    input_.insert(input_.end(), received.begin(), received.end());
}

Bytes LocalClient::takeHeldWith(ByteView received)
{
    Bytes held;
    std::lock_guard lock(inputLock_);
    if (input_.empty())
        return held;
    // With AB held and CD received the result is ABCD: appending before the swap keeps the
    // stream's order. The swap also empties input_, which is what waitUntilForwarded() waits for.
    input_.insert(input_.end(), received.begin(), received.end());
    held.swap(input_);
    inputChanged_.notify_all();
    return held;
}

void LocalClient::close()
{
    // Marked first: the per-client thread that the shutdown wakes must see the close, not
    // an end of the client's stream to pass on to the relay. The first close shuts the
    // socket down, under the same lock as every other shutdown of it.
    std::lock_guard lock(inputLock_);
    if (closed_)
        return;
    closed_ = true;
    inputChanged_.notify_all();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
#ifdef _WIN32
    // There shutting down does not end a receive blocked on another thread; cancelling
    // the socket's I/O does.
    socket_.cancel(ignored);
#endif
}

void LocalClient::shutdownSending()
{
    // Testing closed_ and shutting down under one lock keeps close() from coming in between.
    std::lock_guard lock(inputLock_);
    if (closed_)
        return;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

bool LocalClient::waitForRoom(std::size_t limit)
{
    std::unique_lock lock(inputLock_);
    // Testing closed_ as well lets close() release a waiter whose held bytes will never be taken.
    inputChanged_.wait(lock, [&] { return closed_ || input_.size() < limit; });
    return !closed_;
}

bool LocalClient::closed()
{
    std::lock_guard lock(inputLock_);
    return closed_;
}

bool LocalClient::waitUntilForwarded()
{
    std::unique_lock lock(inputLock_);
    inputChanged_.wait(lock, [&] { return closed_ || input_.empty(); });
    return !closed_;
}

void LocalClient::relayEnded()
{
    std::lock_guard lock(inputLock_);
    relayEnded_ = true;
    inputChanged_.notify_all();
}

void LocalClient::awaitRelayEnd(std::chrono::milliseconds idle)
{
    std::unique_lock lock(inputLock_);
    for (;;) {
        const std::uint64_t seen = relayProgress_.load();
        if (inputChanged_.wait_for(lock, idle, [&] { return closed_ || relayEnded_; }))
            return;
        // An unchanged even count means that no batch started, ended or was under way during the
        // wait. A count that stays at 4 ends the waiting; one that goes from 4 to 6 saw a batch
        // pass, and one that stays at 5 is still writing, so both wait for another idle period.
        const std::uint64_t now = relayProgress_.load();
        if (now == seen && now % 2 == 0)
            return;
    }
}

} // namespace linkvane::relay
