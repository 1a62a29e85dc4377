#include "http/TlsContext.h"

#include <map>
#include <mutex>
#include <openssl/ssl.h>

#ifdef _WIN32
#include "http/WindowsRootStore.h"
#endif

namespace linkvane::http {

namespace {

void trust(asio::ssl::context& context, const std::string& caFile)
{
    // A file that cannot be read adds nothing: verification then fails for servers
    // that only it would have vouched for.
    std::error_code ignored;
    if (!caFile.empty())
        context.load_verify_file(caFile, ignored);
}

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

std::shared_ptr<asio::ssl::context> makeContext(const std::string& extraCaFile)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    // TLS 1.2 with forward-secret AEAD suites only (as Mozilla's "intermediate" profile),
    // and TLS 1.3, whose suites all are.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(native, kTls12Ciphers);
    // Keys of at least 2048 bits (RSA) and no SHA-1 signatures, on every platform: Debian's
    // OpenSSL configuration asks for this level, an OpenSSL built for Windows does not.
    SSL_CTX_set_security_level(native, 2);
    context->set_verify_mode(asio::ssl::verify_peer);
    std::error_code ignored;
    context->set_default_verify_paths(ignored);
#ifdef _WIN32
    trustWindowsRoots(native);
#endif
#ifdef LINKVANE_EXTRA_CA_FILE
    trust(*context, LINKVANE_EXTRA_CA_FILE);
#endif
    trust(*context, extraCaFile);
    return context;
}

} // namespace

std::shared_ptr<asio::ssl::context> tlsClientContext(const std::string& extraCaFile)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<asio::ssl::context>> contexts;
    std::lock_guard guard(lock);
    auto& context = contexts[extraCaFile];
    if (!context)
        context = makeContext(extraCaFile);
    return context;
}

} // namespace linkvane::http
