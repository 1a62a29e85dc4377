#pragma once

#include "common/MainThread.h"

namespace linkvane {

// Waits on the main thread, running hand-offs meanwhile, until the process is asked to
// stop (SIGINT or SIGTERM).
void waitForStopSignal(MainThread& mainThread);

} // namespace linkvane
