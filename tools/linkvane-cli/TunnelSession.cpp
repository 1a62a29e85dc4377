/*
 * Runs one tunnel as a loop of attempts: each signs in, checks the device, opens the tunnel and
 * waits for its end, and run() then ends the program or pauses and goes round again. An attempt
 * without a failure means that a signal came. The waits serve the main thread. Two flags outlive
 * an attempt: signedIn_ decides the exit status after a signal, openedSteadily_ whether the
 * back-off starts over.
 */
#include "TunnelSession.h"

namespace linkvane::cli {

namespace {

// How long the close requests of the tunnel may take before the program ends.
constexpr auto kCloseAnswerWait = std::chrono::milliseconds(2000);

// Why the device cannot have a tunnel, or nothing when it can.
std::optional<std::string> unusable(service::TunnelControl& control, std::int32_t devid)
{
    const service::TQVLDevice* device = control.findDevice(devid);
    const std::string name = "device " + std::to_string(devid);
    if (!device)
        return name + " is not in the list";
    // The order picks the reason: a device that is offline and also lacks tunnels is reported as
    // offline.
    if (device->connected != 1)
        return name + " is offline";
    if (device->supports <= 1)
        return name + " does not support tunnels";
    return std::nullopt;
}

} // namespace

TunnelSession::TunnelSession(MainThread& mainThread, const StopSignalWatch& stop, service::TunnelControl& control,
                             CliView& view, Output& output, Settings settings)
    : mainThread_(mainThread), stop_(stop), control_(control), view_(view), output_(output), settings_(settings)
{
    view_.watchedDevice = settings_.device;
    // From a tunnel's end to the next one's opening, no other program gets its port.
    control_.keepLocalPortsBound(settings_.reconnect);
}

int TunnelSession::run()
{
    for (;;) {
        const std::optional<Failure> failure = attempt();
        if (!failure)
            return stoppedStatus();
        // With reconnect, a device that is offline or not listed is tried again, since the next
        // attempt signs in anew. Usage stays final because the options do not change between
        // attempts.
        const bool final =
            !settings_.reconnect || failure->code == ExitCode::SignInRefused || failure->code == ExitCode::Usage;
        output_.error(*failure, final);
        if (final) {
            // The close request from the end of the attempt may still be unanswered; leaving waits
            // for it, but no longer than the limit.
            mainThread_.serveUntil([&] { return control_.pendingCalls() == 0; }, kCloseAnswerWait);
            return static_cast<int>(failure->code);
        }
        pauseBeforeRetry();
        if (stop_.stopped())
            return stoppedStatus();
    }
}

std::optional<Failure> TunnelSession::attempt()
{
    // signIn() gives nothing both for success and for a signal, so the stop check that follows has
    // to tell them apart.
    if (std::optional<Failure> failure = signIn())
        return failure;
    if (stop_.stopped())
        return std::nullopt;
    if (const std::optional<std::string> why = unusable(control_, settings_.device))
        return Failure{ExitCode::DeviceUnusable, *why};
    return openAndKeep();
}

std::optional<Failure> TunnelSession::signIn()
{
    const std::optional<service::SignInResult> result = signInAndWait(mainThread_, stop_, control_, view_);
    if (!result)
        return std::nullopt;
    std::optional<Failure> failure = signInFailure(*result);
    // Once true it stays true: a sign-in that fails during a later reconnect does not turn a
    // signal into an interruption.
    signedIn_ = signedIn_ || !failure;
    return failure;
}

std::optional<Failure> TunnelSession::openAndKeep()
{
    // Looks the device up afresh on each call, so one that has gone from the list counts as off
    // and ends the waits below.
    const auto state = [this] {
        const service::TQVLDevice* device = control_.findDevice(settings_.device);
        return device ? device->tunnel(settings_.kind) : service::TunnelState::off();
    };
    // Otherwise the failure of an earlier attempt could be taken for the reason this one ended.
    view_.forgetFailure();
    control_.ButtonClick(settings_.device, settings_.kind);
    mainThread_.serveUntil([&] { return stop_.stopped() || !state().isRequested(); });
    std::optional<std::chrono::steady_clock::time_point> openedAt;
    if (state().isOpen()) {
        openedAt = std::chrono::steady_clock::now();
        mainThread_.serveUntil([&] { return stop_.stopped() || !state().isOpen(); });
    }
    // Taken before the close, so that the reason is the one that ended the tunnel.
    const std::optional<std::string> failure = view_.failure();
    closeTunnel();
    if (stop_.stopped())
        return std::nullopt;
    // A tunnel that never opened has no openedAt and is not steady. One lost after 59 seconds lets
    // the pauses go on from where they were, one lost after 60 starts them over.
    openedSteadily_ = openedAt && std::chrono::steady_clock::now() - *openedAt >= kSteadyOpen;
    if (failure)
        return Failure{ExitCode::TunnelFailed, *failure, true};
    return Failure{ExitCode::TunnelFailed, "the tunnel was closed"};
}

void TunnelSession::closeTunnel()
{
    if (stop_.stopped())
        control_.keepLocalPortsBound(settings_.reconnect);
    control_.closeTunnel(settings_.device, settings_.kind);
    // Only a stop waits here. After a failure, run() waits if it is final, and otherwise the pause
    // before the retry keeps serving the main thread.
    if (stop_.stopped())
        mainThread_.serveUntil([&] { return control_.pendingCalls() == 0; }, kCloseAnswerWait);
}

void TunnelSession::pauseBeforeRetry()
{
    if (openedSteadily_)
        backoff_.reset();
    // Cleared because the next attempt may fail at its sign-in, before openAndKeep() sets it
    // again; a stale true would reset the back-off once more.
    openedSteadily_ = false;
    const std::chrono::milliseconds pause = backoff_.next();
    // Held until the next tunnel takes the port over, the sign-in before it included.
    if (const std::error_code ec = control_.holdLocalPort(settings_.kind)) {
        // A port that cannot be held does not stop the retry; it is only mentioned in the
        // diagnostics.
        const bool knx = settings_.kind == relay::TunnelKind::Knx;
        const int port = knx ? control_.knxLocalPort() : control_.webLocalPort();
        output_.diagnostic("local port " + std::to_string(port)
                           + " is not held while the tunnel is down: " + ec.message());
    }
    output_.retry(backoff_.attempt(), pause);
    // A signal cuts the pause short, and run() checks for it right after.
    mainThread_.serveUntil([&] { return stop_.stopped(); }, pause);
}

int TunnelSession::stoppedStatus() const
{
    // A signal is how an open tunnel is ended; before the first sign-in it interrupts.
    if (signedIn_)
        return static_cast<int>(ExitCode::Success);
    output_.interrupted(stop_.signalNumber());
    // For example, SIGTERM, number 15, gives 143.
    return 128 + stop_.signalNumber();
}

} // namespace linkvane::cli
