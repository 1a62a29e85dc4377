#pragma once

#include <string>

namespace linkvane::service {

// How a sign-in ended, for a view that acts on it rather than showing its text.
struct SignInResult {
    enum class Outcome {
        // The device list came; it may be incomplete (reason says why).
        Listed,
        // The service refused the user name or password.
        Refused,
        // The service could not be reached, its certificate was not trusted, or it did
        // not answer.
        Unreachable,
        // The service answered, but not with a device list.
        Unreadable,
        // This build names no service.
        NotConfigured,
    };

    Outcome outcome = Outcome::Listed;
    // Why the sign-in failed, or why a list is incomplete; empty otherwise.
    std::string reason;

    bool listed() const { return outcome == Outcome::Listed; }
};

} // namespace linkvane::service
