/*
 * Turns each result or event into one line, as text or as a JSON object by json_. Both line()
 * overloads make their output harmless on the way out, so the methods above them pass on names and
 * reasons as they came. An error goes to standard error as text in either form, and JSON mode adds
 * an event for it on standard output.
 */
#include "Output.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "PrintableText.h"

namespace linkvane::cli {

namespace {

// The keys in the order the manual shows them.
using json = nlohmann::ordered_json;

const char* kindName(relay::TunnelKind kind)
{
    return kind == relay::TunnelKind::Knx ? "knx" : "web";
}

void line(std::ostream& out, const std::string& text)
{
    // The flush matters when the output is a pipe: a reader there sees an event when it happens,
    // not when a buffer fills.
    out << printable(text) << std::endl;
}

// Only ASCII, every other character escaped, and text that is no UTF-8 replaced: the
// line is plain whatever the service sent.
void line(const json& event)
{
    // The indent of -1 keeps the whole object on one line, and a line break inside a string comes
    // out as an escape.
    std::cout << event.dump(-1, ' ', true, json::error_handler_t::replace) << std::endl;
}

// The keys common to every tunnel state; a caller adds its own, such as port or reason, and they
// follow these in the output.
json stateEvent(std::int32_t devid, relay::TunnelKind kind, const char* state)
{
    return {{"event", "state"}, {"device", devid}, {"kind", kindName(kind)}, {"state", state}};
}

} // namespace

void Output::device(const service::TQVLDevice& device)
{
    if (json_)
        return line(json{{"id", device.id},
                         {"name", device.name},
                         {"sn", device.sn},
                         {"connected", device.connected},
                         {"supports", device.supports}});
    line(std::cout,
         "device " + std::to_string(device.id) + " connected=" + std::to_string(device.connected)
             + " supports=" + std::to_string(device.supports) + " sn=" + device.sn + " name=" + device.name);
}

void Output::state(std::int32_t devid, relay::TunnelKind kind, const service::TunnelState& state, bool afterFailure)
{
    // Only the off state is dropped: an open or requested one is still reported after a failure.
    if (afterFailure && !state.isOpen() && !state.isRequested())
        return;
    if (!json_)
        return line(std::cout, "state " + std::to_string(devid) + " " + kindName(kind) + " " + state.text());
    if (state.isOpen()) {
        json event = stateEvent(devid, kind, "open");
        event["port"] = state.port();
        line(event);
    } else if (state.isRequested()) {
        line(stateEvent(devid, kind, "requested"));
    } else {
        line(stateEvent(devid, kind, "closed"));
    }
}

void Output::failed(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    if (json_) {
        json event = stateEvent(devid, kind, "failed");
        event["reason"] = reason;
        line(event);
    } else {
        line(std::cout, "state " + std::to_string(devid) + " " + kindName(kind) + " failed " + reason);
    }
    // Written in both forms. A Failure later built from the same reason is marked as written, so
    // that error() does not put it on standard error a second time.
    line(std::cerr, "error: " + reason);
}

void Output::clientFailed(std::int32_t devid, relay::TunnelKind kind, const std::string& reason)
{
    if (json_)
        return line(json{{"event", "client-failed"}, {"device", devid}, {"kind", kindName(kind)}, {"reason", reason}});
    line(std::cout, "client-failed " + std::to_string(devid) + " " + kindName(kind) + " " + reason);
}

void Output::retry(int attempt, std::chrono::milliseconds delay)
{
    if (json_)
        return line(json{{"event", "retry"}, {"attempt", attempt}, {"delay_ms", delay.count()}});
    line(std::cout, "retry " + std::to_string(attempt) + " after " + std::to_string(delay.count()) + " ms");
}

void Output::error(const Failure& failure, bool final)
{
    if (json_) {
        json event{{"event", "error"}, {"error", exitCodeName(failure.code)}, {"reason", failure.reason}};
        // The exit key is there only when the program ends, which tells a reader this error from
        // one that a retry follows: a final DeviceUnusable carries 6.
        if (final)
            event["exit"] = static_cast<int>(failure.code);
        line(event);
    }
    // A reason already written is left out here only; the JSON event above still goes out, as it
    // is what carries the code's name.
    if (!failure.written)
        line(std::cerr, "error: " + failure.reason);
}

void Output::interrupted(int signal)
{
    if (json_)
        line(json{{"event", "error"}, {"error", "interrupted"}, {"signal", signal}, {"exit", 128 + signal}});
    line(std::cerr, "error: the sign-in was interrupted by signal " + std::to_string(signal));
}

void Output::diagnostic(const std::string& text)
{
    if (verbose_)
        line(std::cerr, "diag " + text);
}

} // namespace linkvane::cli
