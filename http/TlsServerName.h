#pragma once

#include <string>
#include <string_view>

namespace linkvane::http {

// The name a TLS client asks for (server name indication) and checks the certificate
// against: the host as given, less the final dot of a fully qualified name ("host." is
// the name "host", as curl and browsers read it).
std::string tlsServerName(std::string_view host);

} // namespace linkvane::http
