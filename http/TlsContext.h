#pragma once

#include <asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace linkvane::http {

// The client TLS settings shared by every connection: TLS 1.2 with forward-secret AEAD
// suites only, or TLS 1.3; the server's certificate verified against the system's trusted roots, the build's extra
// CA file (when one was configured) and extraCaFile (when not empty). One context per
// extra file, made once: loading the trusted roots is the costly part.
std::shared_ptr<asio::ssl::context> tlsClientContext(const std::string& extraCaFile);

} // namespace linkvane::http
