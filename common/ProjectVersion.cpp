/*
 * Hands out the version text that the build supplies as LINKVANE_PROJECT_VERSION.
 */
#include "common/ProjectVersion.h"

namespace linkvane {

const char* projectVersion()
{
    return LINKVANE_PROJECT_VERSION;
}

} // namespace linkvane
