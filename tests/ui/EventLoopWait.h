#pragma once

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace linkvane::ui::test {

// Generous, since the suite also runs under the sanitizers on a busy machine.
inline constexpr std::chrono::milliseconds kUiPatience{30000};

// Runs Qt's event loop until done() holds, checking it whenever the loop is about to
// wait for more events; gives up after patience. Returns whether done() holds.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kUiPatience)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(patience);
    loop.exec();
    return done();
}

// The same for a condition that another thread makes true without any event for this
// loop (a test server's count of requests): the loop also wakes every 20 ms to look.
inline bool runUntilSeenFromAnotherThread(const std::function<bool()>& done,
                                          std::chrono::milliseconds patience = kUiPatience)
{
    QTimer look;
    look.start(20);
    return runUntil(done, patience);
}

} // namespace linkvane::ui::test
