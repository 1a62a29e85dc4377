/*
 * Passes procedures from any thread to the main thread through one queue guarded by one mutex.
 * runAndWait() and post() add tasks, and runOne() takes them off in order and runs each with the
 * mutex free. Every change raises epoch_ and signals changed_, which is how serveUntil() notices
 * that its condition may have changed. After close() nothing more is queued, and waiting callers
 * are released.
 */
#include "common/MainThread.h"

#include <atomic>
#include <cassert>

#include "common/TraceUncaught.h"

namespace linkvane {

struct MainThread::Task {
    std::function<void()> fn;
    bool waited = false; // a runAndWait() caller owns the task and waits for it
    bool finished = false;
    // Wakes only the caller waiting for this task, not every waiter of the main thread.
    std::condition_variable done;
};

MainThread::MainThread() : mainId_(std::this_thread::get_id()) {}

MainThread::~MainThread()
{
    close();
}

bool MainThread::isCurrent() const
{
    return std::this_thread::get_id() == mainId_;
}

void MainThread::runAndWait(std::function<void()> fn)
{
    // Queuing here would leave the main thread waiting for itself. Run directly, an exception from
    // fn reaches the caller; from a queued fn, runOne() traces and swallows it.
    if (isCurrent()) {
        fn();
        return;
    }
    Task task{std::move(fn), true, false, {}};
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(&task);
        ++epoch_;
        changed_.notify_all();
    }
    wake();
    std::unique_lock lock(mutex_);
    task.done.wait(lock, [&] { return task.finished; });
}

void MainThread::post(std::function<void()> fn)
{
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(new Task{std::move(fn), false, false, {}});
        ++epoch_;
        changed_.notify_all();
    }
    wake();
}

// Needs mutex_ held: a waited task lives on its caller's stack, and that caller cannot wake and
// destroy it before the lock is released.
void MainThread::finish(Task* task)
{
    if (task->waited) {
        task->finished = true;
        task->done.notify_one();
    } else {
        delete task;
    }
}

bool MainThread::runOne(std::unique_lock<std::mutex>& lock)
{
    if (queue_.empty())
        return false;
    Task* task = queue_.front();
    queue_.pop_front();
    // Unlocked, fn may itself post or wait without deadlocking on mutex_.
    lock.unlock();
    try {
        task->fn();
    } catch (...) {
        // A procedure handed over must not take the main loop down with it.
        traceUncaught("a procedure handed to the main thread");
    }
    lock.lock();
    ++epoch_;
    finish(task);
    changed_.notify_all();
    return true;
}

void MainThread::runPending()
{
    assert(isCurrent());
    std::unique_lock lock(mutex_);
    while (runOne(lock)) {
    }
}

void MainThread::serveUntil(const std::function<bool()>& done)
{
    serveUntil(done, std::chrono::milliseconds::max());
}

bool MainThread::serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const bool serving = isCurrent();
    // Halving the clock's range keeps now() + timeout from overflowing; longer timeouts count as
    // no deadline.
    const auto deadline = timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max() / 2)
        ? Clock::time_point::max()
        : Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (serving)
            while (runOne(lock)) {
            }
        // Read before unlocking, so no change is missed: if epoch_ is 7 here and a notification
        // during done() makes it 8, the wait below returns at once.
        const std::uint64_t seen = epoch_;
        lock.unlock();
        const bool ok = done();
        lock.lock();
        if (ok) {
            // What was handed over before the state that done() saw has run too.
            if (serving)
                while (runOne(lock)) {
                }
            return true;
        }
        const auto changed = [&] { return epoch_ != seen || (serving && !queue_.empty()); };
        if (deadline == Clock::time_point::max())
            changed_.wait(lock, changed);
        else if (!changed_.wait_until(lock, deadline, changed)) {
            lock.unlock();
            return done();
        }
    }
}

void MainThread::serveFor(std::chrono::milliseconds duration)
{
    serveUntil([] { return false; }, duration);
}

void MainThread::notifyWaiters()
{
    std::unique_lock lock(mutex_);
    ++epoch_;
    changed_.notify_all();
}

void MainThread::close()
{
    std::unique_lock lock(mutex_);
    closed_ = true;
    // A task that runOne() is running has already left the queue, so it is not finished twice.
    for (Task* task : queue_)
        finish(task);
    queue_.clear();
    ++epoch_;
    changed_.notify_all();
}

namespace {
std::atomic<MainThread*> installed{nullptr};
}

void setMainThread(MainThread* mainThread)
{
    installed.store(mainThread);
}

MainThread& mainThread()
{
    MainThread* current = installed.load();
    assert(current && "no main-thread hand-off installed");
    return *current;
}

} // namespace linkvane
