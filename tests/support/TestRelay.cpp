/*
 * Plays a relay that follows a script. Each connection gets a record from welcome(), then serve()
 * reads the opening, sends the answer and goes on as script_.then says: echo, send a stream, stall
 * or collect. Other threads may write to or end the same connection through send() and close(), so
 * those actions take the Peer's writeLock. Results reach connections_ through update() under
 * lock_, apart from the socket's lock. A UdpForwarder adds one more thread when payloads are
 * passed on to a UDP port.
 */
#include "TestRelay.h"

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <condition_variable>
#include <functional>

#include "StreamJoin.h"
#include "common/MainThread.h"

namespace linkvane::test {

using asio::ip::tcp;

namespace {

// Takes every complete frame off the front of a byte stream.
std::vector<std::string> takeFrames(std::string& stream)
{
    std::vector<std::string> payloads;
    while (stream.size() >= 4) {
        // The length is in bytes 2 and 3, high byte first; the casts keep a char above 127 from
        // turning negative. AA 40 00 03 "abc" AA gives length 3: 7 bytes are taken off and the
        // last AA stays for the next call. The first two bytes are not checked.
        const std::size_t length = (static_cast<std::uint8_t>(stream[2]) << 8) | static_cast<std::uint8_t>(stream[3]);
        if (stream.size() < 4 + length)
            break;
        payloads.push_back(stream.substr(4, length));
        stream.erase(0, 4 + length);
    }
    return payloads;
}

// Sends payloads as UDP datagrams to a port on 127.0.0.1 and hands back every reply.
class UdpForwarder {
public:
    // Binding to port 0 gives the forwarder a port of its own, to which the target's replies come
    // back.
    UdpForwarder(std::uint16_t port, std::function<void(const std::string&)> onReply)
        : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          target_(asio::ip::make_address_v4("127.0.0.1"), port),
          onReply_(std::move(onReply))
    {
        // Queued before the thread starts, so that run() finds work and does not return at once.
        receiveNext();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~UdpForwarder()
    {
        // Runs after the sends posted before it. Closing ends the pending receive, whose handler
        // starts no other, and the thread can be joined.
        asio::post(io_, [this] { socket_.close(); });
        thread_.join();
    }
    void send(const std::string& payload)
    {
        // Copies payload, because the caller may have dropped it by the time the handler runs.
        asio::post(io_, [this, payload] {
            std::error_code ignored;
            socket_.send_to(asio::buffer(payload), target_, 0, ignored);
        });
    }

private:
    void receiveNext()
    {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](std::error_code ec, std::size_t n) {
            // Closed: on Windows the receive may end with an error other than "aborted".
            if (ec == asio::error::operation_aborted || !socket_.is_open())
                return;
            if (!ec) {
                // onReply_ writes to the relay's connection and throws once that is gone. An
                // exception leaving the handler would escape run() and end the whole process.
                try {
                    onReply_(std::string(buffer_, n));
                } catch (const std::exception&) {
                }
            }
            // Also reached after an ordinary receive error, so one failed receive does not stop
            // later replies.
            receiveNext();
        });
    }

    asio::io_context io_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint target_;
    asio::ip::udp::endpoint from_;
    std::function<void(const std::string&)> onReply_;
    char buffer_[65536];
    std::thread thread_;
};

AcceptLimit acceptLimitOf(RelayScript::Later later)
{
    // Only Dropped and Refused are left to the listener, with a limit of 1. Closed still accepts
    // every connection, and serve() ends those after the first once their opening is read.
    switch (later) {
    case RelayScript::Later::Served:
    case RelayScript::Later::Closed:
        return {};
    case RelayScript::Later::Dropped:
        return {1, AcceptLimit::Then::LeaveUnanswered};
    case RelayScript::Later::Refused:
        return {1, AcceptLimit::Then::Refuse};
    }
    return {};
}

} // namespace

// One connection's socket, shared by the thread in serve() and callers of send() and close().
struct TestRelay::Peer {
    explicit Peer(tcp::socket accepted) : socket(std::move(accepted)) {}
    tcp::socket socket;
    std::mutex writeLock; // guards writes, shutdown, close and ended; reads happen on the peer's thread
    // False once close() or reset() has closed the socket. shutdown() leaves it true, so open and
    // ended can both be true.
    bool open = true;
    // The relay has ended this connection from its side (shut down or closed it).
    bool ended = false;
    std::condition_variable endedChanged;

