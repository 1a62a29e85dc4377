#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/MainThread.h"

namespace linkvane::test {

// How many connections a server accepts (0: no limit), and what later connects meet: a
// refusal (its listener closed), or no answer at all (its accept queue kept full, so that
// the kernel drops them).
struct AcceptLimit {
    enum class Then { Refuse, LeaveUnanswered };
    std::size_t connections = 0;
    Then then = Then::Refuse;
};

// A scripted server on 127.0.0.1 (or the loopback address given; an ephemeral port, or
// the one given): every accepted
// connection becomes a Peer, whose script runs on a thread of its own. Peer::shutdown()
// must end whatever the script waits on; stop() (and the destructor) uses it.
// A server holds this last among its members: it starts accepting as soon as it is made,
// and goes, waiting for every script, before what the scripts use.
template <class Peer> class LoopbackServer {
public:
    // Makes the peer of connection `index` (counting from 0), on the accepting thread.
    using Welcome = std::function<std::shared_ptr<Peer>(asio::ip::tcp::socket socket, std::size_t index)>;
    using Script = std::function<void(const std::shared_ptr<Peer>& peer, std::size_t index)>;

    LoopbackServer(Welcome welcome, Script script, std::uint16_t port = 0, AcceptLimit limit = {},
                   const char* address = "127.0.0.1")
        : welcome_(std::move(welcome)), script_(std::move(script)), limit_(limit), acceptor_(io_)
    {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        // The shortest queue, so that a few connects of its own fill it.
        const bool unanswered = limit.connections != 0 && limit.then == AcceptLimit::Then::LeaveUnanswered;
        acceptor_.listen(unanswered ? 0 : asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        acceptNext();
        acceptingThread_ = std::thread([this] { io_.run(); });
    }
    ~LoopbackServer() { stop(); }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The peer of connection i while its script runs, null once it has ended; throws for
    // a connection that never came.
    std::shared_ptr<Peer> peer(std::size_t i) const
    {
        std::lock_guard guard(lock_);
        return slots_.at(i).peer;
    }

    // Accepts no more connections (a connect is refused); the peers go on. Safe to repeat.
    void stopAccepting()
    {
        if (acceptingThread_.joinable()) {
            asio::post(io_, [this] {
                acceptor_.close();
                fillers_.clear();
            });
            acceptingThread_.join();
        }
    }

    // Accepts no more connections, shuts every peer down and waits for every script;
    // safe to repeat.
    void stop()
    {
        stopAccepting();
        {
            std::lock_guard guard(lock_);
            for (const Slot& slot : slots_)
                if (slot.peer)
                    slot.peer->shutdown();
        }
        // Nothing adds a slot any more: the accepting thread has ended.
        for (Slot& slot : slots_)
            if (slot.thread.joinable())
                slot.thread.join();
    }

private:
    struct Slot {
        std::shared_ptr<Peer> peer;
        std::thread thread;
        std::atomic<bool> ended{false};
    };

    void acceptNext()
    {
        acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (ec)
                return;
            if (accept(std::move(socket)))
                acceptNext();
            else
                acceptNoMore();
        });
    }

    void acceptNoMore()
    {
        if (limit_.then == AcceptLimit::Then::Refuse)
            return acceptor_.close();
        // Once the queue is full the kernel drops further connection requests.
        const asio::ip::tcp::endpoint self(asio::ip::make_address_v4("127.0.0.1"), port_);
        for (int i = 0; i < 4; ++i) {
            fillers_.emplace_back(io_);
            fillers_.back().async_connect(self, [](std::error_code) {});
        }
    }

    // Whether the server goes on accepting.
    bool accept(asio::ip::tcp::socket socket)
    {
        bool more = true;
        {
            std::lock_guard guard(lock_);
            reapEnded();
            const std::size_t index = slots_.size();
            Slot& slot = slots_.emplace_back();
            slot.peer = welcome_(std::move(socket), index);
            slot.thread = std::thread([this, &slot, peer = slot.peer, index] {
                script_(peer, index);
                slot.ended = true;
            });
            more = limit_.connections == 0 || slots_.size() < limit_.connections;
        }
        mainThread().notifyWaiters();
        return more;
    }

    // A connection whose script has ended keeps its index; its thread and peer go.
    void reapEnded()
    {
        for (Slot& slot : slots_) {
            if (slot.thread.joinable() && slot.ended) {
                slot.thread.join();
                slot.peer.reset();
            }
        }
    }

    const Welcome welcome_;
    const Script script_;
    const AcceptLimit limit_;
    // First of the rest: the peers' sockets belong to it.
    asio::io_context io_;
    mutable std::mutex lock_;
    std::deque<Slot> slots_; // a deque: a running script's slot never moves
    asio::ip::tcp::acceptor acceptor_;
    // Connects of its own that fill the accept queue, once it accepts no more.
    std::vector<asio::ip::tcp::socket> fillers_;
    std::uint16_t port_ = 0;
    std::thread acceptingThread_;
};

} // namespace linkvane::test
