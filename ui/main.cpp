// linkvane: the program's main routine. One window; closing it ends every tunnel and the program.
#include <QApplication>
#include <QIcon>

#include "ui/QtMainThread.h"
#include "ui/TMain.h"
#include "http/DetachedWorkers.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("linkvane"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icon/%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    linkvane::ui::QtMainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;
    int code = 0;
    {
        linkvane::ui::TMain Main;
        Main.show();
        code = QApplication::exec();
    }
    return code;
}
