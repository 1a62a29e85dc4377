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
class TcpListener {
public:
    using ClientHandler = std::function<void(const std::shared_ptr<LocalClient>&)>;
    // Whether the client is (still) served.
    using ServeHandler = std::function<bool(const std::shared_ptr<LocalClient>&)>;

    struct Handlers {
        ServeHandler onConnect;
        ServeHandler onExecute;
        ClientHandler onDisconnect;
    };

    TcpListener(std::size_t maxClients, Handlers handlers);
    ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds (with address reuse) and starts accepting; returns the error when it cannot.
    // Where 127.0.0.1:443 needs a privilege, linkvane-port-helper binds it (Linux).
    [[nodiscard]] std::error_code listen(const std::string& address, std::uint16_t port);
    // No new clients from now on; accepted clients stay connected.
    void stopListening();
    // Closes every accepted client without waiting for its thread.
    void closeClients();
    // Stops listening, closes every client and waits for all client threads.
    void closeAll();

    std::uint16_t port() const { return port_; }

private:
    struct Session {
        std::shared_ptr<LocalClient> client;
        ServedThread thread;
    };

    std::error_code onNetworkThread(const std::function<void(std::error_code&)>& setUp);
    void acceptNext();
    // An accept that failed (no descriptor free, say) is tried again after a pause that
    // grows while it keeps failing, rather than at once.
    void acceptLater();
    void serve(const std::shared_ptr<LocalClient>& client);
    void reapEndedSessions();

    const std::size_t maxClients_;
    const Handlers handlers_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::chrono::milliseconds retryPause_{0};
    std::uint16_t port_ = 0;
    std::mutex sessionsLock_;
    std::list<Session> sessions_;
    bool accepting_ = false;
};

} // namespace linkvane::relay
