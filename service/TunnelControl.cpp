#include "service/TunnelControl.h"

#include <algorithm>
#include <system_error>

#include "common/MainThread.h"
#include "service/DeviceListAnswer.h"
#include "service/FailureText.h"

namespace linkvane::service {

namespace {

// An image tag of this or more is a web image.
constexpr std::int32_t kFirstWebImageTag = 20;

const char* kindName(int proto)
{
    return proto == kProtoKnx ? "KNX" : "web";
}

} // namespace

TunnelControl::TunnelControl(TunnelView& view, int knxLocalPort, int webLocalPort, std::string serviceHost)
    : view_(view), knxLocalPort_(knxLocalPort), webLocalPort_(webLocalPort), serviceHost_(std::move(serviceHost)),
      registry_(std::make_unique<relay::TRemoteConnections>())
{
}

TunnelControl::~TunnelControl()
{
    viewGone_ = true;
    closeAll();
}

void TunnelControl::closeAll()
{
    closed_ = true;
    // Destroying the registry closes every tunnel; its relay events still reach this
    // control through the hand-off while it waits, and find their records.
    registry_.reset();
    httpcalls.clear();
}

void TunnelControl::showDiagnostic(const std::string& line)
{
    view_.appendDiagnostic(line);
}

TQVLDevice* TunnelControl::findDevice(std::int32_t devid)
{
    return deviceIndex_.find(devicelist, devid);
}

std::int32_t* TunnelControl::tunnelState(std::int32_t devid, int proto)
{
    TQVLDevice* device = findDevice(devid);
    if (!device || (proto != kProtoKnx && proto != kProtoWeb))
        return nullptr;
    return proto == kProtoKnx ? &device->knx_con : &device->www_con;
}

void TunnelControl::startCall(const ServiceRequest& request, bool opensTunnel, http::THTTPcallEvent handler)
{
    auto call = std::make_unique<http::THTTPcall>(this);
    call->post = request.body;
    call->call = request.call;
    call->devid = request.devid;
    call->proto = request.proto;
    call->TrustedCaFile = trustedCaFile;
    call->Timeouts = callTimeouts;
    call->OnFinished = std::move(handler);
    call->OnFailed = [this](http::THTTPcall* Sender, int StatusCode) { callFailed(Sender, StatusCode); };
    http::THTTPcall& started = *call;
    httpcalls.push_back({std::move(call), opensTunnel, opensTunnel});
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
    view_.setConnectEnabled(false);
    view_.setErrorText("");
    username = view_.usernameText();
    password = view_.passwordText();
    if (closed_)
        return;
    if (serviceHost_.empty()) {
        view_.setErrorText("No service is configured in this build.");
        view_.setConnectEnabled(true);
        return;
    }
    startCall(deviceListRequest(username, password), false,
              [this](http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText, const std::string& Body) {
                  listLoaded(Sender, StatusCode, HTTPCode, BodyText, Body);
              });
}

void TunnelControl::callFailed(http::THTTPcall* Sender, int StatusCode)
{
    const PendingCall pending = takeCall(Sender);
    if (!pending.call)
        return;
    const std::string reason = Sender->FailReason.empty() ? describeCallFailure(StatusCode) : Sender->FailReason;
    if (pending.call->proto == 0) {
        view_.setErrorText("Sign-in failed: " + reason + ".");
        view_.setConnectEnabled(true);
        return;
    }
    const std::int32_t devid = pending.call->devid;
    const int proto = pending.call->proto;
    if (pending.wanted)
        tunnelFailed(devid, proto, reason);
    else
        showDiagnostic(std::string("close request of the ") + kindName(proto) + " tunnel of device "
                       + std::to_string(devid) + " failed: " + reason);
}

void TunnelControl::listLoaded(http::THTTPcall* Sender, int, int, bool BodyText, const std::string& Body)
{
    PendingCall pending = takeCall(Sender);
    if (isLoginRefused(Body)) {
        view_.setErrorText("Login failed.");
        view_.setConnectEnabled(true);
        return;
    }
    if (!BodyText)
        showDiagnostic(std::string(kNoListPrefix) + "the answer is no text with a length (Content-Type \""
                       + (Sender ? Sender->ContentType : std::string()) + "\")");
    const DeviceListAnswer answer = readDeviceList(Body);
    if (!answer.isArray) {
        // Not a list of devices (a maintenance page, say): the sign-in did not succeed.
        showDiagnostic(std::string(kNoListPrefix) + "the answer is not a JSON array");
        view_.setErrorText("Sign-in failed: the service's answer could not be read.");
        view_.setConnectEnabled(true);
        return;
    }
    mergeList(answer);
    pending.call.reset();
    removeUnconfirmed();
    view_.updateDeviceList();
}

void TunnelControl::mergeList(const DeviceListAnswer& answer)
{
    for (const auto& device : devicelist)
        device->todel = true;
    for (const DeviceEntry& entry : answer.entries) {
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
        if (device->knx_con != 0)
            DisconnectProto(kProtoKnx, device->id);
        if (device->www_con != 0)
            DisconnectProto(kProtoWeb, device->id);
    }
}

void TunnelControl::ButtonClick(std::int32_t panelTag, std::int32_t imageTag)
{
    const std::int32_t devid = panelTag;
    const int proto = imageTag >= kFirstWebImageTag ? kProtoWeb : kProtoKnx;
    const TQVLDevice* device = findDevice(devid);
    if (device && device->connected == 1 && device->supports > 1) {
        const bool wanted = *tunnelState(devid, proto) != kTunnelOff;
        if (wanted)
            DisconnectProto(proto, devid);
        else
            ConnectProto(proto, devid);
        // Answers handed over meanwhile may have changed the list: look the record up again.
        if (std::int32_t* state = tunnelState(devid, proto))
            *state = wanted ? kTunnelOff : kTunnelRequested;
    }
    view_.updateDeviceState(devid);
}

void TunnelControl::ConnectProto(int proto, std::int32_t devid)
{
    if (!findDevice(devid) || closed_)
        return;
    const auto tunnelHandler = [this](http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText,
                                      const std::string& Body) {
        QVLcallReturned(Sender, StatusCode, HTTPCode, BodyText, Body);
    };
    if (proto == kProtoKnx) {
        if (const std::int32_t previous = connectedKNXdev; previous > 0) {
            DisconnectProto(kProtoKnx, previous);
            turnOff(previous, kProtoKnx);
            mainThread().sleepFor(kSwitchPause);
        }
        connectedKNXdev = devid;
        startCall(tunnelRequest(true, kCallKnxDatagram, devid, username, password), true, tunnelHandler);
        startCall(tunnelRequest(true, kCallKnxStream, devid, username, password), true, tunnelHandler);
    } else if (proto == kProtoWeb) {
        if (const std::int32_t previous = connectedWWWdev; previous > 0) {
            DisconnectProto(kProtoWeb, previous);
            turnOff(previous, kProtoWeb);
            mainThread().sleepFor(kSwitchPause);
        }
        connectedWWWdev = devid;
        startCall(tunnelRequest(true, kCallWeb, devid, username, password), true, tunnelHandler);
    }
}

void TunnelControl::turnOff(std::int32_t devid, int proto)
{
    if (std::int32_t* state = tunnelState(devid, proto); state && *state != kTunnelOff) {
        *state = kTunnelOff;
        view_.updateDeviceState(devid);
    }
}

void TunnelControl::forgetOpenRequests(int proto)
{
    for (PendingCall& pending : httpcalls)
        if (pending.call->proto == proto)
            pending.wanted = false;
}

void TunnelControl::closeInRegistry(std::int32_t devid, int proto)
{
    if (registry_) {
        registry_->DisConnect(devid, relay::TunnelKind(proto), relay::Transport::Stream);
        registry_->DisConnect(devid, relay::TunnelKind(proto), relay::Transport::Datagram);
    }
}

void TunnelControl::closeIfOff(std::int32_t devid, int proto)
{
    if (const std::int32_t* state = tunnelState(devid, proto); state && *state == kTunnelOff)
        closeInRegistry(devid, proto);
}

void TunnelControl::DisconnectProto(int proto, std::int32_t devid)
{
    forgetOpenRequests(proto);
    const auto tunnelHandler = [this](http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText,
                                      const std::string& Body) {
        QVLcallReturned(Sender, StatusCode, HTTPCode, BodyText, Body);
    };
    if (proto == kProtoKnx) {
        connectedKNXdev = 0;
        if (!closed_) {
            startCall(tunnelRequest(false, kCallKnxDatagram, devid, username, password), false, tunnelHandler);
            startCall(tunnelRequest(false, kCallKnxStream, devid, username, password), false, tunnelHandler);
        }
    } else if (proto == kProtoWeb) {
        connectedWWWdev = 0;
        if (!closed_)
            startCall(tunnelRequest(false, kCallWeb, devid, username, password), false, tunnelHandler);
    }
    closeInRegistry(devid, proto);
}

void TunnelControl::QVLcallReturned(http::THTTPcall* Sender, int, int, bool, const std::string& Body)
{
    PendingCall pending = takeCall(Sender);
    const std::int32_t call = Sender->call;
    const std::int32_t devid = Sender->devid;
    const int proto = Sender->proto;
    const TunnelAnswer answer = readTunnelAnswer(Body);
    // Only the answer to an open request that is still wanted may open or fail a tunnel:
    // a late one, after a cancel, a switch or a failure of the other KNX part, opens nothing.
    const std::int32_t* state = tunnelState(devid, proto);
    const bool wanted = pending.wanted && state && *state != kTunnelOff;
    if (answer.kind == TunnelAnswer::Kind::Failed) {
        showDiagnostic("failed " + Body);
        if (wanted) {
            tunnelFailed(devid, proto, Body);
        } else if (!pending.opensTunnel && state && *state == kTunnelOff) {
            // A refused close: the device is no longer current, unless another one is by now.
            std::int32_t& current = proto == kProtoKnx ? connectedKNXdev : connectedWWWdev;
            if (current == devid)
                current = 0;
        }
    } else if (wanted) {
        if (answer.kind == TunnelAnswer::Kind::Relay)
            openTunnel(call, devid, answer);
        else
            tunnelFailed(devid, proto, answer.why);
    }
    updateDeviceStateSync(devid);
}

void TunnelControl::openTunnel(std::int32_t call, std::int32_t devid, const TunnelAnswer& relay)
{
    if (!registry_)
        return;
    const int proto = protoOfCall(call);
    const int localPort = proto == kProtoKnx ? knxLocalPort_ : webLocalPort_;
    const auto onEvent = [this](relay::TRemoteConnection& Sender, relay::RelayEvent event) { QVLpart2Returned(Sender, event); };
    try {
        if (call == kCallKnxDatagram) {
            // The datagram leg connects inside Connect, and its event copies this port.
            findDevice(devid)->knx_conport = localPort;
            registry_->Connect(devid, relay::TunnelKind(proto), relay.host, relay.port, relay::Transport::Datagram,
                               relay.token, localPort, onEvent);
        } else {
            registry_->Connect(devid, relay::TunnelKind(proto), relay.host, relay.port, relay::Transport::Stream,
                               relay.token, localPort, onEvent);
        }
    } catch (const std::system_error& error) {
        tunnelFailed(devid, proto, describeTunnelOpenFailure(error, localPort));
        return;
    }
    // Connect serves hand-offs while it waits: look the record up again.
    TQVLDevice* device = findDevice(devid);
    if (call == kCallWeb && device) {
        device->www_conport = localPort;
        device->www_con = localPort;
    }
}

// A tunnel that was asked for cannot be opened: it is off again, with nothing of it left
// open, and the user is told why.
void TunnelControl::tunnelFailed(std::int32_t devid, int proto, const std::string& reason)
{
    showDiagnostic(std::string("cannot open the ") + kindName(proto) + " tunnel of device " + std::to_string(devid)
                   + ": " + reason);
    std::int32_t* state = tunnelState(devid, proto);
    if (!state || *state == kTunnelOff)
        return;
    *state = kTunnelOff;
    std::int32_t& current = proto == kProtoKnx ? connectedKNXdev : connectedWWWdev;
    if (current == devid)
        current = 0;
    // The other part of a KNX tunnel fails with it, also when its answer comes later.
    forgetOpenRequests(proto);
    closeInRegistry(devid, proto);
    view_.showTunnelFailure(devid, proto, reason);
}

void TunnelControl::QVLpart2Returned(relay::TRemoteConnection& Sender, relay::RelayEvent event)
{
    // Copied here, on the event's own thread: each hand-off carries its own device.
    const std::int32_t devid = Sender.device();
    const relay::TunnelKind kind = Sender.tunnelKind();
    const relay::Transport transport = Sender.transport();
    mainThread().runAndWait([this, devid, kind, transport, event] { applyRelayEvent(devid, kind, transport, event); });
}

void TunnelControl::applyRelayEvent(std::int32_t devid, relay::TunnelKind kind, relay::Transport transport,
                                    relay::RelayEvent event)
{
    const int proto = static_cast<int>(kind);
    if (TQVLDevice* device = findDevice(devid)) {
        if (event == relay::RelayEvent::Connected && kind == relay::TunnelKind::Knx
            && transport == relay::Transport::Datagram)
            device->knx_con = device->knx_conport;
        if (event == relay::RelayEvent::Disconnected) {
            std::int32_t& state = proto == kProtoKnx ? device->knx_con : device->www_con;
            // Off means closed: a tunnel that a relay event turns off keeps no listener.
            // It is closed once this hand-off has returned: the event's own thread may be
            // one that closing waits for.
            if (state != kTunnelOff) {
                state = kTunnelOff;
                // An answer still awaited for this tunnel opens nothing now.
                if (devid == (proto == kProtoKnx ? connectedKNXdev : connectedWWWdev))
                    forgetOpenRequests(proto);
                mainThread().post([this, alive = std::weak_ptr<void>(alive_), devid, proto] {
                    if (alive.lock() && !closed_)
                        closeIfOff(devid, proto);
                });
            }
        }
    }
    updateDeviceStateSync(devid);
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
