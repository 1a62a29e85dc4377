#include "relay/TcpListener.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <future>
#include <optional>

#include "relay/Ipv6Loopback.h"
#include "relay/Log.h"
#include "relay/NetworkThread.h"
#include "relay/PortHelper.h"
#include "relay/SocketOption.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace linkvane::relay {

using asio::ip::tcp;

namespace {

// Opens, binds and listens: with the port to itself on Windows (SO_REUSEADDR would let a
// second program bind it there; a port just closed can be bound again without it), with
// address reuse elsewhere.
void bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::error_code& ec)
{
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
#ifdef _WIN32
    if (!ec)
        acceptor.set_option(IntSocketOption<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(1), ec);
#else
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
}

// Refuses an accepted client with a reset, whatever it has sent meanwhile.
void refuse(LocalClient& client)
{
    std::error_code ignored;
    client.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    client.socket().close(ignored);
}

} // namespace

TcpListener::TcpListener(Limits limits, Handlers handlers)
    : limits_(limits),
      handlers_(std::move(handlers)),
      ipv4_(networkContext()),
      ipv6_(networkContext()),
      silenceCheck_(networkContext())
{
}

TcpListener::~TcpListener()
{
    closeAll();
}

std::error_code TcpListener::listen(const std::string& address, std::uint16_t port)
{
    std::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address, ec), port);
    if (ec)
        return ec;
    ec = onNetworkThread(ipv4_, [&](std::error_code& result) { bindAndListen(ipv4_.socket, endpoint, result); });
#ifdef __linux__
    // Port 443 without the privilege to bind it: the helper that has it binds it for us.
    if (ec == asio::error::access_denied && portHelperServes(address, port)) {
        if (const std::optional<int> fd = listenerFromPortHelper(ec)) {
            ec = onNetworkThread(ipv4_, [&](std::error_code& result) {
                ipv4_.socket.assign(endpoint.protocol(), *fd, result);
                if (result)
                    ::close(*fd);
            });
        }
    }
#endif
    if (!ec && endpoint.address().is_loopback())
        listenOnIpv6Loopback();
    return ec;
}

void TcpListener::listenOnIpv6Loopback()
{
    const tcp::endpoint endpoint(asio::ip::address_v6::loopback(), port_);
    const std::error_code ec =
        onNetworkThread(ipv6_, [&](std::error_code& result) { bindAndListen(ipv6_.socket, endpoint, result); });
    if (ec)
        noteNoIpv6Loopback(ec);
}

// Runs setUp on the network thread, which the acceptor belongs to; then starts accepting,
// or closes the acceptor when setUp failed. The IPv4 acceptor's port is the listener's.
std::error_code TcpListener::onNetworkThread(Acceptor& acceptor, const std::function<void(std::error_code&)>& setUp)
{
    std::promise<std::error_code> opened;
    auto outcome = opened.get_future();
    asio::post(networkContext(), [&] {
        std::error_code ec;
        setUp(ec);
        tcp::endpoint bound;
        if (!ec)
            bound = acceptor.socket.local_endpoint(ec);
        if (ec) {
            std::error_code ignored;
            acceptor.socket.close(ignored);
        } else {
            if (&acceptor == &ipv4_)
                port_ = bound.port();
            accepting_ = true;
            acceptNext(acceptor);
        }
        opened.set_value(ec);
    });
    return outcome.get();
}

void TcpListener::acceptNext(Acceptor& acceptor)
{
    auto client = std::make_shared<LocalClient>();
    acceptor.socket.async_accept(client->socket(), [this, &acceptor, client](std::error_code ec) {
        if (!accepting_)
            return;
        if (ec && ec != asio::error::connection_aborted)
            return acceptLater(acceptor);
        acceptor.retryPause = std::chrono::milliseconds(0);
        // A KNX tool's telegrams and a browser's requests are small writes that must go at once.
        if (!ec)
            client->socket().set_option(tcp::no_delay(true), ec);
        if (!ec)
            leaveNetworkThread(client->socket(), ec);
        bool served = false;
        if (!ec && !admitted(*client)) {
            std::error_code ignored;
            client->socket().close(ignored);
            ec = asio::error::access_denied;
        }
        if (!ec) {
            std::lock_guard lock(sessionsLock_);
            reapEndedSessions();
            const auto connected = std::count_if(sessions_.begin(), sessions_.end(),
                                                 [](const Session& s) { return s.client && !s.client->closed(); });
            if (static_cast<std::size_t>(connected) >= limits_.maxClients) {
                refuse(*client);
            } else {
                Session& session = sessions_.emplace_back();
                session.client = client;
                session.accepted = std::chrono::steady_clock::now();
                const bool started = session.thread.start([this, &session, client] {
                    try {
                        serve(client);
                    } catch (...) {
                        LogThreadEnd("local client's thread");
                    }
                    // The socket closes as soon as nothing else holds the client.
                    std::lock_guard lock(sessionsLock_);
                    session.client.reset();
                });
                // Without a thread of its own the client would never be served.
                if (!started) {
                    refuse(*client);
                    sessions_.pop_back();
                }
                served = started;
            }
        }
        // Clients accepted later fall silent later: a pending check comes first.
        if (served && !silenceCheckPending_)
            closeSilentClients();
        acceptNext(acceptor);
    });
}

