#include "relay/LocalClient.h"

#include <asio/write.hpp>

#include "relay/NetworkThread.h"

namespace linkvane::relay {

LocalClient::LocalClient() : socket(networkContext()) {}

LocalClient::~LocalClient()
{
    std::error_code ignored;
    socket.close(ignored);
}

void LocalClient::write(ByteView bytes, std::error_code& ec)
{
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

std::size_t LocalClient::readSome(std::span<std::uint8_t> into, std::error_code& ec)
{
    const std::size_t n = socket.read_some(asio::buffer(into.data(), into.size()), ec);
    if (ec == asio::error::eof)
        ec.clear();
    return ec ? 0 : n;
}

bool LocalClient::holdsInput()
{
    std::lock_guard lock(inputLock);
    return !input.empty();
}

void LocalClient::holdInput(ByteView received)
{
    std::lock_guard lock(inputLock);
    input.insert(input.end(), received.begin(), received.end());
}

void LocalClient::close()
{
    // Marked first: the per-client thread that the shutdown wakes must see the close, not
    // an end of the client's stream to pass on to the relay.
    {
        std::lock_guard lock(inputLock);
        closed_ = true;
        inputChanged.notify_all();
    }
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
#ifdef _WIN32
    // There shutting down does not end a receive blocked on another thread; cancelling
    // the socket's I/O does.
    socket.cancel(ignored);
#endif
}

void LocalClient::shutdownSending()
{
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

bool LocalClient::waitForRoom(std::size_t limit)
{
    std::unique_lock lock(inputLock);
    inputChanged.wait(lock, [&] { return closed_ || input.size() < limit; });
    return !closed_;
}

bool LocalClient::closed()
{
    std::lock_guard lock(inputLock);
    return closed_;
}

bool LocalClient::waitUntilForwarded()
{
    std::unique_lock lock(inputLock);
    inputChanged.wait(lock, [&] { return closed_ || input.empty(); });
    return !closed_;
}

void LocalClient::relayEnded()
{
    std::lock_guard lock(inputLock);
    relayEnded_ = true;
    inputChanged.notify_all();
}

void LocalClient::awaitRelayEnd(std::chrono::milliseconds idle)
{
    std::unique_lock lock(inputLock);
    for (;;) {
        const std::uint64_t seen = relayProgress.load();
        if (inputChanged.wait_for(lock, idle, [&] { return closed_ || relayEnded_; }))
            return;
        const std::uint64_t now = relayProgress.load();
        if (now == seen && now % 2 == 0)
            return;
    }
}

} // namespace linkvane::relay
