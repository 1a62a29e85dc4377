#include "common/BrokenPipe.h"

#include <csignal>

namespace linkvane {

void ignoreBrokenPipes()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace linkvane
