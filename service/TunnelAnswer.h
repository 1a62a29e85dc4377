#pragma once

#include <cstdint>
#include <string>

namespace linkvane::service {

// A tunnel answer: a failure (no leading "*"), a relay to connect to, or a "*" answer
// without a usable relay (why says what was missing).
struct TunnelAnswer {
    enum class Kind { Failed, Relay, Unusable };
    Kind kind = Kind::Failed;
    std::string host;
    std::int32_t port = 0;
    std::string token;
    std::string why;
};

// "*", one character skipped unread, then an object with "host", "port" (a JSON number
// holding an integer) and "token".
TunnelAnswer readTunnelAnswer(const std::string& text);

} // namespace linkvane::service
