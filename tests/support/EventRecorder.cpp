/*
 * Collects relay events so that a test can wait for them and look at them afterwards. The handler
 * copies what it needs from the sender at the time of the event, and the readers return copies or
 * counts under the same lock. The handler captures this recorder's address, so the recorder must
 * outlive it.
 */
#include "EventRecorder.h"

#include <algorithm>

#include "common/MainThread.h"

namespace linkvane::test {

relay::TRemoteConnectionEvent EventRecorder::handler()
{
    return [this](relay::RelayLeg& sender, relay::RelayEvent code) {
        {
            std::lock_guard guard(lock_);
            events_.push_back({code, sender.number(), sender.device(), sender.tunnelKind(), sender.transport(),
                               mainThread().isCurrent(), &sender,
                               code == relay::RelayEvent::Lost ? sender.failure() : relay::RelayFailure{},
                               sender.role()});
        }
        // Called after the lock's block has ended, so a woken waiter can call events() or count()
        // without meeting a held lock.
        mainThread().notifyWaiters();
    };
}

std::vector<EventRecorder::Event> EventRecorder::events() const
{
    std::lock_guard guard(lock_);
    return events_;
}

std::size_t EventRecorder::count(relay::RelayEvent code) const
{
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [code](const Event& e) { return e.code == code; }));
}

} // namespace linkvane::test
