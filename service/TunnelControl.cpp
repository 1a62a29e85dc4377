#include "service/TunnelControl.h"

#include <algorithm>
#include <cassert>
#include <openssl/crypto.h>
#include <system_error>

#include "common/MainThread.h"
#include "common/WireText.h"
#include "service/DeviceListAnswer.h"
#include "service/FailureText.h"

namespace linkvane::service {

namespace {

const char* kindName(TunnelKind kind)
{
    return kind == TunnelKind::Knx ? "KNX" : "web";
}

// Why the service would not list the devices of a wrong user name or password.
constexpr const char* kPasswordRefused = "the service refused the user name or password";

// The control's records belong to the main thread: every entry point but the two that
// hand over to it runs there.
void expectMainThread()
{
    assert(mainThread().isCurrent() && "the tunnel control is used on the main thread only");
}

} // namespace

TunnelControl::TunnelControl(TunnelView& view, int knxLocalPort, int webLocalPort, std::string serviceHost,
                             relay::RelayLimits relayLimits)
    : view_(view),
      knxLocalPort_(knxLocalPort),
      webLocalPort_(webLocalPort),
      serviceHost_(std::move(serviceHost)),
      registry_(std::make_unique<relay::TRemoteConnections>(
          std::move(relayLimits), [this](int devid, TunnelKind kind) { localToolsChanged(devid, kind); }))
{
}

void TunnelControl::localToolsChanged(std::int32_t devid, TunnelKind kind)
{
    // Posted, not waited for: a local client's thread must not wait on the window. The
    // number is read when the hand-off runs, so the last one shown is the current one.
    mainThread().post([this, alive = std::weak_ptr<void>(alive_), devid, kind] {
        if (alive.lock() && !closed_ && !viewGone_ && registry_)
            view_.showLocalTools(devid, kind, registry_->localTools(devid, kind));
    });
}

TunnelControl::~TunnelControl()
{
    viewGone_ = true;
    closeAll();
}

void TunnelControl::closeAll()
{
    expectMainThread();
    closed_ = true;
    // Destroying the registry closes every tunnel; its relay events still reach this
    // control through the hand-off while it waits, and find their records.
    registry_.reset();
    httpcalls.clear();
}

std::error_code TunnelControl::holdLocalPort(TunnelKind kind)
{
    expectMainThread();
    if (!registry_)
        return std::make_error_code(std::errc::operation_canceled);
    const bool knx = kind == TunnelKind::Knx;
    // KNX tools come over UDP and over TCP; browsers over TCP.
    return registry_->holdPort(knx ? knxLocalPort_ : webLocalPort_, knx, true);
}

void TunnelControl::showDiagnostic(const std::string& line)
{
    view_.appendDiagnostic(boundedText(line, kMaxShownText));
}

TQVLDevice* TunnelControl::findDevice(std::int32_t devid)
{
    return deviceIndex_.find(devicelist, devid);
}

TunnelState* TunnelControl::tunnelState(std::int32_t devid, TunnelKind kind)
{
    TQVLDevice* device = findDevice(devid);
    return device ? &device->tunnel(kind) : nullptr;
}

std::optional<std::int32_t>& TunnelControl::currentDevice(TunnelKind kind)
{
    return kind == TunnelKind::Knx ? connectedKNXdev : connectedWWWdev;
}

void TunnelControl::startCall(const ServiceRequest& request, bool opensTunnel, http::THTTPcallEvent handler)
{
    auto call = std::make_unique<http::THTTPcall>(this);
    call->post = request.body;
    call->call = request.call;
    call->devid = request.devid;
    call->proto = request.kind ? static_cast<std::int32_t>(*request.kind) : 0;
    call->TrustedCaFile = trustedCaFile;
    call->Timeouts = callTimeouts;
    call->OnFinished = std::move(handler);
    call->OnFailed = [this](http::THTTPcall* Sender, const http::THTTPcallFailure& Failure) {
        callFailed(Sender, Failure);
    };
    http::THTTPcall& started = *call;
    httpcalls.push_back({std::move(call), request.kind, opensTunnel, opensTunnel});
    started.Connect(serviceUrl(serviceHost_, request.path), "POST");
}

TunnelControl::PendingCall TunnelControl::takeCall(http::THTTPcall* Sender)
{
    const auto found = std::find_if(httpcalls.begin(), httpcalls.end(),
                                    [Sender](const PendingCall& pending) { return pending.call.get() == Sender; });
    if (found == httpcalls.end())
        return {};
    PendingCall taken = std::move(*found);
    httpcalls.erase(found);
    return taken;
}

void TunnelControl::ConnectButtonClick()
{
    expectMainThread();
    view_.setConnectEnabled(false);
    view_.setErrorText("");
    username = view_.usernameText();
    password = view_.passwordText();
    if (closed_)
        return;
    if (serviceHost_.empty()) {
        signInFailed("No service is configured in this build.", {SignInResult::Outcome::NotConfigured, ""});
        return;
    }
    startCall(deviceListRequest(username, password), false,
              [this](http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText, const std::string& Body) {
                  listLoaded(Sender, StatusCode, HTTPCode, BodyText, Body);
              });
}

namespace {

bool isSignIn(const auto& pending)
{
    return !pending.kind && !pending.refreshesList;
}

} // namespace

bool TunnelControl::signingIn() const
{
    return std::any_of(httpcalls.begin(), httpcalls.end(),
                       [](const PendingCall& pending) { return isSignIn(pending); });
}

void TunnelControl::cancelSignIn()
{
    expectMainThread();
    const auto signIn =
        std::find_if(httpcalls.begin(), httpcalls.end(), [](const PendingCall& pending) { return isSignIn(pending); });
    if (signIn == httpcalls.end())
        return;
    // The call goes, its worker cancelled: its answer, if one still comes, reaches nobody.
    httpcalls.erase(signIn);
    showDiagnostic("the sign-in was cancelled");
    view_.setErrorText("");
    view_.setConnectEnabled(true);
}

void TunnelControl::signOut()
{
    expectMainThread();
    if (closed_)
        return;
    cancelSignIn();
    // Every record goes as a record that left the list does: its open tunnels are closed.
    for (const auto& device : devicelist)
        device->todel = true;
    removeUnconfirmed();
    listed_ = false;
    OPENSSL_cleanse(password.data(), password.size());
    password.clear();
    view_.showSignIn();
}

void TunnelControl::callFailed(http::THTTPcall* Sender, const http::THTTPcallFailure& Failure)
{
    const PendingCall pending = takeCall(Sender);
    if (!pending.call)
        return;
    const std::string reason =
        Failure.Reason.empty() ? describeCallFailure(Failure.StatusCode, Failure.IoError) : Failure.Reason;
    if (pending.refreshesList)
        return refreshFailed(reason);
    if (!pending.kind) {
        const std::string shown = boundedText(reason, kMaxShownText);
        signInFailed("Sign-in failed: " + shown + ".", {signInFailureOutcome(Failure.StatusCode), shown});
        return;
    }
    const std::int32_t devid = pending.call->devid;
    const TunnelKind kind = *pending.kind;
    if (pending.wanted)
        tunnelFailed(devid, kind, reason);
    else
        showDiagnostic(std::string("close request of the ") + kindName(kind) + " tunnel of device "
                       + std::to_string(devid) + " failed: " + reason);
}

void TunnelControl::listLoaded(http::THTTPcall* Sender, int, int, bool BodyText, const std::string& Body)
{
    PendingCall pending = takeCall(Sender);
    if (isLoginRefused(Body)) {
        signInFailed("Login failed.", {SignInResult::Outcome::Refused, kPasswordRefused});
        return;
    }
    SignInResult result;
    if (!BodyText) {
        result.reason = boundedText("the answer is no text with a length (Content-Type \""
                                        + (Sender ? Sender->ContentType : std::string()) + "\")",
                                    kMaxShownText);
        showDiagnostic(kNoListPrefix + result.reason);
    }
    const DeviceListAnswer answer = readDeviceList(Body);
    if (!answer.isArray) {
        // Not a list of devices (a maintenance page, say): the sign-in did not succeed.
        showDiagnostic(kNoListPrefix + answer.notAList);
        // The first reason is the most telling: an answer that is no text is no array either.
        if (result.reason.empty())
            result.reason = answer.notAList;
        result.outcome = SignInResult::Outcome::Unreadable;
        signInFailed("Sign-in failed: the service's answer could not be read.", result);
        return;
    }
    if (answer.error && result.reason.empty())
        result.reason = "an entry of the device list cannot be read; the list is incomplete";
    pending.call.reset();
    takeList(answer);
    view_.signInEnded(result);
}

void TunnelControl::takeList(const DeviceListAnswer& answer)
{
    mergeList(answer);
    removeUnconfirmed();
    listed_ = true;
    view_.updateDeviceList();
}

void TunnelControl::refreshList()
{
    expectMainThread();
    const bool refreshing = std::any_of(httpcalls.begin(), httpcalls.end(),
                                        [](const PendingCall& pending) { return pending.refreshesList; });
    if (!listed_ || closed_ || refreshing || serviceHost_.empty())
        return;
    startCall(deviceListRequest(username, password), false,
              [this](http::THTTPcall* Sender, int, int, bool BodyText, const std::string& Body) {
                  listRefreshed(Sender, BodyText, Body);
              });
    httpcalls.back().refreshesList = true;
}

void TunnelControl::listRefreshed(http::THTTPcall* Sender, bool BodyText, const std::string& Body)
{
    PendingCall pending = takeCall(Sender);
    if (isLoginRefused(Body))
        return refreshFailed(kPasswordRefused);
    const DeviceListAnswer answer = readDeviceList(Body);
    if (!BodyText || !answer.isArray)
        return refreshFailed("the service's answer is not a device list");
    pending.call.reset();
    takeList(answer);
    view_.setRefreshText("");
}

void TunnelControl::refreshFailed(const std::string& reason)
{
    showDiagnostic("the list could not be refreshed: " + reason);
    view_.setRefreshText("The list could not be refreshed: " + boundedText(reason, kMaxShownText));
}

void TunnelControl::signInFailed(const std::string& errorText, const SignInResult& result)
{
    view_.setErrorText(errorText);
    view_.setConnectEnabled(true);
    view_.signInEnded(result);
}

void TunnelControl::mergeList(const DeviceListAnswer& answer)
{
    for (const auto& device : devicelist)
        device->todel = true;
    std::size_t diagnosed = 0;
    for (const DeviceEntry& entry : answer.entries) {
        if (diagnosed++ < kDiagnosedEntries)
            showDiagnostic(" " + entry.name + " " + std::to_string(entry.id) + " " + entry.sn);
        if (entry.sn.empty())
            continue;
        TQVLDevice* device = findDevice(entry.id);
        if (!device)
            device = devicelist.emplace_back(std::make_unique<TQVLDevice>()).get();
        device->sn = entry.sn;
        device->id = entry.id;
        device->name = entry.name;
        device->connected = entry.connected;
        device->supports = entry.supports;
        device->todel = false;
    }
    if (answer.entries.size() > kDiagnosedEntries)
        showDiagnostic(" ... and " + std::to_string(answer.entries.size() - kDiagnosedEntries) + " more");
    if (answer.error)
        showDiagnostic(kListFailedLine);
}

void TunnelControl::removeUnconfirmed()
{
    std::vector<std::unique_ptr<TQVLDevice>> removed;
    std::vector<std::unique_ptr<TQVLDevice>> kept;
    for (auto& device : devicelist)
        (device->todel ? removed : kept).push_back(std::move(device));
    devicelist = std::move(kept);
    for (const auto& device : removed) {
        for (const TunnelKind kind : {TunnelKind::Knx, TunnelKind::Web})
            if (!device->tunnel(kind).isOff())
                DisconnectProto(kind, device->id);
    }
}

void TunnelControl::ButtonClick(std::int32_t devid, TunnelKind kind)
{
    expectMainThread();
    const TQVLDevice* device = findDevice(devid);
    if (device && device->connected == 1 && device->supports > 1) {
        if (!device->tunnel(kind).isOff())
            return closeTunnel(devid, kind);
        ConnectProto(kind, devid);
        // Answers handed over meanwhile may have changed the list: look the record up again.
        if (TunnelState* state = tunnelState(devid, kind))
            *state = TunnelState::requested();
    }
    view_.updateDeviceState(devid);
}

void TunnelControl::closeTunnel(std::int32_t devid, TunnelKind kind)
{
    expectMainThread();
    DisconnectProto(kind, devid);
    // Answers handed over meanwhile may have changed the list: look the record up again.
    if (TunnelState* state = tunnelState(devid, kind))
        *state = TunnelState::off();
    forgetClientFailure(devid, kind);
    view_.updateDeviceState(devid);
}

// The service's calls of a tunnel kind: the KNX tunnel has a datagram and a stream part.
std::vector<std::int32_t> TunnelControl::callsOf(TunnelKind kind)
{
    if (kind == TunnelKind::Knx)
        return {kCallKnxDatagram, kCallKnxStream};
    return {kCallWeb};
}

void TunnelControl::startTunnelCalls(bool open, TunnelKind kind, std::int32_t devid)
{
    for (const std::int32_t call : callsOf(kind))
        startCall(tunnelRequest(open, call, devid, username, password), open,
                  [this](http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText,
                         const std::string& Body) { QVLcallReturned(Sender, StatusCode, HTTPCode, BodyText, Body); });
}

void TunnelControl::ConnectProto(TunnelKind kind, std::int32_t devid)
{
    expectMainThread();
    if (!findDevice(devid) || closed_)
        return;
    if (const std::optional<std::int32_t> previous = currentDevice(kind)) {
        const TunnelState* state = tunnelState(*previous, kind);
        const bool wasOn = state && !state->isOff();
        DisconnectProto(kind, *previous);
        turnOff(*previous, kind);
        // Closing may have turned it off already; either way the person is told.
        if (wasOn)
            view_.tunnelTurnedOff(*previous, kind);
        mainThread().serveFor(kSwitchPause);
    }
    currentDevice(kind) = devid;
    startTunnelCalls(true, kind, devid);
}

void TunnelControl::turnOff(std::int32_t devid, TunnelKind kind)
{
    if (TunnelState* state = tunnelState(devid, kind); state && !state->isOff()) {
        *state = TunnelState::off();
        forgetClientFailure(devid, kind);
        view_.updateDeviceState(devid);
    }
}

void TunnelControl::forgetOpenRequests(TunnelKind kind)
{
    for (PendingCall& pending : httpcalls)
        if (pending.kind == kind)
            pending.wanted = false;
}

void TunnelControl::closeInRegistry(std::int32_t devid, TunnelKind kind)
{
    if (registry_ && keepPortsBound_) {
        if (const std::error_code ec = holdLocalPort(kind))
            showDiagnostic(std::string("the ") + kindName(kind) + " tunnel's local port is not held: " + ec.message());
    }
    if (registry_) {
        registry_->DisConnect(devid, kind, relay::Transport::Stream);
        registry_->DisConnect(devid, kind, relay::Transport::Datagram);
    }
}

void TunnelControl::closeIfOff(std::int32_t devid, TunnelKind kind)
{
    if (const TunnelState* state = tunnelState(devid, kind); state && state->isOff())
        closeInRegistry(devid, kind);
}

void TunnelControl::DisconnectProto(TunnelKind kind, std::int32_t devid)
{
    expectMainThread();
    forgetOpenRequests(kind);
    currentDevice(kind).reset();
    if (!closed_)
        startTunnelCalls(false, kind, devid);
    closeInRegistry(devid, kind);
}

void TunnelControl::QVLcallReturned(http::THTTPcall* Sender, int, int, bool, const std::string& Body)
{
    PendingCall pending = takeCall(Sender);
    const std::int32_t call = Sender->call;
    const std::int32_t devid = Sender->devid;
    const TunnelKind kind = kindOfCall(call);
    const TunnelAnswer answer = readTunnelAnswer(Body);
    // Only the answer to an open request that is still wanted may open or fail a tunnel:
    // a late one, after a cancel, a switch or a failure of the other KNX part, opens nothing.
    const TunnelState* state = tunnelState(devid, kind);
    const bool wanted = pending.wanted && state && !state->isOff();
    if (answer.kind == TunnelAnswer::Kind::Failed) {
        showDiagnostic("failed " + Body);
        if (wanted) {
            tunnelFailed(devid, kind, Body);
        } else if (!pending.opensTunnel && state && state->isOff()) {
            // A refused close: the device is no longer current, unless another one is by now.
            if (currentDevice(kind) == devid)
                currentDevice(kind).reset();
        }
    } else if (wanted) {
        if (answer.kind == TunnelAnswer::Kind::Relay)
            openTunnel(call, devid, answer);
        else
            tunnelFailed(devid, kind, answer.why);
    }
    updateDeviceStateSync(devid);
}

void TunnelControl::openTunnel(std::int32_t call, std::int32_t devid, const TunnelAnswer& relay)
{
    if (!registry_)
        return;
    const TunnelKind kind = kindOfCall(call);
    const int localPort = kind == TunnelKind::Knx ? knxLocalPort_ : webLocalPort_;
    const auto onEvent = [this](relay::RelayLeg& Sender, relay::RelayEvent event) { QVLpart2Returned(Sender, event); };
    const bool datagram = call == kCallKnxDatagram;
    // The datagram leg connects inside Connect, and its event copies this port.
    if (datagram)
        findDevice(devid)->knx_conport = localPort;
    const std::error_code opened = registry_->Connect(devid, kind, relay.host, relay.port,
                                                      datagram ? relay::Transport::Datagram : relay::Transport::Stream,
                                                      relay.token, localPort, onEvent);
    if (opened) {
        tunnelFailed(devid, kind, describeTunnelOpenFailure(opened, localPort));
        return;
    }
    // Connect serves hand-offs while it waits: look the record up again.
    TQVLDevice* device = findDevice(devid);
    if (call == kCallWeb && device) {
        device->www_conport = localPort;
        device->www_con = TunnelState::openOn(localPort);
        forgetClientFailure(devid, kind);
    }
}

// A tunnel that was asked for cannot be opened: it is off again, with nothing of it left
// open, and the user is told why.
void TunnelControl::tunnelFailed(std::int32_t devid, TunnelKind kind, const std::string& reason)
{
    showDiagnostic(std::string("cannot open the ") + kindName(kind) + " tunnel of device " + std::to_string(devid)
                   + ": " + reason);
    if (markFailed(devid, kind, reason))
        closeInRegistry(devid, kind);
}

bool TunnelControl::markFailed(std::int32_t devid, TunnelKind kind, const std::string& reason)
{
    TunnelState* state = tunnelState(devid, kind);
    if (!state || state->isOff())
        return false;
    *state = TunnelState::off();
    forgetClientFailure(devid, kind);
    if (currentDevice(kind) == devid)
        currentDevice(kind).reset();
    // The other part of a KNX tunnel fails with it, also when its answer comes later.
    forgetOpenRequests(kind);
    view_.showTunnelFailure(devid, kind, boundedText(reason, kMaxShownText));
    return true;
}

void TunnelControl::closeLater(std::int32_t devid, TunnelKind kind)
{
    mainThread().post([this, alive = std::weak_ptr<void>(alive_), devid, kind] {
        if (alive.lock() && !closed_)
            closeIfOff(devid, kind);
    });
}

void TunnelControl::QVLpart2Returned(relay::RelayLeg& Sender, relay::RelayEvent event)
{
    // Copied here, on the event's own thread: each hand-off carries its own device.
    LegEvent legEvent{Sender.device(), Sender.tunnelKind(), Sender.role(), event, {}, true};
    if (event == relay::RelayEvent::Lost) {
        legEvent.lostReason = describeRelayFailure(Sender.failure());
        legEvent.lastLiveLeg = Sender.failure().lastLiveLeg;
    }
    mainThread().runAndWait([this, &legEvent] { applyRelayEvent(legEvent); });
}

bool TunnelControl::lossFailsTunnel(const LegEvent& legEvent)
{
    switch (legEvent.role) {
    case relay::LegRole::Tunnel:
        return true;
    case relay::LegRole::Client:
        return legEvent.kind == TunnelKind::Web && legEvent.lastLiveLeg;
    }
    return true;
}

void TunnelControl::applyRelayEvent(const LegEvent& legEvent)
{
    const std::int32_t devid = legEvent.devid;
    const TunnelKind kind = legEvent.kind;
    switch (legEvent.event) {
    case relay::RelayEvent::Lost:
        if (!lossFailsTunnel(legEvent)) {
            clientFailed(legEvent);
            break;
        }
        // Traffic of this tunnel no longer gets through: it must not be shown open.
        showDiagnostic(std::string("the ") + kindName(kind) + " tunnel of device " + std::to_string(devid)
                       + " was lost: " + legEvent.lostReason);
        if (markFailed(devid, kind, legEvent.lostReason))
            closeLater(devid, kind);
        break;
    case relay::RelayEvent::Connected:
        // A connection that reaches its relay is the tunnel's latest news.
        forgetClientFailure(devid, kind);
        if (TQVLDevice* device = findDevice(devid); device && legEvent.role == relay::LegRole::Tunnel)
            device->knx_con = TunnelState::openOn(device->knx_conport);
        break;
    case relay::RelayEvent::Disconnected:
        // A client's leg ends with its client (after its loss, or with the tunnel closed
        // here, which is off already): only the tunnel's own leg takes the tunnel along.
        if (TQVLDevice* device = findDevice(devid); device && legEvent.role == relay::LegRole::Tunnel) {
            TunnelState& state = device->tunnel(kind);
            // Off means closed: a tunnel that a relay event turns off keeps no listener.
            // It is closed once this hand-off has returned: the event's own thread may be
            // one that closing waits for.
            if (!state.isOff()) {
                state = TunnelState::off();
                forgetClientFailure(devid, kind);
                // An answer still awaited for this tunnel opens nothing now.
                if (devid == currentDevice(kind))
                    forgetOpenRequests(kind);
                closeLater(devid, kind);
            }
        }
        break;
    }
    updateDeviceStateSync(devid);
}

void TunnelControl::clientFailed(const LegEvent& legEvent)
{
    const std::string reason = boundedText(legEvent.lostReason, kMaxShownText);
    showDiagnostic(std::string("a connection through the ") + kindName(legEvent.kind) + " tunnel of device "
                   + std::to_string(legEvent.devid) + " failed: " + reason);
    TQVLDevice* device = findDevice(legEvent.devid);
    if (!device || device->tunnel(legEvent.kind).isOff())
        return;
    device->clientFailure(legEvent.kind) = reason;
    view_.showClientFailure(legEvent.devid, legEvent.kind, reason);
}

void TunnelControl::forgetClientFailure(std::int32_t devid, TunnelKind kind)
{
    if (TQVLDevice* device = findDevice(devid))
        device->clientFailure(kind).clear();
}

void TunnelControl::updateDeviceStateSync(std::int32_t devid)
{
    mainThread().runAndWait([this, devid] {
        syncdev = devid;
        updateDeviceStateSyncd();
    });
}

void TunnelControl::updateDeviceStateSyncd()
{
    if (!viewGone_)
        view_.updateDeviceState(syncdev);
}

} // namespace linkvane::service
