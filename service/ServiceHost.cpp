/*
 * Gives the service host set at build time through LINKVANE_SERVICE_HOST, or an empty string.
 */
#include "service/TunnelControl.h"

namespace linkvane::service {

std::string defaultServiceHost()
{
#ifdef LINKVANE_SERVICE_HOST
    return LINKVANE_SERVICE_HOST;
#else
    return {};
#endif
}

} // namespace linkvane::service
