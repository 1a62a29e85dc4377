/*
 * Repeats the handler on its own thread, testing the stop flag before each call, the first
 * included.
 */
#include "relay/WorkerThread.h"

#include "relay/Log.h"

namespace linkvane::relay {

bool WorkerThread::start()
{
    return thread_.start([this] {
        try {
            while (!terminated_)
                handler_(*this);
        } catch (...) {
            LogThreadEnd("relay worker");
        }
    });
}

} // namespace linkvane::relay
