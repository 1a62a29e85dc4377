/*
 * Turns the command line into Options, or into an exit status when the program should end at once.
 * The defaults go in first, CLI11 then writes the given values straight into the bound variables,
 * and what it cannot convert is settled after the parse: local user names are looked up, and the
 * command and tunnel kind become enumerators. Help and version requests and usage errors leave
 * through the two catch blocks, an unknown local user through the loop after them.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ExitCode.h"
#include "common/ProjectVersion.h"
#include "relay/PeerOwner.h"
#include "service/TunnelControl.h"

namespace linkvane::cli {

namespace {

constexpr const char* kProgram = "linkvane-cli";

// The numbers are typed here, not taken from ExitCode, so a change to its values has to be
// repeated in this text.
constexpr const char* kFooter = R"(Exit status:
  0      done: the list was printed, or the tunnel was closed by SIGINT or SIGTERM
  2      usage: bad options, no password, or no service to sign in to
  3      the service refused the user name or password
  4      the service could not be reached, or its certificate is not trusted
  5      the service's answer was no (whole) device list
  6      the device is not in the list, offline, or without tunnels
  7      the tunnel was refused, its local port could not be bound, or it was lost
  128+N  signal N stopped the program before its first sign-in had ended

Examples:
  linkvane-cli --user anna --password-file ~/.linkvane-password list --json
  linkvane-cli --user anna open --reconnect knx 11 < ~/.linkvane-password

See linkvane-cli(1) for the output lines and JSON objects.)";

std::string versionText()
{
    const std::string service = service::defaultServiceHost();
    return std::string(kProgram) + " " + projectVersion()
        + "\nservice: " + (service.empty() ? "none built in (name one with --service)" : service);
}

// The first word on the command line that nothing took, looked for from the
// subcommand the parse reached.
std::string firstUnexpected(const CLI::App& app)
{
    const std::vector<std::string> words = app.remaining(true);
    return words.empty() ? std::string() : words.front();
}

// What was wrong with the command line, naming the word that was.
std::string usageProblem(const CLI::ParseError& error, const CLI::App& app)
{
    // A missing command is recognised by its text, because a missing --user raises the same
    // exception type. A left-over "lst" is then reported as an unknown command, while no word, or
    // one starting with a dash, gives "a command is required".
    const std::string word = firstUnexpected(app);
    // The parser's own words for these name neither the word nor the commands.
    if (std::string_view(error.what()) == CLI::RequiredError("A subcommand").what())
        return word.empty() || word.starts_with('-') ? "a command is required: list or open"
                                                     : "unknown command " + word + " (the commands are list and open)";
    // After "open knx 11", a further 12 is an unexpected argument, and --jsn an unknown option.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !word.empty())
        return (word.starts_with('-') ? "unknown option " : "unexpected argument ") + word;
    // Other errors keep the parser's text, such as --web-port 70000 failing its range check.
    return error.what();
}

} // namespace

std::variant<Options, CommandLineDone> parseCommandLine(int argc, const char* const* argv)
{
    Options options;
    // These come before the options are bound: an option that is not given leaves its variable
    // alone, and capture_default_str() reads the value for the help text at the moment it is
    // called.
    options.service = service::defaultServiceHost();
    options.knxPort = service::TunnelControl::kDefaultKnxPort;
    options.webPort = service::TunnelControl::kDefaultWebPort;
    std::string kind;

    CLI::App app("Signs in to the Quelvo Linkvane cloud service; lists the devices or opens one tunnel", kProgram);
    app.footer(kFooter);
    app.set_version_flag("-V,--version", versionText(), "print the version and the built-in service host, and exit");
    // A subcommand made after this passes the options it does not know to the program's
    // own: they may come before or after the command.
    app.fallthrough();
    app.add_option("--service", options.service, "service host, HOST[:PORT]")->capture_default_str();
    // ExistingFile looks at the path during the parse, so a wrong one ends as a usage error before
    // any sign-in.
    app.add_option("--ca", options.ca, "extra trusted CA certificate file")->check(CLI::ExistingFile);
    // The range starts at 1, as binding port 0 would let the system pick some free port.
    app.add_option("--knx-port", options.knxPort, "local port of the KNX tunnel")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--web-port", options.webPort, "local port of the web tunnel")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--user", options.user, "user name of the service account")->required();
    app.add_option("--password-file", options.passwordFile,
                   "file whose first line is the password (default: one line of standard input)")
        ->check(CLI::ExistingFile);
    // Names are gathered as plain text and resolved after the parse, where an unknown one can be
    // reported by name.
    std::vector<std::string> allowedUsers;
    app.add_option("--allow-user", allowedUsers,
                   "let this local user's programs use the tunnel too (repeatable; by default only this user's)")
        ->type_name("NAME");
    app.add_flag("--allow-any-user", options.localUsers.anyUser, "let every local user's programs use the tunnel");
    app.add_flag("--json", options.json, "write one JSON object per line on standard output");
    app.add_flag("--verbose", options.verbose, "also write diag lines: what the service answered");
    app.add_subcommand("list", "print the account's devices");
    CLI::App* open = app.add_subcommand("open", "open one tunnel of a device until SIGINT or SIGTERM");
    open->add_option("kind", kind, "knx or web")->required()->check(CLI::IsMember({"knx", "web"}));
    open->add_option("id", options.device, "device id")->required();
    open->add_flag("--reconnect", options.reconnect,
                   "open the tunnel again whenever it fails or is lost, after a pause of 1 s doubling up to 60 s");
    // Exactly one command is taken; none at all raises the RequiredError that usageProblem()
    // compares by text.
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        // Success derives from ParseError, so it has to be caught first. CLI11 throws it for
        // --help and --version; exit() prints the text asked for and returns 0.
        return CommandLineDone{app.exit(done)};
    } catch (const CLI::ParseError& error) {
        // CLI11's exit() would return a code of its own for each kind of error, so it is not used
        // here: every parse error ends with the Usage status that the footer lists.
        std::cerr << kProgram << ": error: " << usageProblem(error, app) << std::endl;
        return CommandLineDone{static_cast<int>(ExitCode::Usage)};
    }
    for (const std::string& name : allowedUsers) {
        const std::optional<relay::LocalUserId> user = relay::localUserNamed(name);
        if (!user) {
            std::cerr << kProgram << ": error: --allow-user: no local user " << name << std::endl;
            // One unknown name ends the whole parse, so no Options come back with a shorter list
            // than was asked for.
            return CommandLineDone{static_cast<int>(ExitCode::Usage)};
        }
        options.localUsers.allowed.push_back(*user);
    }
    options.command = open->parsed() ? Options::Command::Open : Options::Command::List;
    // With the list command kind is still empty and becomes Knx, so options.kind has a meaning
    // only for Open.
    options.kind = kind == "web" ? relay::TunnelKind::Web : relay::TunnelKind::Knx;
    return options;
}

} // namespace linkvane::cli
