#include "service/FailureText.h"

#include <asio/error.hpp>

#include "common/ErrorText.h"
#include "http/ConnectError.h"
#include "http/HTTPcallThread.h"

namespace linkvane::service {

std::string describeConnectFailure(const std::error_code& connectFailure)
{
    using http::ConnectError;
    if (connectFailure == ConnectError::NameNotResolved)
        return "its name could not be resolved";
    if (connectFailure == ConnectError::CertificateNotTrusted)
        return "its certificate is not trusted";
    if (connectFailure == ConnectError::CertificateNameMismatch)
        return "its certificate is for another host";
    if (connectFailure == ConnectError::HandshakeFailed)
        return "the TLS handshake failed";
    if (connectFailure == asio::error::connection_refused)
        return "the connection was refused";
    if (connectFailure == asio::error::timed_out)
        return "the connection timed out";
    if (!connectFailure)
        return "no connection";
    return errorText(connectFailure);
}

std::string describeCallFailure(int StatusCode, const std::error_code& connectFailure)
{
    using Worker = http::THTTPcallThread;
    switch (StatusCode) {
    case Worker::kNoHost:
        return "no service host is given";
    case Worker::kNotConnected:
        return "the service cannot be reached (" + describeConnectFailure(connectFailure) + ")";
    case Worker::kRefused:
        return "the service answered with an error status";
    case Worker::kRedirect:
        return "the service redirected the request elsewhere";
    case Worker::kShortBody:
        return "the service's answer was cut short";
    default:
        return "the service did not answer (the connection ended or timed out)";
    }
}

std::string describeTunnelOpenFailure(const std::system_error& error, int localPort)
{
    const std::string port = "local port " + std::to_string(localPort);
    const std::error_code code = error.code();
    if (code == asio::error::address_in_use)
        return port + " is already in use by another program";
    if (code == asio::error::access_denied) {
#ifdef __linux__
        return port + " needs privileges to bind: give linkvane-port-helper, installed with the program, the"
                      " capability to bind low ports (setcap cap_net_bind_service=+ep on it)";
#else
        return port + " needs administrator privileges";
#endif
    }
    if (code == asio::error::connection_refused || code == asio::error::timed_out
        || code == asio::error::host_unreachable || code == asio::error::network_unreachable)
        return "the relay server cannot be reached (" + errorText(error.code()) + ")";
    return error.what();
}

} // namespace linkvane::service
