#include "service/FailureText.h"

#include <asio/error.hpp>

#include "common/ErrorText.h"
#include "http/HTTPcallThread.h"

namespace linkvane::service {

std::string describeCallFailure(int StatusCode)
{
    using Worker = http::THTTPcallThread;
    switch (StatusCode) {
    case Worker::kNoHost:
        return "no service host is given";
    case Worker::kNotConnected:
        return "the service cannot be reached (no connection, or its certificate was not accepted)";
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
