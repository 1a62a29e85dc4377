// empty-window-probe: the baseline of the window benchmark's process start. An empty Qt
// Widgets window of the program's size; prints "painted" at its first paint and ends.
#include <QApplication>
#include <QWidget>
#include <cstdio>

namespace {

class FirstPaint : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (done_)
            return;
        done_ = true;
        std::puts("painted");
        std::fflush(stdout);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }

private:
    bool done_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    FirstPaint window;
    window.resize(374, 529);
    window.show();
    return QApplication::exec();
}
