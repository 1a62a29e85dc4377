#pragma once

#include <system_error>
#include <type_traits>

namespace linkvane::http {

// Why a connection could not be made, where the socket's own error codes do not say it:
// the name lookup and the TLS handshake. A refused or timed-out TCP connection keeps its
// socket error (asio::error::connection_refused, asio::error::timed_out).
enum class ConnectError {
    NameNotResolved = 1,
    CertificateNotTrusted,
    CertificateNameMismatch,
    HandshakeFailed,
    CertificateExpired,
    CertificateNotYetValid,
    OldTlsVersion,
    CertificateWeakKey,
    CertificateWeakSignature,
};

const std::error_category& connectCategory();

inline std::error_code make_error_code(ConnectError error)
{
    return {static_cast<int>(error), connectCategory()};
}

} // namespace linkvane::http

template <> struct std::is_error_code_enum<linkvane::http::ConnectError> : std::true_type {
};
