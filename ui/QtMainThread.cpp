#include "ui/QtMainThread.h"

#include <QMetaObject>

namespace linkvane::ui {

QtMainThread::QtMainThread() = default;

QtMainThread::~QtMainThread()
{
    shutDown();
}

void QtMainThread::shutDown()
{
    {
        std::lock_guard lock(wakeMutex_);
        accepting_ = false;
    }
    close();
}

void QtMainThread::wake()
{
    std::lock_guard lock(wakeMutex_);
    if (!accepting_ || queued_.exchange(true))
        return;
    QMetaObject::invokeMethod(this, "serve", Qt::QueuedConnection);
}

void QtMainThread::serve()
{
    // Cleared first: a hand-off made while these run queues a call of its own.
    queued_ = false;
    runPending();
}

} // namespace linkvane::ui
