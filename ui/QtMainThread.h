#pragma once

#include <QObject>
#include <atomic>
#include <mutex>

#include "common/MainThread.h"

namespace linkvane::ui {

// The main-thread hand-off on Qt's event loop: wake() queues one call of runPending()
// to the thread that made this object, which must be the GUI thread.
class QtMainThread final : public QObject, public MainThread {
    Q_OBJECT

public:
    QtMainThread();
    ~QtMainThread() override;

    // Queues no more calls and closes the hand-off (see MainThread::close). Main thread only.
    void shutDown();

protected:
    void wake() override;

private slots:
    void serve();

private:
    // Held while queuing a call, so that no thread queues one once destruction began.
    std::mutex wakeMutex_;
    bool accepting_ = true;
    // One queued call serves every hand-off made before it runs.
    std::atomic<bool> queued_{false};
};

} // namespace linkvane::ui