    void shutdown()
    {
        std::lock_guard guard(writeLock);
        if (open) {
            std::error_code ignored;
            // Wakes a read blocked in serve() but keeps the socket open, so the reading thread
            // never works on a closed one.
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        }
        markEnded();
    }
    // Closes with a reset, as a relay that crashes or a middlebox that drops the
    // connection does.
    void reset()
    {
        std::lock_guard guard(writeLock);
        std::error_code ignored;
        if (open)
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
        open = false;
        socket.close(ignored);
        markEnded();
    }
    void close()
    {
        std::lock_guard guard(writeLock);
        open = false;
        std::error_code ignored;
        // Bytes left unread would turn the close into a reset, which throws away what is
        // still unsent: a relay that closes after its reply has taken what it was sent.
        socket.non_blocking(true, ignored);
        std::array<char, 4096> unread;
        // Reading without blocking ends with an error in each case: nothing left, end of stream or
        // a failure.
        while (!ignored)
            socket.read_some(asio::buffer(unread), ignored);
        socket.close(ignored);
        markEnded();
    }
    // A wait on the socket itself would not do: on Windows shutting a socket down or
    // closing it does not wake a thread waiting on it.
    void waitUntilEnded()
    {
        std::unique_lock lock(writeLock);
        // The predicate catches an end marked before the wait began, whose notification would
        // otherwise be missed.
        endedChanged.wait(lock, [&] { return ended; });
    }

private:
    void markEnded()
    {
        // The caller must hold writeLock.
        ended = true;
        endedChanged.notify_all();
    }
};

TestRelay::TestRelay(RelayScript script, std::uint16_t port, const char* address)
    : script_(std::move(script)),
      server_([this](tcp::socket socket, std::size_t) { return welcome(std::move(socket)); },
              [this](const std::shared_ptr<Peer>& peer, std::size_t index) {
                  // However serve() ends, the socket is then closed on this same thread.
                  serve(peer, index);
                  peer->close();
              },
              port, acceptLimitOf(script_.later), address)
{
}

TestRelay::~TestRelay() = default;

std::shared_ptr<TestRelay::Peer> TestRelay::welcome(tcp::socket socket)
{
    {
        std::lock_guard guard(lock_);
        connections_.emplace_back();
    }
    return std::make_shared<Peer>(std::move(socket));
}

void TestRelay::update(std::size_t index, const std::function<void(Connection&)>& change)
{
    {
        std::lock_guard guard(lock_);
        // Runs with lock_ held, so change must be short and must not call an accessor that takes
        // lock_.
        change(connections_[index]);
    }
    if (script_.notifyMainThread)
        mainThread().notifyWaiters();
}

