#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace linkvane {

// A thread that can be joined from the main thread without blocking the hand-offs
// that this or any other thread is waiting for at that moment. Starting and joining
// may happen on different threads at the same time: once a join has begun, start()
// starts nothing, and any number of threads may join.
class ServedThread {
public:
    ServedThread() = default;
    ~ServedThread();

    ServedThread(const ServedThread&) = delete;
    ServedThread& operator=(const ServedThread&) = delete;

    // Starts body on a new thread; returns false (and runs nothing) once joining has begun,
    // or when the system gives no more threads.
    bool start(std::function<void()> body);
    bool started() const { return state_->started.load(); }
    bool ended() const { return state_->ended.load(); }
    bool isCurrent() const { return state_->id.load() == std::this_thread::get_id(); }

    // Waits for the thread to end; a thread that never started is no error. Called
    // from the thread itself, it lets the thread run on, detached.
    void join();

private:
    struct State {
        std::atomic<std::thread::id> id{};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // Guards thread_ and joining_; never held while waiting.
    std::mutex lock_;
    std::thread thread_;
    bool joining_ = false;
};

} // namespace linkvane
