#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "relay/LocalUsers.h"
#include "relay/TunnelTypes.h"

namespace linkvane::cli {

// What linkvane-cli was asked to do.
struct Options {
    enum class Command { List, Open };

    std::string service;
    std::string ca;
    int knxPort = 0;
    int webPort = 0;
    std::string user;
    std::string passwordFile;
    bool json = false;
    bool verbose = false;
    Command command = Command::List;
    relay::TunnelKind kind = relay::TunnelKind::Knx;
    std::int32_t device = 0;
    bool reconnect = false;
    // Who besides this user may use the tunnel's local port.
    relay::LocalUsers localUsers;
};

// The program's exit status when the command line was all there was to do (help, the
// version) or could not be used (2, after one "linkvane-cli: error: ..." line on standard
// error that names what was wrong).
struct CommandLineDone {
    int status;
};

// The options, which may come before or after the command; or the end of the program.
std::variant<Options, CommandLineDone> parseCommandLine(int argc, const char* const* argv);

} // namespace linkvane::cli
