#include "common/ServedThread.h"

#include <system_error>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"

namespace linkvane {

ServedThread::~ServedThread()
{
    join();
}

bool ServedThread::start(std::function<void()> body)
{
    std::lock_guard guard(lock_);
    if (joining_ || state_->started)
        return false;
    try {
        thread_ = std::thread([state = state_, body = std::move(body)] {
            blockBrokenPipeSignal();
            state->id = std::this_thread::get_id();
            body();
            state->ended = true;
            mainThread().notifyWaiters();
        });
    } catch (const std::system_error&) {
        // Nothing runs: a join must not wait for its end.
        return false;
    }
    // A join that begins now finds it started; the lock keeps it from looking earlier.
    state_->started = true;
    return true;
}

void ServedThread::join()
{
    std::thread running;
    {
        std::lock_guard guard(lock_);
        joining_ = true;
        if (isCurrent()) {
            if (thread_.joinable())
                thread_.detach();
            return;
        }
        running = std::move(thread_);
    }
    if (!state_->started)
        return;
    // Another caller may be joining it: every caller waits for its end all the same.
    const auto ended = [state = state_] { return state->ended.load(); };
    MainThread& main = mainThread();
    if (main.isCurrent() || !running.joinable())
        main.serveUntil(ended);
    if (running.joinable())
        running.join();
}

} // namespace linkvane