void TestRelay::serve(const std::shared_ptr<Peer>& peer, std::size_t index)
{
    tcp::socket& socket = peer->socket;
    auto write = [&](const std::string& bytes) {
        std::lock_guard guard(peer->writeLock);
        // Throws when the connection fails; within serve() that leads to the catch block, which
        // marks the record as ended.
        asio::write(socket, asio::buffer(bytes));
    };
    auto writeFrame = [&](const std::string& payload) {
        const std::string frame = frameOf(payload);
        if (!script_.splitFrames)
            return write(frame);
        // Header and payload go out 2 ms apart, so that the receiver is likely to meet a frame in
        // two reads.
        write(frame.substr(0, 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        write(frame.substr(4));
    };
    auto endConnection = [&] {
        peer->shutdown();
        update(index, [](Connection& c) { c.ended = true; });
    };
    try {
        // Reads exactly this many bytes: 16 for a token of 10 characters. Anything the client sent
        // beyond them stays in the socket for the reads below.
        std::string opening(6 + script_.token.size(), '\0');
        asio::read(socket, asio::buffer(opening));
        // Without this, TCP could hold a small second write back until the first is acknowledged,
        // which would upset the scripted timing.
        if (script_.splitFrames || script_.noDelay)
            socket.set_option(tcp::no_delay(true));
        update(index, [&](Connection& c) { c.opening = opening; });
        // closeBeforeAnswerFrom counts connections from 0, and 0 turns it off: with 2, connections
        // 0 and 1 go on and later ones end here.
        if (script_.closeBeforeAnswer || (script_.closeBeforeAnswerFrom != 0 && index >= script_.closeBeforeAnswerFrom)
            || (index > 0 && script_.later == RelayScript::Later::Closed))
            return endConnection();

        std::vector<char> buffer(1 << 18);
        std::string unframed;
        std::vector<std::string> payloads;
        // Stores one read. Afterwards payloads holds just the frames which that read completed,
        // for the caller to pass on; a partial frame waits in unframed, even across the answer.
        auto record = [&](std::size_t n, bool answered) {
            payloads.clear();
            if (script_.frames) {
                unframed.append(buffer.data(), n);
                payloads = takeFrames(unframed);
            }
            update(index, [&](Connection& c) {
                std::string& into = answered ? c.received : c.beforeAnswer;
                // With a limit of 100 and 90 bytes stored, a read of 30 adds only 10, while
                // receivedCount still grows by 30.
                const std::size_t room = script_.recordLimit > into.size() ? script_.recordLimit - into.size() : 0;
                into.append(buffer.data(), std::min(n, room));
                if (answered)
                    c.receivedCount += n;
                c.datagrams.insert(c.datagrams.end(), payloads.begin(), payloads.end());
            });
        };
        // The callback runs on the forwarder's thread and uses writeFrame by reference. That works
        // because leaving the try block joins the thread while writeFrame still exists.
        std::unique_ptr<UdpForwarder> forwarder;
        if (script_.forwardUdpPort != 0)
            forwarder = std::make_unique<UdpForwarder>(script_.forwardUdpPort,
                                                       [&](const std::string& reply) { writeFrame(reply); });
        if (script_.answer) {
            std::this_thread::sleep_for(script_.answerDelay);
            std::string early;
            std::vector<std::string> earlyPayloads;
            // Takes what is already waiting and blocks until answerAfterBytes have come. If that
            // is 0 and nothing is waiting, it reads nothing.
            while (socket.available() > 0 || early.size() < script_.answerAfterBytes) {
                const std::size_t n = socket.read_some(asio::buffer(buffer));
                record(n, false);
                early.append(buffer.data(), n);
                earlyPayloads.insert(earlyPayloads.end(), payloads.begin(), payloads.end());
            }

            // From 1 until 3 refuses connections 1 and 2. An end of 0 means no end, and a start of
            // 0 refuses none.
            const std::string answerText = script_.refuseFrom != 0 && index >= script_.refuseFrom
                    && (script_.refuseUntil == 0 || index < script_.refuseUntil)
                ? "V1CCR403"
                : script_.answerText;
            std::vector<std::size_t> pieces = script_.answerPieces;
            if (pieces.empty())
                pieces.push_back(answerText.size());
            std::size_t sent = 0;
            for (std::size_t p = 0; p < pieces.size(); ++p) {
                if (p > 0)
                    std::this_thread::sleep_for(script_.pieceDelay);
                // Sizes {2, 6} split "V1CCR403" into "V1" and "CCR403". Text beyond the sum of the
                // sizes is not sent.
                std::string piece = answerText.substr(sent, pieces[p]);
                sent += piece.size();
                if (p + 1 == pieces.size())
                    piece += script_.dataWithAnswer;
                write(piece);
            }
            update(index, [](Connection& c) { c.answered = true; });
            if (script_.closeAfterAnswer)
                return endConnection();
            if (script_.resetAfterAnswer) {
                peer->reset();
                return update(index, [](Connection& c) { c.ended = true; });
            }
            if (script_.forwardTcpPort != 0) {
                // early is handed over because those bytes have already been taken off the socket.
                joinToLoopbackServer(socket, script_.forwardTcpPort, early);
                return endConnection();
            }
            // What came before the answer is echoed once the tunnel is open.
            if (script_.then == RelayScript::Then::Echo) {
                // With frames on, only whole payloads are echoed, in new frames; a partial one is
                // echoed when its rest arrives in the loop below.
                if (!script_.frames && !early.empty())
                    write(early);
                for (const auto& payload : earlyPayloads)
                    writeFrame(payload);
            }
            if (forwarder)
                for (const auto& payload : earlyPayloads)
                    forwarder->send(payload);
            if (script_.then == RelayScript::Then::Source) {
                const std::string chunk(1 << 18, 'x');
                // Sends pieces of at most 262144 bytes: 600000 becomes two full ones and one of
                // 75712. The lock is taken anew for each, which lets other writers in between.
                for (std::uint64_t left = script_.sourceBytes; left > 0;) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
                    std::lock_guard guard(peer->writeLock);
                    asio::write(socket, asio::buffer(chunk.data(), n));
                    left -= n;
                }
            }
        }
        // Nothing is read from here on, so a client that keeps sending fills the buffers and is
        // held up.
        if (script_.answer && script_.then == RelayScript::Then::Stall) {
            // Only the relay's own end (its destructor or close()) ends the wait.
            peer->waitUntilEnded();
            return endConnection();
        }
        std::string collected;
        for (;;) {
            // Takes an error code because the end of the stream is an expected event for
            // EchoAtEnd; other errors are thrown to the catch block.
            std::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::eof && script_.then == RelayScript::Then::EchoAtEnd) {
                write(collected);
                return endConnection();
            }
            if (ec)
                throw std::system_error(ec);
            if (script_.then == RelayScript::Then::EchoAtEnd)
                collected.append(buffer.data(), n);
            // When the script gives no answer, all bytes count as beforeAnswer and receivedCount
            // stays 0.
            record(n, script_.answer);
            if (forwarder)
                for (const auto& payload : payloads)
                    forwarder->send(payload);
            if (script_.answer && script_.then == RelayScript::Then::Echo) {
                if (!script_.frames) {
                    std::lock_guard guard(peer->writeLock);
                    asio::write(socket, asio::buffer(buffer.data(), n));
                }
                for (const auto& payload : payloads)
                    writeFrame(payload);
            }
        }
    } catch (const std::exception&) {
        // The usual way out when the client closes. Only the record is marked here; the Peer is
        // marked by the close() that follows serve().
        update(index, [](Connection& c) { c.ended = true; });
    }
}

