#include "ui/Program.h"

#include <QApplication>
#include <QIcon>

#include "http/DetachedWorkers.h"
#include "ui/QtMainThread.h"
#include "ui/TMain.h"

namespace linkvane::ui {

namespace {

// Calls back once, at the first paint of anything in the window.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget& window, std::function<void(QWidget&)> done) : window_(window), done_(std::move(done))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (done_ && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == &window_) {
            qApp->removeEventFilter(this);
            std::exchange(done_, {})(window_);
        }
        return false;
    }

private:
    QWidget& window_;
    std::function<void(QWidget&)> done_;
};

// The icon's pictures are read through Qt's image plugins, which the sign-in form does not
// need: they are loaded once the window has been seen, not before.
QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int runProgram(int argc, char** argv, const std::function<void(QWidget& window)>& firstPaint)
{
    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("linkvane"));

    // Kept to the end of the process, closed once the window is gone: a worker of a call
    // that was cancelled may still be ending and must find it there.
    auto* mainThread = new QtMainThread;
    setMainThread(mainThread);
    int code = 0;
    {
        // Goes after the window: the workers of the calls the window cancelled end first.
        const http::DetachedWorkersEnd endWorkers;
        TMain Main;
        const FirstPaint watch(Main, [&firstPaint](QWidget& window) {
            if (firstPaint)
                firstPaint(window);
            QApplication::setWindowIcon(applicationIcon());
        });
        Main.show();
        code = QApplication::exec();
    }
    mainThread->shutDown();
    return code;
}

} // namespace linkvane::ui
