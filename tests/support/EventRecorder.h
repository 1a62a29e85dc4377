#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "relay/RelayLeg.h"

namespace linkvane::test {

// Records the relay events a tunnel fires, with the thread each one fired on.
class EventRecorder {
public:
    struct Event {
        relay::RelayEvent code;
        std::uint32_t iid;
        int devid;
        relay::TunnelKind kind;
        relay::Transport transport;
        bool onMainThread;
        const relay::RelayLeg* sender;
        relay::RelayFailure failure; // of a Lost event
        relay::LegRole role;
    };

    relay::TRemoteConnectionEvent handler();
    std::vector<Event> events() const;
    std::size_t count(relay::RelayEvent code) const;

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

} // namespace linkvane::test
