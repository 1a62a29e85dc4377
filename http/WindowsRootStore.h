#pragma once

#include <openssl/ssl.h>

namespace linkvane::http {

// Adds the certificates of the Windows "ROOT" system store to the context's trusted
// roots: OpenSSL does not read that store itself. Returns how many it added.
int trustWindowsRoots(SSL_CTX* context);

} // namespace linkvane::http
