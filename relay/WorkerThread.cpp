#include "relay/WorkerThread.h"

namespace linkvane::relay {

void WorkerThread::start()
{
    thread_.start([this] {
        try {
            while (!terminated_)
                handler_(*this);
        } catch (...) {
            // An error ends the worker without a report.
        }
    });
}

} // namespace linkvane::relay
