#include "common/ServedThread.h"

#include "common/MainThread.h"

namespace linkvane {

ServedThread::~ServedThread()
{
    join();
}

void ServedThread::start(std::function<void()> body)
{
    state_->started = true;
    thread_ = std::thread([state = state_, body = std::move(body)] {
        state->id = std::this_thread::get_id();
        body();
        state->ended = true;
        mainThread().notifyWaiters();
    });
}

void ServedThread::join()
{
    if (!thread_.joinable())
        return;
    if (isCurrent()) {
        thread_.detach();
        return;
    }
    MainThread& main = mainThread();
    if (main.isCurrent())
        main.waitUntil([state = state_] { return state->ended.load(); });
    thread_.join();
}

} // namespace linkvane
