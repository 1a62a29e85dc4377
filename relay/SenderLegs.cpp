/*
 * Gives each listed sender a relay leg and passes its datagrams up it. forward() runs on the
 * receiving thread and queues, writes or drops; keep() connects, flushes, reaps and closes on the
 * keeper thread. Both share the table under lock_, which the keeper releases around connects,
 * writes and closes; afterwards it looks the sender up again, because the table may have changed.
 * A leg leaves the table through retired_, from which the keeper closes it.
 */
#include "relay/SenderLegs.h"

#include <algorithm>

#include "relay/Log.h"

namespace linkvane::relay {

SenderLegs::SenderLegs(std::size_t places, std::chrono::milliseconds idleLimit, MakeLeg makeLeg, ConnectLeg connectLeg)
    : places_(places), idleLimit_(idleLimit), makeLeg_(std::move(makeLeg)), connectLeg_(std::move(connectLeg))
{
}

SenderLegs::~SenderLegs()
{
    close();
}

SenderLegs::Sender* SenderLegs::find(const asio::ip::udp::endpoint& sender)
{
    const auto it =
        std::find_if(senders_.begin(), senders_.end(), [&](const Sender& s) { return s.endpoint == sender; });
    return it == senders_.end() ? nullptr : &*it;
}

void SenderLegs::forward(ByteView datagram, const asio::ip::udp::endpoint& endpoint)
{
    const auto now = Clock::now();
    std::shared_ptr<RelayLeg> up;
    std::unique_ptr<ServedThread> ended; // a keeper that has finished, joined after the lock
    {
        std::lock_guard lock(lock_);
        if (closing_)
            return;
        Sender* sender = find(endpoint);
        if (!sender) {
            if (senders_.size() >= places_) {
                Log("UDP sender dropped, too many senders: ", endpoint.port());
                return;
            }
            sender = &senders_.emplace_back();
            sender->endpoint = endpoint;
        }
        // Counted even for a datagram that is dropped below, so a sender that keeps sending
        // through its pause is not reaped and keeps its failure count.
        sender->lastDatagram = now;
        switch (sender->stage) {
        case Stage::Up:
            up = sender->leg;
            break;
        case Stage::BackingOff:
            if (now < sender->retryAt) {
                Log("UDP sender dropped, backing off: ", endpoint.port());
                break;
            }
            // Its leg was retired when the pause began, so the check below wakes the keeper, and
            // this datagram is the first in the emptied queue.
            sender->stage = Stage::Connecting;
            [[fallthrough]];
        case Stage::Connecting:
            // The first datagrams of a tool (its connect request) wait for its leg.
            if (sender->queued.size() < kQueuedDatagrams)
                sender->queued.emplace_back(datagram.begin(), datagram.end());
            else
                Log("UDP sender's datagram dropped while its relay connects: ", endpoint.port());
            break;
        }
        // The keeper wakes only for a leg to connect, not for every datagram.
        if (sender->stage == Stage::Connecting && !sender->leg) {
            if (!keeperRunning_)
                startKeeper(ended);
            wake_.notify_one();
        }
    }
    if (ended)
        ended->join();
    if (up)
        up->writeFrame(datagram);
}

bool SenderLegs::knows(const asio::ip::udp::endpoint& sender)
{
    std::lock_guard lock(lock_);
    return find(sender) != nullptr;
}

void SenderLegs::forget(const asio::ip::udp::endpoint& endpoint)
{
    std::lock_guard lock(lock_);
    const auto it =
        std::find_if(senders_.begin(), senders_.end(), [&](const Sender& s) { return s.endpoint == endpoint; });
    if (it == senders_.end())
        return;
    Log("UDP sender's socket gone: ", endpoint.port());
    // A connect may still be running on this leg; connectNext() then finds the sender gone and
    // leaves the leg to closeRetired().
    if (it->leg)
        retired_.push_back(std::move(it->leg));
    senders_.erase(it);
    wake_.notify_one();
}

void SenderLegs::legEnded(const RelayLeg& leg, bool accepted)
{
    std::lock_guard lock(lock_);
    // Matched by address: a leg that is already retired is no longer listed, and its end changes
    // nothing.
    for (Sender& sender : senders_) {
        if (sender.leg.get() != &leg)
            continue;
        retired_.push_back(std::move(sender.leg));
        // A leg that served its sender was no failed attempt: the next one comes soon.
        if (accepted)
            sender.failures = 0;
        backOff(sender, Clock::now());
        wake_.notify_one();
        return;
    }
}

void SenderLegs::backOff(Sender& sender, Clock::time_point now)
{
    sender.stage = Stage::BackingOff;
    sender.queued.clear();
    // With failures at 0 the pause is 1000 ms, at 1 it is 2000, at 4 it is 16000; from 5 on, 32000
    // is cut to 30000. Capping the shift at 5 keeps it in range however many attempts fail.
    const auto pause =
        std::min<std::chrono::milliseconds>(kLongestBackOff, kFirstBackOff * (1u << std::min(sender.failures, 5u)));
    ++sender.failures;
    sender.retryAt = now + pause;
    Log("UDP sender backs off (ms): ", static_cast<std::uint64_t>(pause.count()));
}

void SenderLegs::close()
{
    std::unique_ptr<ServedThread> keeper;
    {
        std::lock_guard lock(lock_);
        closing_ = true;
        // Taken out, so a later close(), such as the destructor's, finds no keeper to join.
        // forward() checks closing_ first and starts no other.
        keeper = std::move(keeper_);
        wake_.notify_one();
    }
    // The keeper closes every leg before it ends.
    if (keeper)
        keeper->join();
}

std::size_t SenderLegs::legCount()
{
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(
        std::count_if(senders_.begin(), senders_.end(), [](const Sender& s) { return s.leg != nullptr; }));
}

void SenderLegs::startKeeper(std::unique_ptr<ServedThread>& ended)
{
    ended = std::move(keeper_);
    keeper_ = std::make_unique<ServedThread>();
    // The new thread waits in keep() for the lock the caller holds, so it cannot clear
    // keeperRunning_ before this assignment sets it.
    keeperRunning_ = keeper_->start([this] { keep(); });
    // Its next datagram tries again.
    if (!keeperRunning_)
        Log("UDP sender not served: no thread for its relay leg");
}

void SenderLegs::keep()
{
    std::unique_lock lock(lock_, std::defer_lock);
    try {
        lock.lock();
        for (;;) {
            if (closing_) {
                for (Sender& sender : senders_)
                    if (sender.leg)
                        retired_.push_back(std::move(sender.leg));
                senders_.clear();
            }
            // If this closed anything, the lock was released meanwhile, so the whole state is read
            // again. It comes before the closing_ check so that the last legs are closed before
            // the thread ends.
            if (closeRetired(lock))
                continue;
            if (closing_)
                break;
            const auto now = Clock::now();
            reapIdle(now);
            if (!retired_.empty() || connectNext(lock))
                continue;
            // Without a later sender the keeper ends: the next one starts another.
            if (senders_.empty())
                break;
            const auto quietest =
                std::min_element(senders_.begin(), senders_.end(),
                                 [](const Sender& a, const Sender& b) { return a.lastDatagram < b.lastDatagram; });
            // Sleeps until the first sender can be idle: with a limit of 60 s and last datagrams
            // at 10 s and 40 s, until 70 s. Paused senders need no timer, as their next datagram
            // resumes them.
            wake_.wait_until(lock, quietest->lastDatagram + idleLimit_);
        }
    } catch (...) {
        LogThreadEnd("UDP sender keeper");
    }
    // An exception may have come while a step had the lock released. keeperRunning_ is cleared
    // under it, so that the next datagram that needs a leg connected starts a new keeper.
    if (!lock.owns_lock())
        lock.lock();
    keeperRunning_ = false;
}

bool SenderLegs::closeRetired(std::unique_lock<std::mutex>& lock)
{
    if (retired_.empty())
        return false;
    std::vector<std::shared_ptr<RelayLeg>> legs;
    legs.swap(retired_);
    lock.unlock();
    for (const auto& leg : legs)
        leg->close(RelayLeg::CloseReason::ClosedHere);
    legs.clear();
    lock.lock();
    return true;
}

void SenderLegs::reapIdle(Clock::time_point now)
{
    const auto idle = std::stable_partition(senders_.begin(), senders_.end(),
                                            [&](const Sender& s) { return now - s.lastDatagram < idleLimit_; });
    for (auto it = idle; it != senders_.end(); ++it) {
        Log("UDP sender gone quiet: ", it->endpoint.port());
        if (it->leg)
            retired_.push_back(std::move(it->leg));
    }
    senders_.erase(idle, senders_.end());
}

bool SenderLegs::connectNext(std::unique_lock<std::mutex>& lock)
{
    const auto next = std::find_if(senders_.begin(), senders_.end(),
                                   [](const Sender& s) { return s.stage == Stage::Connecting && !s.leg; });
    if (next == senders_.end())
        return false;
    const asio::ip::udp::endpoint endpoint = next->endpoint;
    const std::shared_ptr<RelayLeg> leg = makeLeg_(endpoint);
    // Set before the lock is released, so that forget() and legEnded() can find the leg and
    // forward() does not ask for another. From then on next may dangle, hence the copied endpoint.
    next->leg = leg;
    lock.unlock();
    const std::error_code ec = connectLeg_(*leg);
    lock.lock();
    Sender* sender = find(endpoint);
    // A leg that ended meanwhile, or one of a table being closed, waits among the retired.
    if (!sender || sender->leg != leg)
        return true;
    if (ec) {
        Log("UDP sender dropped, relay not reached: ", endpoint.port());
        retired_.push_back(std::move(sender->leg));
        backOff(*sender, Clock::now());
        return true;
    }
    flushQueued(lock, endpoint, leg);
    return true;
}

void SenderLegs::flushQueued(std::unique_lock<std::mutex>& lock, const asio::ip::udp::endpoint& endpoint,
                             const std::shared_ptr<RelayLeg>& leg)
{
    // The receiving thread queues until the sender is up, so the frames keep their order.
    for (;;) {
        Sender* sender = find(endpoint);
        if (!sender || sender->leg != leg)
            return;
        // The sender is Up only once its queue is seen empty under the lock: if datagram 4 comes
        // while 1 to 3 are being written, it is queued and written in the next round, before
        // forward() may write 5 directly.
        if (sender->queued.empty()) {
            sender->stage = Stage::Up;
            return;
        }
        std::vector<Bytes> batch;
        batch.swap(sender->queued);
        lock.unlock();
        for (const Bytes& datagram : batch)
            leg->writeFrame(datagram);
        lock.lock();
    }
}

} // namespace linkvane::relay
