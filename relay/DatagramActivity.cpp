#include "relay/DatagramActivity.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <vector>

#include "relay/NetworkThread.h"

namespace linkvane::relay {

using Clock = std::chrono::steady_clock;

struct DatagramActivity::State : std::enable_shared_from_this<State> {
    State(Changed changed, std::size_t maxSenders, std::chrono::milliseconds quietLimit)
        : changed(std::move(changed)), maxSenders(maxSenders), quietLimit(quietLimit), timer(networkContext())
    {
    }

    struct Sender {
        asio::ip::udp::endpoint endpoint;
        Clock::time_point last;
    };

    // Under the lock: forgets the senders whose time is up; returns whether any went.
    bool forgetQuiet(Clock::time_point now)
    {
        const auto quiet =
            std::remove_if(senders.begin(), senders.end(), [&](const Sender& s) { return now - s.last >= quietLimit; });
        const bool changedCount = quiet != senders.end();
        senders.erase(quiet, senders.end());
        return changedCount;
    }

    // Under the lock: the timer is started, on the network thread that alone touches it.
    void armTimer()
    {
        if (armed || senders.empty())
            return;
        armed = true;
        asio::post(timer.get_executor(), [self = shared_from_this()] {
            std::lock_guard lock(self->mutex);
            self->waitForEarliest();
        });
    }

    // Under the lock, on the network thread: waits until the earliest sender's time is up.
    void waitForEarliest()
    {
        if (stopped || senders.empty()) {
            armed = false;
            return;
        }
        const auto earliest = std::min_element(senders.begin(), senders.end(),
                                               [](const Sender& a, const Sender& b) { return a.last < b.last; });
        timer.expires_at(earliest->last + quietLimit);
        timer.async_wait([self = shared_from_this()](std::error_code) { self->timeUp(); });
    }

    void timeUp()
    {
        std::lock_guard lock(mutex);
        if (!stopped && forgetQuiet(Clock::now()))
            changed();
        waitForEarliest();
    }

    const Changed changed;
    const std::size_t maxSenders;
    const std::chrono::milliseconds quietLimit;
    mutable std::mutex mutex;
    asio::steady_timer timer;
    std::vector<Sender> senders;
    bool armed = false;
    bool stopped = false;
};

DatagramActivity::DatagramActivity(Changed changed, std::size_t maxSenders, std::chrono::milliseconds quietLimit)
    : state_(std::make_shared<State>(std::move(changed), maxSenders, quietLimit))
{
}

DatagramActivity::~DatagramActivity()
{
    stop();
}

void DatagramActivity::seen(const asio::ip::udp::endpoint& sender)
{
    State& state = *state_;
    const auto now = Clock::now();
    std::lock_guard lock(state.mutex);
    if (state.stopped)
        return;
    for (State::Sender& known : state.senders) {
        if (known.endpoint == sender) {
            known.last = now;
            return;
        }
    }
    const bool forgot = state.forgetQuiet(now);
    // The tunnel serves no more senders than this; the rest are not counted either.
    const bool added = state.senders.size() < state.maxSenders;
    if (added)
        state.senders.push_back({sender, now});
    if (forgot || added)
        state.changed();
    state.armTimer();
}

std::size_t DatagramActivity::activeSenders() const
{
    std::lock_guard lock(state_->mutex);
    return state_->senders.size();
}

void DatagramActivity::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped)
            return;
        state_->stopped = true;
        state_->senders.clear();
    }
    // A timer still waiting lets go of the state at once rather than after its time.
    asio::post(state_->timer.get_executor(), [self = state_] { self->timer.cancel(); });
}

} // namespace linkvane::relay
