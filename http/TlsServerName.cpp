/*
 * Drops one final dot; a host of "." alone stays as it is.
 */
#include "http/TlsServerName.h"

namespace linkvane::http {

std::string tlsServerName(std::string_view host)
{
    if (host.size() > 1 && host.back() == '.')
        host.remove_suffix(1);
    return std::string(host);
}

} // namespace linkvane::http
