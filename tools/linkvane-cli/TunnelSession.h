#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Backoff.h"
#include "CliView.h"
#include "ExitCode.h"
#include "Output.h"
#include "SignIn.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"
#include "service/TunnelControl.h"

namespace linkvane::cli {

// Signs in and opens one tunnel of one device, and keeps it open until a stop signal. With
// reconnect, a tunnel that fails or is lost is opened again after a back-off pause, with a
// new sign-in, for as long as it takes; its local port stays bound meanwhile, and the
// next tunnel takes the bound sockets over. A refused
// sign-in always ends it: a wrong password does not get better by trying again.
class TunnelSession {
public:
    struct Settings {
        std::int32_t device = 0;
        relay::TunnelKind kind = relay::TunnelKind::Knx;
        bool reconnect = false;
    };

    // A tunnel that stayed open this long was not a flapping one: the next pause after its
    // loss is the first one again.
    static constexpr std::chrono::seconds kSteadyOpen{60};

    TunnelSession(MainThread& mainThread, const StopSignalWatch& stop, service::TunnelControl& control, CliView& view,
                  Output& output, Settings settings);

    // The program's exit status.
    int run();

private:
    // One sign-in, open and wait for the tunnel's end; nothing when a signal stopped it.
    std::optional<Failure> attempt();
    std::optional<Failure> signIn();
    std::optional<Failure> openAndKeep();
    void closeTunnel();
    // Waits out the pause before the next attempt with the tunnel's port held.
    void pauseBeforeRetry();
    int stoppedStatus() const;

    MainThread& mainThread_;
    const StopSignalWatch& stop_;
    service::TunnelControl& control_;
    CliView& view_;
    Output& output_;
    const Settings settings_;
    Backoff backoff_;
    bool signedIn_ = false;
    bool openedSteadily_ = false;
};

} // namespace linkvane::cli
