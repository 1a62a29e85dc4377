#include <QApplication>
#include <gtest/gtest.h>

#include "http/DetachedWorkers.h"
#include "ui/QtMainThread.h"

// The window tests run headless on Qt's offscreen platform unless told otherwise; on
// Windows, whose Qt has no offscreen platform, on the Windows platform. The hand-off to
// the main thread runs on Qt's event loop, as in the program.
int main(int argc, char** argv)
{
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Wine passes no QT_ variable of the Unix environment on to a Windows program: the runs
    // at another scale name Qt's scale factor in a variable of the tests' own too.
    const QByteArray scaleFactor = qgetenv("LINKVANE_TEST_QT_SCALE_FACTOR");
    if (!scaleFactor.isEmpty())
        qputenv("QT_SCALE_FACTOR", scaleFactor);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Kept to the end of the process, closed: a worker still ending finds it there.
    auto* mainThread = new linkvane::ui::QtMainThread;
    linkvane::setMainThread(mainThread);
    int result = 0;
    {
        const linkvane::http::DetachedWorkersEnd endWorkers;
        result = RUN_ALL_TESTS();
    }
    mainThread->shutDown();
    return result;
}
