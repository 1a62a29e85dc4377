/*
 * Turns error codes and call status codes into short English phrases, and sorts failed sign-ins
 * into outcomes. describeCallFailure adds the words of describeIoError in brackets through
 * withCause, while the relay and tunnel texts take theirs from errorText. The functions keep no
 * state and can be called in any order.
 */
#include "service/FailureText.h"

#include <asio/error.hpp>

#include "common/ErrorText.h"
#include "http/ConnectError.h"
#include "http/HTTPcallThread.h"
#include "relay/PortHelper.h"

namespace linkvane::service {

// The phrases are clauses without a capital or full stop, because withCause sets them in brackets
// inside a longer sentence. A code with no phrase here falls through to errorText.
std::string describeIoError(const std::error_code& ioError)
{
    using http::ConnectError;
    if (ioError == ConnectError::NameNotResolved)
        return "its name could not be resolved";
    if (ioError == ConnectError::CertificateNotTrusted)
        return "its certificate is not trusted";
    if (ioError == ConnectError::CertificateNameMismatch)
        return "its certificate is for another host";
    if (ioError == ConnectError::HandshakeFailed)
        return "the TLS handshake failed";
    if (ioError == ConnectError::CertificateExpired)
        return "its certificate has expired";
    if (ioError == ConnectError::CertificateNotYetValid)
        return "its certificate is not yet valid";
    if (ioError == ConnectError::OldTlsVersion)
        return "it offers only an old TLS version";
    if (ioError == asio::error::connection_refused)
        return "the connection was refused";
    if (ioError == asio::error::timed_out)
        return "the connection timed out";
    if (ioError == asio::error::eof)
        return "the connection ended";
    // Read here as an answer head over its limit, not as an oversized datagram.
    if (ioError == asio::error::message_size)
        return "the head of its answer is too long";
    // std::errc names a condition, not a code, so codes of other categories that map to
    // bad_message match too.
    if (ioError == std::errc::bad_message)
        return "its answer has no head";
    return errorText(ioError);
}

namespace {

// The base text, and the I/O error in brackets when there is one (otherwise, when given,
// the words that stand for it).
std::string withCause(const std::string& text, const std::error_code& ioError, const char* unknownCause = nullptr)
{
    // An error_code is true when its value is not zero, so the default {} counts as no error. With
    // connection_refused the result is "the service cannot be reached (the connection was
    // refused)"; with no error and "no connection" given, it ends in "(no connection)".
    if (ioError)
        return text + " (" + describeIoError(ioError) + ")";
    return unknownCause ? text + " (" + unknownCause + ")" : text;
}

} // namespace

// ioError shows only for kNotConnected, kShortBody and unlisted codes; the other texts already say
// the whole cause.
std::string describeCallFailure(int StatusCode, const std::error_code& ioError)
{
    using Worker = http::THTTPcallThread;
    switch (StatusCode) {
    case Worker::kNoHost:
        return "no service host is given";
    case Worker::kNotConnected:
        return withCause("the service cannot be reached", ioError, "no connection");
    case Worker::kRefused:
        return "the service answered with an error status";
    case Worker::kRedirect:
        return "the service redirected the request elsewhere";
    case Worker::kShortBody:
        return withCause("the service's answer was cut short", ioError);
    case Worker::kTooLarge:
        return "the service's answer is too large (over " + std::to_string(Worker::kBodyLimit / (1024 * 1024))
            + " MiB)";
    default:
        return withCause("the service did not answer", ioError, "the connection ended or timed out");
    }
}

// Lists the same codes as describeCallFailure, so a new code needs a place in both. kNotConnected
// takes the default along with unknown codes. kShortBody is Unreadable because an answer had
// begun. Worker::kRefused is an error status, not a rejected password, so Outcome::Refused never
// comes from here.
SignInResult::Outcome signInFailureOutcome(int StatusCode)
{
    using Worker = http::THTTPcallThread;
    switch (StatusCode) {
    case Worker::kNoHost:
        return SignInResult::Outcome::NotConfigured;
    case Worker::kRefused:
    case Worker::kRedirect:
    case Worker::kShortBody:
    case Worker::kTooLarge:
        return SignInResult::Outcome::Unreadable;
    default:
        return SignInResult::Outcome::Unreachable;
    }
}

std::string describeRelayFailure(const relay::RelayFailure& failure)
{
    using Cause = relay::RelayFailure::Cause;
    switch (failure.cause) {
    case Cause::Unreachable:
        return "the relay server cannot be reached (" + errorText(failure.error) + ")";
    case Cause::Refused:
        return "the relay server refused the tunnel";
    case Cause::NoAnswer:
        return "the relay server did not answer";
    // Ended has no text of its own: the error code tested below decides it.
    case Cause::Ended:
        break;
    }
    // No error and end of file both mean an orderly close.
    if (!failure.error || failure.error == asio::error::eof)
        return "the relay server closed the connection";
    if (failure.error == asio::error::timed_out)
        return "the relay server stopped answering (the connection timed out)";
    return "the relay connection failed (" + errorText(failure.error) + ")";
}

std::string describeTunnelOpenFailure(const std::error_code& error, int localPort)
{
    const std::string port = "local port " + std::to_string(localPort);
    if (error == asio::error::address_in_use)
        return port + " is already in use by another program";
    // Group membership is taken up at login, hence the advice to sign in again.
    if (error == relay::notInPortHelperGroup())
        return port + " needs privileges: add yourself to the group " + relay::kPortHelperGroup
            + " (as root: adduser YOUR-NAME " + relay::kPortHelperGroup
            + ", then sign in again), or ask the"
              " administrator of this computer";
    // On Linux, binding a low port without cap_net_bind_service fails with this code.
    if (error == asio::error::access_denied) {
#ifdef __linux__
        return port
            + " needs privileges to bind: give linkvane-port-helper, installed with the program, the"
              " capability to bind low ports (setcap cap_net_bind_service=+ep on it)";
#else
        return port + " needs administrator privileges";
#endif
    }
    // These codes come from connecting, not from binding, so the text blames the relay and leaves
    // the port out.
    if (error == asio::error::connection_refused || error == asio::error::timed_out
        || error == asio::error::host_unreachable || error == asio::error::network_unreachable)
        return "the relay server cannot be reached (" + errorText(error) + ")";
    return error.message();
}

} // namespace linkvane::service
