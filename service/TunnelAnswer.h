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

// "*", one character skipped unread, then an object with "host" (a host name of at most
// 253 characters), "port" (a JSON number holding an integer) and "token". The object is
// read as any service answer is, in linear time and to a bounded depth.
TunnelAnswer readTunnelAnswer(const std::string& text);

} // namespace linkvane::service
