/*
 * Makes connection failures usable as std::error_code values by giving them their own error
 * category. The category turns a stored number back into a ConnectError and returns a short text
 * for it.
 */
#include "http/ConnectError.h"

#include <string>

namespace linkvane::http {

namespace {

class ConnectCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "linkvane.connect"; }

    std::string message(int value) const override
    {
        switch (static_cast<ConnectError>(value)) {
        case ConnectError::NameNotResolved:
            return "name not resolved";
        case ConnectError::CertificateNotTrusted:
            return "certificate not trusted";
        case ConnectError::CertificateNameMismatch:
            return "certificate for another host";
        case ConnectError::HandshakeFailed:
            return "TLS handshake failed";
        case ConnectError::CertificateExpired:
            return "certificate expired";
        case ConnectError::CertificateNotYetValid:
            return "certificate not yet valid";
        case ConnectError::OldTlsVersion:
            return "only an old TLS version offered";
        case ConnectError::CertificateWeakKey:
            return "its certificate uses a weak key";
        case ConnectError::CertificateWeakSignature:
            return "its certificate uses a weak signature";
        }
        // Reached by a number that matches no case, so an unknown value still yields a text that
        // shows it.
        return "connect error " + std::to_string(value);
    }
};

} // namespace

// Error categories are compared by address, so every caller has to get this one object; separate
// instances would make equal codes compare as different.
const std::error_category& connectCategory()
{
    static const ConnectCategory category;
    return category;
}

} // namespace linkvane::http
