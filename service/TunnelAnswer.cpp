/*
 * Turns the service's reply to a tunnel request into a failure, a relay to connect to, or an
 * unusable answer, checking port and host before the caller opens anything with them.
 */
#include "service/TunnelAnswer.h"

#include <cmath>

#include "service/JsonValue.h"

namespace linkvane::service {

namespace {

// The longest name a host can have.
constexpr std::size_t kMaxHostLength = 253;

// Starts from a fresh answer, so a host or port already read never leaves with a rejection.
TunnelAnswer unusable(std::string why)
{
    TunnelAnswer answer;
    answer.kind = TunnelAnswer::Kind::Unusable;
    answer.why = std::move(why);
    return answer;
}

} // namespace

TunnelAnswer readTunnelAnswer(const std::string& text)
{
    // The default kind is Failed; why stays empty, as QVLcallReturned reports the body itself.
    if (text.empty() || text.front() != '*')
        return {};
    // For "*" alone, substr(2) would throw, so short texts parse as empty.
    const nlohmann::json parsed = parseAnswer(text.size() > 2 ? text.substr(2) : std::string());
    if (!parsed.is_object())
        return unusable("the answer holds no relay object");
    TunnelAnswer answer;
    answer.kind = TunnelAnswer::Kind::Relay;
    try {
        answer.host = jsonString(parsed, "host");
        const auto port = parsed.find("port");
        if (port == parsed.end() || !port->is_number())
            return unusable("the answer holds no relay port number");
        const double number = port->get<double>();
        // Checked as a double before the cast: 443.0 passes, while 443.5, 0 and 65536 are refused.
        if (std::trunc(number) != number || number < 1 || number > 65535)
            return unusable("the relay port " + port->dump() + " is not a port number");
        answer.port = static_cast<std::int32_t>(number);
        answer.token = jsonString(parsed, "token");
    } catch (const JsonReadError& error) {
        return unusable(std::string("the relay object is incomplete: ") + error.what());
    }
    if (answer.host.empty())
        return unusable("the answer names no relay host");
    if (answer.host.size() > kMaxHostLength)
        return unusable("the relay host name is longer than " + std::to_string(kMaxHostLength) + " characters");
    return answer;
}

} // namespace linkvane::service
