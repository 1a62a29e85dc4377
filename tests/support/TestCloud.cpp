/*
 * Answers one HTTPS request per connection. serve() does the TLS handshake, reads until
 * completeRequestSize() reports a whole request, takes a reply from service_, holds it in pause()
 * and writes it out. The held replies watch stopping_ and openGates_, both guarded by lock_ and
 * announced through ending_.
 */
#include "TestCloud.h"

#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "TestHttpServer.h"
#include "common/MainThread.h"

namespace linkvane::test {

using asio::ip::tcp;

namespace {

// Requests of the service are small; a client that sends more is cut off.
constexpr std::size_t kRequestLimit = 1 << 20;

std::string statusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + (status / 100 == 2 ? " OK" : " Failed") + "\r\n";
}

} // namespace

struct TestCloud::Peer {
    Peer(tcp::socket accepted, asio::ssl::context& tls) : stream(std::move(accepted), tls) {}
    asio::ssl::stream<tcp::socket> stream;
    std::mutex shutdownLock; // the destructor ends a blocked read by shutting the socket down

    void shutdown()
    {
        std::lock_guard guard(shutdownLock);
        std::error_code ignored;
        // Acts on the TCP socket below the TLS layer, so no TLS closing exchange is needed and a
        // blocked read simply fails.
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
};

TestCloud::TestCloud(CloudConfig config, const TlsIdentity& identity, std::uint16_t port)
    : service_(std::move(config)),
      tls_(asio::ssl::context::tls_server),
      server_([this](tcp::socket socket, std::size_t) { return std::make_shared<Peer>(std::move(socket), tls_); },
              [this](const std::shared_ptr<Peer>& peer, std::size_t) { serve(*peer); }, port)
{
    tls_.use_certificate_chain_file(identity.certificate.string());
    tls_.use_private_key_file(identity.key.string(), asio::ssl::context::pem);
}

TestCloud::~TestCloud()
{
    {
        // Set before server_.stop(): a serve() held in pause() waits on ending_, and shutting its
        // socket down would not wake it.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    ending_.notify_all();
    server_.stop();
}

void TestCloud::openGate(const std::string& gate)
{
    {
        std::lock_guard guard(lock_);
        openGates_.insert(gate);
    }
    ending_.notify_all();
}

bool TestCloud::pause(const CloudReply& reply)
{
    std::unique_lock guard(lock_);
    // The predicate looks at stopping_ alone, so a gate opened meanwhile does not shorten the
    // delay. The gate is checked only after the full delay has passed.
    if (ending_.wait_for(guard, reply.delay, [this] { return stopping_; }))
        return true;
    if (!reply.gate.empty())
        ending_.wait(guard, [&] { return stopping_ || openGates_.count(reply.gate) > 0; });
    return stopping_;
}

void TestCloud::serve(Peer& peer)
{
    try {
        peer.stream.handshake(asio::ssl::stream_base::server);
        std::string request;
        char buffer[16384];
        while (completeRequestSize(request) == 0 && request.size() < kRequestLimit)
            request.append(buffer, peer.stream.read_some(asio::buffer(buffer)));
        // The bytes after the announced body (the client's closing line end) are no part of it.
        const std::size_t requestEnd = completeRequestSize(request);
        const std::size_t headEnd = request.find("\r\n\r\n");
        const std::size_t firstBlank = request.find(' ');
        // The path lies between the first two blanks: in "POST /a/b HTTP/1.1" they are at 4 and 9,
        // so 4 characters are taken from 5, giving "/a/b".
        const std::string path = request.substr(firstBlank + 1, request.find(' ', firstBlank + 1) - firstBlank - 1);
        const CloudReply reply = service_.answer(path, request.substr(headEnd + 4, requestEnd - headEnd - 4));
        mainThread().notifyWaiters();
        if (reply.noAnswer) {
            // Left only through the exception that read_some throws once the client has gone or
            // the peer is shut down.
            for (;;)
                peer.stream.read_some(asio::buffer(buffer));
        }
        if (pause(reply))
            return;
        const std::string answer = statusLine(reply.status) + "Content-Type: text/plain\r\nContent-Length: "
            + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        asio::write(peer.stream, asio::buffer(answer));
        std::error_code ignored;
        // Ends the TLS session properly after the answer; an error here no longer matters, as the
        // answer has been written.
        peer.stream.shutdown(ignored);
    } catch (const std::exception&) {
        // The client went away, or the server is ending.
    }
}

} // namespace linkvane::test
