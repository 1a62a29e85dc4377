#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/ServedThread.h"
#include "relay/LocalClient.h"

namespace linkvane::relay {

// A TCP listener with one thread per accepted local client. Each client thread runs
// onConnect, then onExecute over and over (it waits for the client's bytes itself) while
// each returns true, then onDisconnect once the client's handling has ended: a handler
// returned false (it is not served, or no more), or an exception escaped one (traced).
// A client beyond the limit is reset at once; one that has sent nothing within the
// silence limit is closed, so that its place is free again. One that is not admitted is
// closed at once and takes no place.
class TcpListener {
public:
    using ClientHandler = std::function<void(const std::shared_ptr<LocalClient>&)>;
    // Whether the client is (still) served.
    using ServeHandler = std::function<bool(const std::shared_ptr<LocalClient>&)>;

    // Whether the client connected from peer to local may be served at all, on the
    // network thread, before it takes a place; it must answer at once.
    using AdmitHandler = std::function<bool(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& peer)>;

    struct Handlers {
        ServeHandler onConnect;
        ServeHandler onExecute;
        ClientHandler onDisconnect;
        // Empty: every client is.
        AdmitHandler admits;
    };

    struct Limits {
        std::size_t maxClients = 0;
        std::chrono::milliseconds silentClient{0};
    };

    TcpListener(Limits limits, Handlers handlers);
    ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds (with address reuse) and starts accepting; returns the error when it cannot.
    // Where 127.0.0.1:443 needs a privilege, linkvane-port-helper binds it (Linux). On
    // 127.0.0.1 it listens on [::1] with the same port too, where the machine allows: a
    // ::1 that cannot be bound (IPv6 turned off, say) is no failure, only noted once.
    [[nodiscard]] std::error_code listen(const std::string& address, std::uint16_t port);
    // A listener made to serve nobody (a held port's) serves its next clients with these
    // limits and handlers: its listening sockets become theirs, and the port is never free
    // between. Once, while it has no client.
    void serveFrom(Limits limits, Handlers handlers);
    // Every client accepted from now on is refused at once; accepted clients stay
    // connected, and it listens on.
    void refuseClients();
    // No new clients from now on; accepted clients stay connected.
    void stopListening();
    // Closes every accepted client without waiting for its thread.
    void closeClients();
    // Closes every accepted client and waits for all client threads; listens on.
    void endClients();
    // Stops listening, closes every client and waits for all client threads.
    void closeAll();

    std::uint16_t port() const { return port_; }

private:
    struct Session {
        std::shared_ptr<LocalClient> client;
        std::chrono::steady_clock::time_point accepted;
        ServedThread thread;
    };

    // One listening socket, on 127.0.0.1 or on ::1 beside it.
    struct Acceptor {
        explicit Acceptor(asio::io_context& context) : socket(context), retry(context) {}
        asio::ip::tcp::acceptor socket;
        asio::steady_timer retry;
        std::chrono::milliseconds retryPause{0};
    };

    std::error_code onNetworkThread(Acceptor& acceptor, const std::function<void(std::error_code&)>& setUp);
    // Runs step on the network thread, which the listener's state belongs to, and waits for it.
    static void onNetworkThreadAndWait(const std::function<void()>& step);
    void listenOnIpv6Loopback();
    void acceptNext(Acceptor& acceptor);
    // An accept that failed (no descriptor free, say) is tried again after a pause that
    // grows while it keeps failing, rather than at once.
    void acceptLater(Acceptor& acceptor);
    bool admitted(LocalClient& client) const;
    void serve(const std::shared_ptr<LocalClient>& client);
    void reapEndedSessions();
    // Network thread: closes the clients that have been silent too long, and waits for
    // the next one that may be (no wait while every client has sent).
    void closeSilentClients();

    // Read on the network thread, and the handlers on client threads too: serveFrom writes
    // them on the network thread while no client thread runs.
    Limits limits_;
    Handlers handlers_;
    Acceptor ipv4_;
    Acceptor ipv6_;
    asio::steady_timer silenceCheck_;
    bool silenceCheckPending_ = false;
    std::uint16_t port_ = 0;
    std::mutex sessionsLock_;
    std::list<Session> sessions_;
    bool accepting_ = false;
};

} // namespace linkvane::relay
