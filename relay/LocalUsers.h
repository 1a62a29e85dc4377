#pragma once

#include <algorithm>
#include <vector>

#include "relay/PeerOwner.h"

namespace linkvane::relay {

// Who may use the tunnels' local ports: always the user the program runs as, and besides
// it these users, or anyone. A tunnel is a way into a building's installation: another
// user of the machine gets one only when it is named.
struct LocalUsers {
    bool anyUser = false;
    std::vector<LocalUserId> allowed;

    bool allows(const LocalUserId& user, const LocalUserId& self) const
    {
        return anyUser || user == self || std::find(allowed.begin(), allowed.end(), user) != allowed.end();
    }
};

} // namespace linkvane::relay
