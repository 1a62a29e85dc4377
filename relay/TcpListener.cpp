#include "relay/TcpListener.h"

#include <asio/post.hpp>
#include <algorithm>
#include <future>

#include "relay/Log.h"
#include "relay/NetworkThread.h"
#include "relay/PortHelper.h"
#include "relay/SocketOption.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace linkvane::relay {

using asio::ip::tcp;

TcpListener::TcpListener(std::size_t maxClients, Handlers handlers)
    : maxClients_(maxClients), handlers_(std::move(handlers)), acceptor_(networkContext()), retry_(networkContext())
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
    ec = onNetworkThread([&](std::error_code& result) {
        acceptor_.open(endpoint.protocol(), result);
#ifdef _WIN32
        // There SO_REUSEADDR would let a second program bind the same port; the port is
        // taken alone instead (a port just closed can be bound again without it).
        if (!result)
            acceptor_.set_option(IntSocketOption<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(1), result);
#else
        if (!result)
            acceptor_.set_option(tcp::acceptor::reuse_address(true), result);
#endif
        if (!result)
            acceptor_.bind(endpoint, result);
        if (!result)
            acceptor_.listen(asio::socket_base::max_listen_connections, result);
    });
#ifdef __linux__
    // Port 443 without the privilege to bind it: the helper that has it binds it for us.
    if (ec == asio::error::access_denied && portHelperServes(address, port)) {
        if (const std::optional<int> fd = listenerFromPortHelper(ec)) {
            ec = onNetworkThread([&](std::error_code& result) {
                acceptor_.assign(endpoint.protocol(), *fd, result);
                if (result)
                    ::close(*fd);
            });
        }
    }
#endif
    return ec;
}

// Runs setUp on the network thread, which the acceptor belongs to; then starts accepting,
// or closes the acceptor when setUp failed.
std::error_code TcpListener::onNetworkThread(const std::function<void(std::error_code&)>& setUp)
{
    std::promise<std::error_code> opened;
    auto outcome = opened.get_future();
    asio::post(networkContext(), [&] {
        std::error_code ec;
        setUp(ec);
        tcp::endpoint bound;
        if (!ec)
            bound = acceptor_.local_endpoint(ec);
        if (ec) {
            std::error_code ignored;
            acceptor_.close(ignored);
        } else {
            port_ = bound.port();
            accepting_ = true;
            acceptNext();
        }
        opened.set_value(ec);
    });
    return outcome.get();
}

void TcpListener::acceptNext()
{
    auto client = std::make_shared<LocalClient>();
    acceptor_.async_accept(client->socket(), [this, client](std::error_code ec) {
        if (!accepting_)
            return;
        if (ec && ec != asio::error::connection_aborted)
            return acceptLater();
        retryPause_ = std::chrono::milliseconds(0);
        if (!ec)
            leaveNetworkThread(client->socket(), ec);
        if (!ec) {
            std::lock_guard lock(sessionsLock_);
            reapEndedSessions();
            const auto connected = std::count_if(sessions_.begin(), sessions_.end(),
                                                 [](const Session& s) { return s.client && !s.client->closed(); });
            if (static_cast<std::size_t>(connected) >= maxClients_) {
                std::error_code ignored;
                client->socket().close(ignored);
            } else {
                Session& session = sessions_.emplace_back();
                session.client = client;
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
                    std::error_code ignored;
                    client->socket().close(ignored);
                    sessions_.pop_back();
                }
            }
        }
        acceptNext();
    });
}

void TcpListener::acceptLater()
{
    constexpr std::chrono::milliseconds kFirstPause(10);
    constexpr std::chrono::milliseconds kLongestPause(1000);
    retryPause_ = std::clamp(retryPause_ * 2, kFirstPause, kLongestPause);
    retry_.expires_after(retryPause_);
    retry_.async_wait([this](std::error_code ec) {
        if (!ec && accepting_)
            acceptNext();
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

void TcpListener::stopListening()
{
    std::promise<void> stopped;
    auto done = stopped.get_future();
    asio::post(networkContext(), [&] {
        accepting_ = false;
        retry_.cancel();
        std::error_code ignored;
        acceptor_.close(ignored);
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
