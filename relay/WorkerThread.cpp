#include "relay/WorkerThread.h"

#include <system_error>

#include "relay/Log.h"

namespace linkvane::relay {

void WorkerThread::start()
{
    thread_.start([this] {
        try {
            while (!terminated_)
                handler_(*this);
        } catch (const std::system_error&) {
            // The relay connection has ended, or its local client has: so does the worker.
        } catch (const std::exception& error) {
            Log(std::string("relay worker ended: ") + error.what());
        } catch (...) {
            Log("relay worker ended");
        }
    });
}

} // namespace linkvane::relay
