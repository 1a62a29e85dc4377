#include <QApplication>
#include <gtest/gtest.h>

#include "ui/QtMainThread.h"
#include "http/DetachedWorkers.h"

// The window tests run headless on Qt's offscreen platform unless told otherwise; the
// hand-off to the main thread runs on Qt's event loop, as in the program.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    linkvane::ui::QtMainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    return RUN_ALL_TESTS();
}
