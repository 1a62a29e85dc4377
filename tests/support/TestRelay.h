#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace linkvane::test {

// What the test relay does on every connection it accepts.
struct RelayScript {
    enum class Then {
        Hold,      // keep reading and recording
        Echo,      // send every byte back
        Source,    // send sourceBytes bytes, then keep reading
        Stall,     // after the answer, read nothing more until the relay ends
        EchoAtEnd, // after the answer, read to the end of the stream, send it all back, close
    };
    std::string token;  // the opening is "V1CCT1" and token.size() more bytes
    bool answer = true; // false: never answer, only read
    std::chrono::milliseconds answerDelay{0};
    std::string answerText = "V1CCR200";
    std::size_t refuseFrom = 0;            // connections from this index on are refused (0: none)
    std::size_t refuseUntil = 0;           // and up to this one, not included (0: no end)
    std::size_t closeBeforeAnswerFrom = 0; // connections from this index on are closed unanswered (0: none)
    std::vector<std::size_t> answerPieces; // sizes of the pieces the answer is sent in
    std::chrono::milliseconds pieceDelay{30};
    std::string dataWithAnswer; // sent in the same write as the answer's last piece
    bool closeBeforeAnswer = false;
    bool closeAfterAnswer = false;
    bool resetAfterAnswer = false; // the answer, then a reset (no FIN)
    Then then = Then::Hold;
    std::uint64_t sourceBytes = 0;
    std::size_t recordLimit = 16u << 20; // bytes beyond this are counted, not kept
    // Datagram tunnels: decode the bytes after the opening as datagram frames; Echo then
    // sends every frame back as it came, and a forward port (on 127.0.0.1) gets every
    // payload as a UDP datagram, whose replies come back framed.
    bool frames = false;
    std::uint16_t forwardUdpPort = 0;
    // Frames sent back are written as the header, then the payload, a moment apart.
    bool splitFrames = false;
    // Each write goes at once (no Nagle delay), as a relay that forwards small interactive
    // writes does.
    bool noDelay = false;
    // Hold the answer until this many bytes have followed the opening.
    std::size_t answerAfterBytes = 0;
    // Stream tunnels: once answered, join the connection to a TCP server on 127.0.0.1
    // (a simulated gateway's web interface) instead of following `then`.
    std::uint16_t forwardTcpPort = 0;
    // What connections after the first meet (a datagram tunnel's later senders' legs):
    // served as scripted, their connects left unanswered (dropped), refused, or each
    // connection closed once its opening has come.
    enum class Later { Served, Dropped, Refused, Closed };
    Later later = Later::Served;
    // Whether every change wakes the main thread's waiters (tests wait on them;
    // benchmarks keep the main thread free for the tunnel).
    bool notifyMainThread = true;
};

// A relay server on 127.0.0.1 (ephemeral port) that speaks the relay protocol by a
// script and records what every connection brought.
class TestRelay {
public:
    struct Connection {
        std::string opening;
        std::string beforeAnswer; // bytes after the opening, before the answer was sent
        std::string received;     // bytes after the answer (up to recordLimit)
        std::uint64_t receivedCount = 0;
        bool answered = false;
        bool ended = false;                 // the peer closed, or the connection failed
        std::vector<std::string> datagrams; // decoded frames, before and after the answer
    };

    // On 127.0.0.1, or on the loopback address given ("::1").
    explicit TestRelay(RelayScript script, std::uint16_t port = 0, const char* address = "127.0.0.1");
    ~TestRelay();

    std::uint16_t port() const { return server_.port(); }

    std::size_t connectionCount() const;
    Connection connection(std::size_t i) const;
    std::uint64_t totalReceived() const;

    // Sends bytes on connection i / closes connection i from the relay side.
    void send(std::size_t i, const std::string& bytes);
    // Sends one frame per payload, all of them in one write.
    void sendFrames(std::size_t i, const std::vector<std::string>& payloads);
    void close(std::size_t i);
    // Accepts no more connections, so that a connect to its port is refused; the
    // connections it has go on.
    void stopAccepting();

private:
    struct Peer;
    std::shared_ptr<Peer> welcome(asio::ip::tcp::socket socket);
    void serve(const std::shared_ptr<Peer>& peer, std::size_t index);
    void update(std::size_t index, const std::function<void(Connection&)>& change);

    const RelayScript script_;
    mutable std::mutex lock_;
    std::vector<Connection> connections_;
    LoopbackServer<Peer> server_;
};

// The datagram frame of one payload, as the relay protocol carries it.
std::string frameOf(const std::string& payload);

// A listening port whose accept queue is full, so that a connect to it neither
// succeeds nor is refused.
class UnansweredPort {
public:
    UnansweredPort();
    std::uint16_t port() const { return port_; }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::vector<asio::ip::tcp::socket> fillers_;
    std::uint16_t port_ = 0;
};

} // namespace linkvane::test
