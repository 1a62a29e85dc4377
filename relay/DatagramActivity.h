#pragma once

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace linkvane::relay {

// Which local senders of a datagram tunnel have sent a datagram lately: a KNX tool over
// UDP has no connection that shows it is there. A change in their number is reported as
// it happens, a sender that has gone quiet once its time is up, by one timer on the
// network thread that runs only while a sender is counted: an idle tunnel causes no
// wake-ups.
class DatagramActivity {
public:
    static constexpr auto kQuietLimit = std::chrono::seconds(30);
    // Runs on the thread that changed the number: the receiving thread or the network
    // thread. It must not wait on anything.
    using Changed = std::function<void()>;

    DatagramActivity(Changed changed, std::size_t maxSenders, std::chrono::milliseconds quietLimit = kQuietLimit);
    ~DatagramActivity();

    DatagramActivity(const DatagramActivity&) = delete;
    DatagramActivity& operator=(const DatagramActivity&) = delete;

    // A datagram came from sender; on the receiving thread.
    void seen(const asio::ip::udp::endpoint& sender);
    // The senders that have sent a datagram within the quiet limit.
    std::size_t activeSenders() const;
    // Reports nothing more; once it returns, no report runs.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace linkvane::relay
