#include "http/DetachedWorkers.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/MainThread.h"
#include "http/HTTPcallThread.h"

namespace linkvane::http {

namespace {

using Workers = std::vector<std::unique_ptr<THTTPcallThread>>;

// The one owner of the detached workers.
class DetachedList {
public:
    DetachedList() = default;
    ~DetachedList()
    {
        // At the process's exit a worker left over (its program ended no detached workers)
        // must not be joined through a hand-off that may be gone: the exit takes it.
        for (auto& worker : workers)
            static_cast<void>(worker.release());
    }
    DetachedList(const DetachedList&) = delete;
    DetachedList& operator=(const DetachedList&) = delete;

    Workers workers;
};

Workers& detached()
{
    static DetachedList list;
    return list.workers;
}

// Releases the workers whose end has been handed over. They are taken out of the list
// first: a release waits for the thread, serving hand-offs, which may detach more.
void releaseEnded()
{
    Workers ended;
    Workers& workers = detached();
    for (auto it = workers.begin(); it != workers.end();) {
        if ((*it)->notified()) {
            ended.push_back(std::move(*it));
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void detachWorker(std::unique_ptr<THTTPcallThread> worker)
{
    worker->cancel();
    if (worker->notifying())
        mainThread().post(releaseEnded);
    else
        worker->OnTerminate = [](THTTPcallThread&) { mainThread().post(releaseEnded); };
    detached().push_back(std::move(worker));
}

void endDetachedWorkers()
{
    for (const auto& worker : detached())
        worker->cancel();
    mainThread().serveUntil([] {
        const Workers& workers = detached();
        return std::all_of(workers.begin(), workers.end(), [](const auto& worker) { return worker->notified(); });
    });
    releaseEnded();
}

std::size_t detachedWorkerCount()
{
    return detached().size();
}

} // namespace linkvane::http
