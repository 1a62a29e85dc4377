#pragma once

#include <functional>

class QWidget;

namespace linkvane::ui {

// The program linkvane: the application, its icon, the window, the event loop, and the
// orderly end of every worker. firstPaint, when set, is called once the window has first
// been painted (the window benchmark times the program's start with it).
int runProgram(int argc, char** argv, const std::function<void(QWidget& window)>& firstPaint = {});

} // namespace linkvane::ui
