#pragma once

#include <atomic>
#include <functional>

#include "common/ServedThread.h"

namespace linkvane::relay {

// A relay leg's worker: calls its handler over and over until it is told to stop. The
// handler tells it to stop when its relay connection or local client ends (its I/O errors
// are returned codes); an exception that escapes the handler is unexpected: it ends the
// worker, written to the trace. The handler waits on its socket, so the loop never turns
// without pause.
class WorkerThread {
public:
    using Handler = std::function<void(WorkerThread& sender)>;

    explicit WorkerThread(Handler handler) : handler_(std::move(handler)) {}

    // Returns false when no thread could be started (the leg is closing, or the system
    // gives no more threads).
    bool start();
    bool started() const { return thread_.started(); }
    bool ended() const { return thread_.ended(); }

    // A request: the worker ends after its current call.
    void terminate() { terminated_ = true; }
    bool terminated() const { return terminated_.load(); }

    // Waits for the worker to end (at once when it never started).
    void waitFor() { thread_.join(); }

private:
    Handler handler_;
    std::atomic<bool> terminated_{false};
    ServedThread thread_;
};

} // namespace linkvane::relay
