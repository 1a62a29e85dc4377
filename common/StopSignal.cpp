#include "common/StopSignal.h"

#include <csignal>

namespace linkvane {

StopSignalWatch::StopSignalWatch(MainThread& mainThread) : stopSignals_(signals_, SIGINT, SIGTERM)
{
    stopSignals_.async_wait([this, &mainThread](std::error_code ec, int number) {
        if (!ec)
            signal_ = number;
        stop_ = true;
        mainThread.notifyWaiters();
    });
    // Signals arrive on a thread of their own and only wake the main thread.
    signalThread_ = std::thread([this] { signals_.run(); });
}

StopSignalWatch::~StopSignalWatch()
{
    signals_.stop();
    signalThread_.join();
}

void waitForStopSignal(MainThread& mainThread)
{
    const StopSignalWatch watch(mainThread);
    mainThread.serveUntil([&] { return watch.stopped(); });
}

} // namespace linkvane
