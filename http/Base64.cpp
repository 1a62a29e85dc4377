/*
 * Encodes bytes as Base64 text through OpenSSL's block encoder.
 */
#include "http/Base64.h"

#include <openssl/evp.h>

namespace linkvane::http {

std::string base64(std::string_view bytes)
{
    // Four characters per started group of three bytes, plus one for the terminating zero that
    // EVP_EncodeBlock writes but leaves out of its count.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

} // namespace linkvane::http
