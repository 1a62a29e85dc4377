// linkvane: the program's main routine. One window; closing it ends every tunnel and the program.
#include <QApplication>
#include <QIcon>

#include "http/DetachedWorkers.h"
#include "ui/QtMainThread.h"
#include "ui/TMain.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("linkvane"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icon/%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    // Kept to the end of the process, closed once the window is gone: a worker of a call
    // that was cancelled may still be ending and must find it there.
    auto* mainThread = new linkvane::ui::QtMainThread;
    linkvane::setMainThread(mainThread);
    int code = 0;
    {
        // Goes after the window: the workers of the calls the window cancelled end first.
        const linkvane::http::DetachedWorkersEnd endWorkers;
        linkvane::ui::TMain Main;
        Main.show();
        code = QApplication::exec();
    }
    mainThread->shutDown();
    return code;
}
