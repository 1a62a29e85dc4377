#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace linkvane {

// The one hand-off from other threads to the main thread. The program's event loop
// (Qt in the app, a plain loop in tests and tools) calls runPending() whenever wake()
// asks it to. While the main thread blocks on something (a thread to end, a pause),
// it waits through serveUntil(), which keeps running the hand-offs, so a thread that is
// handing work to the main thread can never deadlock with it.
class MainThread {
public:
    MainThread();
    virtual ~MainThread();

    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool isCurrent() const;

    // Runs fn on the main thread and returns once it has run; on the main thread
    // itself it runs at once. After close() it returns without running fn.
    void runAndWait(std::function<void()> fn);

    // Queues fn for the main thread and returns at once.
    void post(std::function<void()> fn);

    // Runs every queued procedure. Main thread only.
    void runPending();

    // Blocks until done() holds. On the main thread it serves the hand-offs meanwhile
    // (so anything they change may have changed when it returns: a caller looks its
    // records up again), and every hand-off queued before done() held has run when it
    // returns; another thread only waits. done() is re-checked whenever notifyWaiters()
    // is called.
    void serveUntil(const std::function<bool()>& done);
    // The same, giving up after timeout; returns whether done() holds.
    bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // A pause of the calling thread; on the main thread it serves the hand-offs meanwhile.
    void serveFor(std::chrono::milliseconds duration);

    // Wakes every serveUntil() so that it checks its condition again.
    void notifyWaiters();

    // From now on runAndWait() and post() no longer run anything; callers waiting in
    // runAndWait() are released. Main thread only.
    void close();

protected:
    // Asks the platform's event loop to call runPending() soon. The default does
    // nothing: a loop that only waits through serveUntil() needs no extra wake-up.
    virtual void wake() {}

private:
    struct Task;
    bool runOne(std::unique_lock<std::mutex>& lock);
    // A task that has run (or never will): wakes its waiting caller, or frees it.
    static void finish(Task* task);

    const std::thread::id mainId_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task*> queue_;
    std::uint64_t epoch_ = 0;
    bool closed_ = false;
};

// The process-wide hand-off, installed once by the program (or a test) on its main thread.
void setMainThread(MainThread* mainThread);
MainThread& mainThread();

} // namespace linkvane
