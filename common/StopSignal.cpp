#include "common/StopSignal.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <csignal>
#include <thread>

namespace linkvane {

void waitForStopSignal(MainThread& mainThread)
{
    std::atomic<bool> stop{false};
    asio::io_context signals;
    asio::signal_set stopSignals(signals, SIGINT, SIGTERM);
    stopSignals.async_wait([&](std::error_code, int) {
        stop = true;
        mainThread.notifyWaiters();
    });
    // Signals arrive on a thread of their own and only wake the main thread.
    std::thread signalThread([&] { signals.run(); });
    mainThread.waitUntil([&] { return stop.load(); });
    signals.stop();
    signalThread.join();
}

} // namespace linkvane
