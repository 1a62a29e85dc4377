// empty-window-probe [--text]: the baseline of the window benchmark's process start. An
// empty Qt Widgets window of the program's size, or with --text one that shows a line of
// text (and so loads the fonts, as any window with words does); prints "painted" at its
// first paint and ends.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>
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
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        (new QLabel(QStringLiteral("Username"), &window))->move(58, 78);
    window.show();
    return QApplication::exec();
}
