#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ExitCode.h"
#include "relay/TunnelTypes.h"
#include "service/QVLDevice.h"
#include "service/TunnelState.h"

namespace linkvane::cli {

// What linkvane-cli reports: results and events on standard output, as lines of text or
// one JSON object per line; errors and diagnostics on standard error in both forms. Each
// line is flushed as it is written, and text from the service can neither break a line
// nor drive a terminal. Diagnostics are written only when verbose.
class Output {
public:
    Output(bool json, bool verbose) : json_(json), verbose_(verbose) {}

    void device(const service::TQVLDevice& device);
    // A tunnel's new state; an off state that follows a failure of the same tunnel is not
    // a close of its own: the failure was its end, and it is left out.
    void state(std::int32_t devid, relay::TunnelKind kind, const service::TunnelState& state, bool afterFailure);
    void failed(std::int32_t devid, relay::TunnelKind kind, const std::string& reason);
    // One local client's connection through the tunnel failed; the tunnel stays open.
    void clientFailed(std::int32_t devid, relay::TunnelKind kind, const std::string& reason);
    // The pause before the next attempt to open the tunnel again.
    void retry(int attempt, std::chrono::milliseconds delay);
    // A failure; final when the program ends with its code, otherwise it is tried again.
    void error(const Failure& failure, bool final);
    // A signal stopped the program before its work began.
    void interrupted(int signal);
    void diagnostic(const std::string& line);

private:
    const bool json_;
    const bool verbose_;
};

} // namespace linkvane::cli
