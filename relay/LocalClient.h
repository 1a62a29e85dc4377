#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "relay/RelayProtocol.h"
#include "relay/SplicePipe.h"

namespace linkvane::relay {

class RelayLeg;

// The connection context of one accepted local client. Its per-client thread reads
// from it; the relay leg's worker writes to it. Whichever thread ends it, the connection
// is shut down here alone, once, and closed when the client goes.
class LocalClient {
public:
    LocalClient();
    ~LocalClient();

    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    // The connection, for the listener that accepts it.
    asio::ip::tcp::socket& socket() { return socket_; }

    // The relay leg made for this client, owned by its session; only its per-client
    // thread touches this reference.
    const std::shared_ptr<RelayLeg>& leg() const { return leg_; }
    void attachLeg(std::shared_ptr<RelayLeg> leg) { leg_ = std::move(leg); }
    std::shared_ptr<RelayLeg> detachLeg() { return std::exchange(leg_, nullptr); }

    // Held while bytes of this client are forwarded to the relay, so that they reach it
    // in order whichever thread forwards them.
    [[nodiscard]] std::unique_lock<std::mutex> forwarding() { return std::unique_lock(forwardLock_); }

    // Writes all bytes in one write; sets ec on failure.
    void write(ByteView bytes, std::error_code& ec);
    // Waits for bytes and reads what has come, up to max, into the per-client thread's
    // own buffer; returns them, none at the end of the client's stream, and none with ec
    // set when the connection failed. They stay valid until the next call.
    ByteView receive(std::size_t max, std::error_code& ec);
    // The per-client thread's pipe to the relay, made on first use; none where the
    // platform or the process's limits allow none.
    SplicePipe* uploadPipe(std::size_t capacity);
    // Reads into a pipe (0 at the end of the stream) / writes a pipe's bytes, without
    // copying them through here.
    std::size_t readInto(SplicePipe& pipe, std::size_t max, std::error_code& ec);
    void writeFrom(SplicePipe& pipe, std::error_code& ec) { pipe.drain(socket_.native_handle(), ec); }
    // Whether bytes are held back.
    bool holdsInput();
    // Holds bytes back until the relay has answered.
    void holdInput(ByteView received);
    // Takes the bytes held back with received added, or nothing when none are held (then
    // received goes on its own).
    Bytes takeHeldWith(ByteView received);
    // Ends the connection from this side and wakes every thread waiting on it; any thread,
    // any number of times.
    void close();
    // Tells the local client that no more bytes will come; its own bytes still flow in.
    void shutdownSending();
    // Waits until fewer than limit bytes are held, or the client is closed; returns
    // whether it is still open.
    bool waitForRoom(std::size_t limit);
    // The connection has been ended from this side.
    bool closed();
    // Whether the client has sent a byte yet; any thread.
    bool hasSent() const { return sent_.load(); }

    // After the client's end of stream: waits until its held bytes have gone to the relay,
    // or the client is closed; returns whether it is still open.
    bool waitUntilForwarded();
    // The relay side of this client's leg has ended (the worker reports it).
    void relayEnded();
    // Waits until the relay side has ended, the client is closed, or no byte has come
    // from the relay for idle (a write to the client under way is no idleness).
    void awaitRelayEnd(std::chrono::milliseconds idle);
    // The worker marks each batch from the relay as it starts and ends writing it to the
    // client; awaitRelayEnd watches the marks.
    void deliveryStarts() { relayProgress_.fetch_add(1); }
    void deliveryEnds() { relayProgress_.fetch_add(1); }

private:
    asio::ip::tcp::socket socket_;
    std::shared_ptr<RelayLeg> leg_;
    // Taken before inputLock_.
    std::mutex forwardLock_;
    // Guards input_ and the closed and relay-ended states; never held while waiting on a
    // socket.
    std::mutex inputLock_;
    std::condition_variable inputChanged_;
    // Bytes received but not yet forwarded (held back until the relay has answered).
    Bytes input_;
    Bytes readBuffer_;
    std::unique_ptr<SplicePipe> uploadPipe_;
    // Odd while a batch from the relay is being written to the client.
    std::atomic<std::uint64_t> relayProgress_{0};
    std::atomic<bool> sent_{false};
    bool closed_ = false;
    bool relayEnded_ = false;
};

} // namespace linkvane::relay