void TestRelay::sendFrames(std::size_t i, const std::vector<std::string>& payloads)
{
    std::string bytes;
    for (const auto& payload : payloads)
        bytes += frameOf(payload);
    // Joined into a single write, so nothing else written to the connection can come between these
    // frames.
    send(i, bytes);
}

std::string frameOf(const std::string& payload)
{
    // The length goes high byte first: 300 becomes 01 2C. Two bytes hold at most 65535, so a
    // payload must not be longer.
    std::string frame{'\xAA', '\x40', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
    return frame + payload;
}

std::size_t TestRelay::connectionCount() const
{
    std::lock_guard guard(lock_);
    return connections_.size();
}

TestRelay::Connection TestRelay::connection(std::size_t i) const
{
    std::lock_guard guard(lock_);
    // An index not yet reached gives an empty record, so callers can poll before the connection
    // exists.
    return i < connections_.size() ? connections_[i] : Connection{};
}

std::uint64_t TestRelay::totalReceived() const
{
    std::lock_guard guard(lock_);
    std::uint64_t total = 0;
    for (const auto& c : connections_)
        total += c.receivedCount;
    return total;
}

void TestRelay::send(std::size_t i, const std::string& bytes)
{
    const std::shared_ptr<Peer> peer = server_.peer(i);
    if (!peer)
        return;
    std::lock_guard guard(peer->writeLock);
    // Checked under the lock, since serve()'s thread may close the socket at any time. A failed
    // write throws to the caller.
    if (peer->open)
        asio::write(peer->socket, asio::buffer(bytes));
}

void TestRelay::close(std::size_t i)
{
    if (const std::shared_ptr<Peer> peer = server_.peer(i))
        peer->shutdown();
}

void TestRelay::stopAccepting()
{
    server_.stopAccepting();
}

// Holds a listening port that never accepts, so that later connection attempts get no reply.
UnansweredPort::UnansweredPort() : acceptor_(io_)
{
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen(0);
    // Port 0 was asked for, so the real number is known only after binding.
    port_ = acceptor_.local_endpoint().port();
    // Fill the accept queue; once it is full the kernel drops further connection requests.
    const tcp::endpoint target(endpoint.address(), port_);
    // The connects start at once and are never waited for: io_ is not run.
    fillers_.reserve(4);
    for (int i = 0; i < 4; ++i) {
        // The reserved space keeps the vector from moving sockets whose connects are still
        // pending.
        fillers_.emplace_back(io_);
        fillers_.back().async_connect(target, [](std::error_code) {});
    }
}

} // namespace linkvane::test
