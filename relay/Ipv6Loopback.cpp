/*
 * Prints its notice once, even when threads call together: the atomic exchange hands the old false
 * to a single caller.
 */
#include "relay/Ipv6Loopback.h"

#include <atomic>
#include <cstdio>

namespace linkvane::relay {

void noteNoIpv6Loopback(const std::error_code& why)
{
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true))
        std::fprintf(stderr, "linkvane: local tools reach the tunnels on 127.0.0.1 only, not on [::1]: %s\n",
                     why.message().c_str());
}

} // namespace linkvane::relay
