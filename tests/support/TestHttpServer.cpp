/*
 * Plays scripted HTTP exchanges, plain or over TLS. For each connection welcome() adds a record
 * and builds the Peer; serve() then reads a whole request, writes the exchange's answer and goes
 * on reading until the connection ends. Each chunk read passes through record() into connections_,
 * under lock_, and wakes the main thread, where waitRequest() and requestOf() look at copies of
 * those records.
 */
#include "TestHttpServer.h"

#include <algorithm>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <cctype>

#include "Waiting.h"
#include "common/MainThread.h"

namespace linkvane::test {

using asio::ip::tcp;

namespace {

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::size_t completeRequestSize(const std::string& bytes)
{
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return 0;
    const std::string head = lower(bytes.substr(0, headEnd + 2));
    std::size_t length = 0;
    // The line end in the search keeps a name such as "X-Content-Length:" from matching. It counts
    // towards the 17 characters skipped; stoul then passes over blanks, stops at the line's end
    // and throws when there is no number.
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 17));
    // A blank line found at 50 and a Content-Length of 10 give 50 + 4 + 10 = 64; fewer bytes than
    // that count as incomplete.
    const std::size_t total = headEnd + 4 + length;
    return bytes.size() >= total ? total : 0;
}

struct TestHttpServer::Peer {
    Peer(tcp::socket accepted, asio::ssl::context* tls) : socket(std::move(accepted))
    {
        if (tls)
            stream.emplace(socket, *tls);
    }
    // Declared before stream, which holds a reference to it and so must be destroyed first.
    tcp::socket socket;
    std::optional<asio::ssl::stream<tcp::socket&>> stream;
    std::mutex shutdownLock; // the destructor ends a blocked read by shutting the socket down

    // Runs fn on the TLS stream or on the bare socket. fn has to accept both types and return the
    // same type for each.
    template <class Fn> auto onStream(Fn&& fn) { return stream ? fn(*stream) : fn(socket); }
    void shutdown()
    {
        std::lock_guard guard(shutdownLock);
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
};

TestHttpServer::TestHttpServer(std::vector<HttpExchange> exchanges, std::optional<TlsIdentity> tls)
    : exchanges_(std::move(exchanges)),
      tls_(tls ? std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server) : nullptr),
      server_([this](tcp::socket socket, std::size_t) { return welcome(std::move(socket)); },
              [this](const std::shared_ptr<Peer>& peer, std::size_t index) { serve(*peer, index); })
{
    if (tls) {
        // The test server serves whatever certificate a test gives it, weak ones included:
        // refusing them is the client's part.
        SSL_CTX_set_security_level(tls_->native_handle(), 0);
        tls_->use_certificate_chain_file(tls->certificate.string());
        tls_->use_private_key_file(tls->key.string(), asio::ssl::context::pem);
    }
}

TestHttpServer::~TestHttpServer() = default;

std::shared_ptr<TestHttpServer::Peer> TestHttpServer::welcome(tcp::socket socket)
{
    {
        // record() finds its entry by the connection's index, so the entry must exist before
        // serve() starts.
        std::lock_guard guard(lock_);
        connections_.emplace_back();
    }
    return std::make_shared<Peer>(std::move(socket), tls_.get());
}

void TestHttpServer::record(std::size_t index, const char* bytes, std::size_t count, bool ended)
{
    {
        std::lock_guard guard(lock_);
        connections_[index].received.append(bytes, count);
        connections_[index].ended = connections_[index].ended || ended;
    }
    // Called after lock_ is released, since a woken waiter takes that lock to look at the records.
    mainThread().notifyWaiters();
}

void TestHttpServer::serve(Peer& peer, std::size_t index)
{
    // With two exchanges, indexes 0, 1 and 5 use exchanges 0, 1 and 1. The list must not be empty,
    // as size() - 1 would wrap round.
    const HttpExchange& exchange = exchanges_[std::min(index, exchanges_.size() - 1)];
    std::string request;
    char buffer[16384];
    const auto readSome = [&] {
        const std::size_t n = peer.onStream([&](auto& s) { return s.read_some(asio::buffer(buffer)); });
        request.append(buffer, n);
        record(index, buffer, n, false);
    };
    try {
        if (peer.stream) {
            std::this_thread::sleep_for(exchange.handshakeDelay);
            peer.stream->handshake(asio::ssl::stream_base::server);
        }
        while (completeRequestSize(request) == 0)
            readSome();
        std::string answer = exchange.answer;
        // Replaces the first "$PORT" only.
        if (const std::size_t at = answer.find("$PORT"); at != std::string::npos)
            answer.replace(at, 5, std::to_string(server_.port()));
        if (exchange.byteInterval.count() > 0) {
            for (const char byte : answer) {
                peer.onStream([&](auto& s) { return asio::write(s, asio::buffer(&byte, 1)); });
                std::this_thread::sleep_for(exchange.byteInterval);
            }
        } else {
            peer.onStream([&](auto& s) { return asio::write(s, asio::buffer(answer)); });
        }
        if (exchange.closeAfterAnswer) {
            std::lock_guard guard(peer.shutdownLock);
            // Ends the sending side alone: the client sees the end of the answer, while the loop
            // below still records what it sends.
            peer.socket.shutdown(tcp::socket::shutdown_send);
        }
        for (;;)
            readSome();
    } catch (const std::exception&) {
        // The client closed, or the connection failed: the recording is complete.
    }
    // Reached through the catch block, because the read loop ends only when read_some throws, at
    // the end of the stream too.
    record(index, nullptr, 0, true);
}

std::size_t TestHttpServer::connectionCount() const
{
    std::lock_guard guard(lock_);
    return connections_.size();
}

TestHttpServer::Connection TestHttpServer::connection(std::size_t i) const
{
    std::lock_guard guard(lock_);
    return connections_.at(i);
}

bool TestHttpServer::waitRequest(std::size_t i) const
{
    // The count is checked first because connection() throws for an index that does not exist yet.
    return eventually([&] { return connectionCount() > i && completeRequestSize(connection(i).received) > 0; });
}

std::string TestHttpServer::requestOf(std::size_t i) const
{
    // The result is not checked: when the wait times out, whatever has arrived so far is returned,
    // or an empty string if there was no connection.
    eventually([&] { return connectionCount() > i && connection(i).ended; });
    return connectionCount() > i ? connection(i).received : std::string();
}

} // namespace linkvane::test
