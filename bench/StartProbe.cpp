// linkvane-start-probe: the program linkvane as it starts, printing "painted" at the first
// paint of its sign-in panel and then closing its window, for the window benchmark.
#include <QMetaObject>
#include <QWidget>
#include <cstdio>

#include "ui/Program.h"

int main(int argc, char** argv)
{
    return linkvane::ui::runProgram(argc, argv, [](QWidget& window) {
        std::puts("painted");
        std::fflush(stdout);
        QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
    });
}
