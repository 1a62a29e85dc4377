#pragma once

#include <asio/ssl/context.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "CloudService.h"
#include "LoopbackServer.h"
#include "TestPki.h"

namespace linkvane::test {

// The cloud service over HTTPS on 127.0.0.1 (an ephemeral port, or the one given): one
// request per connection, answered as text/plain with a Content-Length.
class TestCloud {
public:
    TestCloud(CloudConfig config, const TlsIdentity& identity, std::uint16_t port = 0);
    ~TestCloud();

    TestCloud(const TestCloud&) = delete;
    TestCloud& operator=(const TestCloud&) = delete;

    std::uint16_t port() const { return server_.port(); }
    // "127.0.0.1:PORT", as the tunnel control takes a service host.
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

    CloudService& service() { return service_; }
    // Lets the answers held at this gate go (and every later one).
    void openGate(const std::string& gate);
    // Requests that have been answered (or, with noAnswer, taken in).
    std::size_t requestCount() const { return service_.requests().size(); }

private:
    struct Peer;
    void serve(Peer& peer);
    // Waits for the reply's delay and gate, or the server's end; returns whether the server is ending.
    bool pause(const CloudReply& reply);

    CloudService service_;
    asio::ssl::context tls_;
    std::mutex lock_;
    std::condition_variable ending_;
    bool stopping_ = false;
    std::set<std::string> openGates_;
    LoopbackServer<Peer> server_;
};

} // namespace linkvane::test