bool TcpListener::admitted(LocalClient& client) const
{
    if (!handlers_.admits)
        return true;
    std::error_code ec;
    const tcp::endpoint local = client.socket().local_endpoint(ec);
    const tcp::endpoint peer = ec ? tcp::endpoint() : client.socket().remote_endpoint(ec);
    return !ec && handlers_.admits(local, peer);
}

void TcpListener::closeSilentClients()
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    {
        std::lock_guard lock(sessionsLock_);
        for (const Session& session : sessions_) {
            if (!session.client || session.client->hasSent() || session.client->closed())
                continue;
            const auto due = session.accepted + limits_.silentClient;
            if (due <= now)
                session.client->close();
            else if (!next || due < *next)
                next = due;
        }
    }
    silenceCheckPending_ = next.has_value();
    if (!next)
        return;
    silenceCheck_.expires_at(*next);
    silenceCheck_.async_wait([this](std::error_code ec) {
        if (!ec && accepting_)
            closeSilentClients();
    });
}

void TcpListener::acceptLater(Acceptor& acceptor)
{
    constexpr std::chrono::milliseconds kFirstPause(10);
    constexpr std::chrono::milliseconds kLongestPause(1000);
    acceptor.retryPause = std::clamp(acceptor.retryPause * 2, kFirstPause, kLongestPause);
    acceptor.retry.expires_after(acceptor.retryPause);
    acceptor.retry.async_wait([this, &acceptor](std::error_code ec) {
        if (!ec && accepting_)
            acceptNext(acceptor);
    });
}

void TcpListener::serve(const std::shared_ptr<LocalClient>& client)
{
    // However the handling ends, the client's connection ends and its disconnect runs.
    struct HandlingEnds {
        const TcpListener& listener;
        const std::shared_ptr<LocalClient>& client;
        ~HandlingEnds()
        {
            client->close();
            listener.handlers_.onDisconnect(client);
        }
    } handlingEnds{*this, client};
    if (!handlers_.onConnect(client))
        return;
    while (handlers_.onExecute(client)) {
    }
}

void TcpListener::reapEndedSessions()
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->thread.ended()) {
            it->thread.join();
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void TcpListener::onNetworkThreadAndWait(const std::function<void()>& step)
{
    std::promise<void> stepped;
    auto done = stepped.get_future();
    asio::post(networkContext(), [&] {
        step();
        stepped.set_value();
    });
    done.wait();
}

void TcpListener::serveFrom(Limits limits, Handlers handlers)
{
    onNetworkThreadAndWait([&] {
        limits_ = limits;
        handlers_ = std::move(handlers);
    });
}

void TcpListener::refuseClients()
{
    // The limits are the network thread's alone: the next accept finds no place.
    onNetworkThreadAndWait([this] { limits_.maxClients = 0; });
}

void TcpListener::stopListening()
{
    std::promise<void> stopped;
    auto done = stopped.get_future();
    asio::post(networkContext(), [&] {
        accepting_ = false;
        silenceCheck_.cancel();
        silenceCheckPending_ = false;
        for (Acceptor* acceptor : {&ipv4_, &ipv6_}) {
            acceptor->retry.cancel();
            std::error_code ignored;
            acceptor->socket.close(ignored);
        }
        // Closing queues the cancelled accept's handler; once this next one runs, that
        // handler has run too and nothing of this listener is left on the network thread.
        asio::post(networkContext(), [&] { stopped.set_value(); });
    });
    done.wait();
}

void TcpListener::closeClients()
{
    std::lock_guard lock(sessionsLock_);
    for (Session& session : sessions_)
        if (session.client)
            session.client->close();
}

void TcpListener::closeAll()
{
    stopListening();
    endClients();
}

void TcpListener::endClients()
{
    closeClients();
    // No thread adds sessions any more; join outside the lock, since a client thread
    // may be handing work to the main thread that joins here.
    std::list<Session> ending;
    {
        std::lock_guard lock(sessionsLock_);
        ending.swap(sessions_);
    }
    for (Session& session : ending)
        session.thread.join();
}

} // namespace linkvane::relay
