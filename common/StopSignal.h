#pragma once

#include "common/MainThread.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <thread>

namespace linkvane {

// Watches for SIGINT and SIGTERM from its making to its end; a stop request wakes the
// main thread's waiters, so that a wait can include stopped() in its condition.
class StopSignalWatch {
public:
    explicit StopSignalWatch(MainThread& mainThread);
    ~StopSignalWatch();

    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    bool stopped() const { return stop_.load(); }
    // The signal that asked to stop; 0 before one has.
    int signalNumber() const { return signal_.load(); }

private:
    std::atomic<int> signal_{0};
    std::atomic<bool> stop_{false};
    asio::io_context signals_;
    asio::signal_set stopSignals_;
    std::thread signalThread_;
};

// Waits on the main thread, running hand-offs meanwhile, until the process is asked to
// stop (SIGINT or SIGTERM).
void waitForStopSignal(MainThread& mainThread);

} // namespace linkvane
