#pragma once

#include <cstddef>
#include <memory>

namespace linkvane::http {

class THTTPcallThread;

// Request workers whose call went away while they still ran. Each one is cancelled,
// ends on its own thread and is joined and released on the main thread once its end has
// been handed over there. Before the program's main-thread hand-off goes, the rest are
// ended (a worker's end always passes through the hand-off). Main thread only.

// Takes the worker over and cancels it.
void detachWorker(std::unique_ptr<THTTPcallThread> worker);

// Cancels every detached worker and waits (serving hand-offs) until each has ended
// and been released.
void endDetachedWorkers();

std::size_t detachedWorkerCount();

// Ends the detached workers when it goes: a program makes one right after its
// main-thread hand-off, so that it goes before the hand-off does.
class DetachedWorkersEnd {
public:
    DetachedWorkersEnd() = default;
    ~DetachedWorkersEnd() { endDetachedWorkers(); }

    DetachedWorkersEnd(const DetachedWorkersEnd&) = delete;
    DetachedWorkersEnd& operator=(const DetachedWorkersEnd&) = delete;
};

} // namespace linkvane::http
