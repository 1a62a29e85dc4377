#pragma once

#include <optional>
#include <string>

#include "CliView.h"
#include "ExitCode.h"
#include "common/MainThread.h"
#include "common/StopSignal.h"
#include "service/TunnelControl.h"

namespace linkvane::cli {

// Signs in and waits until the device list is there or the sign-in failed; nothing when a
// signal stopped the wait.
std::optional<service::SignInResult> signInAndWait(MainThread& mainThread, const StopSignalWatch& stop,
                                                   service::TunnelControl& control, CliView& view);

// The failure a sign-in result stands for; nothing for a list (even an incomplete one).
std::optional<Failure> signInFailure(const service::SignInResult& result);

} // namespace linkvane::cli
