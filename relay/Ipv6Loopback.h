#pragma once

#include <system_error>

namespace linkvane::relay {

// The local listeners take [::1] beside 127.0.0.1 where the machine allows. A ::1 that
// cannot be bound (IPv6 turned off, say) is no failure: this notes it on standard error,
// once for the whole process, whichever listener meets it first.
void noteNoIpv6Loopback(const std::error_code& why);

} // namespace linkvane::relay
