#include "common/PrivateMemory.h"

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace linkvane {

void keepMemoryPrivate()
{
#ifdef __linux__
    // The hard limit as well: the program's own code cannot raise it again later.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace linkvane
