#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/HTTPcall.h"
#include "relay/RelayLeg.h"
#include "relay/RemoteConnections.h"
#include "service/DeviceIndex.h"
#include "service/DeviceListAnswer.h"
#include "service/QVLDevice.h"
#include "service/ServiceRequest.h"
#include "service/TunnelAnswer.h"
#include "service/TunnelView.h"

namespace linkvane::service {

// The diagnostic line of a list answer with an entry that cannot be read, and the
// beginning of the one for a list answer that holds no device list (followed by why).
inline constexpr const char* kListFailedLine = "JSON FAILED..";
inline constexpr const char* kNoListPrefix = "no device list: ";
// A list answer gives this many of its entries a diagnostic line each, and the rest one
// line that counts them: a list of any length costs the diagnostics a few lines.
inline constexpr std::size_t kDiagnosedEntries = 20;

// The service host this build was configured with ("host" or "host:port"), or empty.
std::string defaultServiceHost();

// Signs the user in, keeps the device list, and opens and closes each device's KNX and
// web tunnels through the service and the connection registry. Main thread only, except
// QVLpart2Returned and updateDeviceStateSync, which any thread may call. The window owns
// one and is its view; tests and linkvane-cli drive it with views of their own.
class TunnelControl {
public:
    static constexpr int kDefaultKnxPort = 3671;
    static constexpr int kDefaultWebPort = 443;
    static constexpr auto kSwitchPause = std::chrono::milliseconds(400);
    // The most characters of a text from outside (a failure reason, a diagnostic line)
    // that reach the view; the rest is cut and marked with "…".
    static constexpr std::size_t kMaxShownText = 500;

    // serviceHost: "host" or "host:port", empty when none is configured. relayLimits: the
    // tunnels' relay settings, and who may use their local ports.
    explicit TunnelControl(TunnelView& view, int knxLocalPort = kDefaultKnxPort, int webLocalPort = kDefaultWebPort,
                           std::string serviceHost = defaultServiceHost(), relay::RelayLimits relayLimits = {});
    // Closes what closeAll has not closed yet, without calling the view any more (the
    // window that owns the control calls closeAll while it still stands).
    ~TunnelControl();

    TunnelControl(const TunnelControl&) = delete;
    TunnelControl& operator=(const TunnelControl&) = delete;

    void ConnectButtonClick();
    // Whether a sign-in's call is under way; cancelling it ends the call at once and makes
    // the form ready for the next sign-in.
    bool signingIn() const;
    void cancelSignIn();
    // Closes every tunnel, forgets the list and the password, and has the view show the
    // sign-in form again.
    void signOut();
    // Asks for the device list again, as at sign-in, and merges the answer; a failure keeps
    // the list and its tunnels as they are and only says so. Nothing before the first list
    // or while a refresh is under way.
    void refreshList();
    void listLoaded(http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText, const std::string& Body);
    // A click on the image of one tunnel of a device: opens the tunnel when it is off,
    // closes or cancels it otherwise.
    void ButtonClick(std::int32_t devid, TunnelKind kind);
    // Turns one tunnel of a device off: the service is asked to close it, whatever is
    // open of it locally is closed, and the view shows it off.
    void closeTunnel(std::int32_t devid, TunnelKind kind);
    void ConnectProto(TunnelKind kind, std::int32_t devid);
    void DisconnectProto(TunnelKind kind, std::int32_t devid);
    void QVLcallReturned(http::THTTPcall* Sender, int StatusCode, int HTTPCode, bool BodyText, const std::string& Body);
    void QVLpart2Returned(relay::RelayLeg& Sender, relay::RelayEvent event);
    void updateDeviceStateSync(std::int32_t devid);
    TQVLDevice* findDevice(std::int32_t devid);

    // Keeps the local port of that kind bound while its tunnel is down, until the next
    // tunnel of that kind opens on it and takes it over: no other program can take the
    // port between. Returns why it cannot be bound.
    [[nodiscard]] std::error_code holdLocalPort(TunnelKind kind);
    // While set, a tunnel that closes or fails keeps its local port held for the next one
    // of its kind (see holdLocalPort), its sockets handed over rather than closed.
    void keepLocalPortsBound(bool keep) { keepPortsBound_ = keep; }

    // What closing the window does: every tunnel closed (the registry destroyed) and
    // every unanswered call cancelled. Later operations open nothing.
    void closeAll();

    const std::vector<std::unique_ptr<TQVLDevice>>& devices() const { return devicelist; }
    // Calls started and not yet answered (or failed).
    std::size_t pendingCalls() const { return httpcalls.size(); }
    int knxLocalPort() const { return knxLocalPort_; }
    int webLocalPort() const { return webLocalPort_; }
    const std::string& serviceHost() const { return serviceHost_; }

    // Extra trusted CA file for every call (tests and demo builds); empty for none.
    std::string trustedCaFile;
    // Time-outs of every call.
    http::HttpTimeouts callTimeouts;

    std::string username;
    std::string password;
    std::int32_t syncdev = 0;
    // The device whose tunnel of that kind is wanted, if any: every id the service sends,
    // 0 and negative ones included, is a device.
    std::optional<std::int32_t> connectedKNXdev;
    std::optional<std::int32_t> connectedWWWdev;

private:
    // A started call, the tunnel it is about (none for the sign-in), and whether it asks
    // for that tunnel to be opened (not closed). An open request stops being wanted once
    // its kind is closed or fails: its answer opens nothing.
    struct PendingCall {
        std::unique_ptr<http::THTTPcall> call;
        std::optional<TunnelKind> kind;
        bool opensTunnel = false;
        bool wanted = false;
        bool refreshesList = false;
    };

    void startCall(const ServiceRequest& request, bool opensTunnel, http::THTTPcallEvent handler);
    static std::vector<std::int32_t> callsOf(TunnelKind kind);
    // The open (or close) requests of every call of a kind of tunnel.
    void startTunnelCalls(bool open, TunnelKind kind, std::int32_t devid);
    PendingCall takeCall(http::THTTPcall* Sender);
    void callFailed(http::THTTPcall* Sender, const http::THTTPcallFailure& Failure);
    // The sign-in ended without a list: the view shows errorText and may try again.
    void signInFailed(const std::string& errorText, const SignInResult& result);
    void listRefreshed(http::THTTPcall* Sender, bool BodyText, const std::string& Body);
    void refreshFailed(const std::string& reason);
    // Merges a device list answer into the list and shows the result.
    void takeList(const DeviceListAnswer& answer);
    void mergeList(const DeviceListAnswer& answer);
    void removeUnconfirmed();
    void openTunnel(std::int32_t call, std::int32_t devid, const TunnelAnswer& relay);
    void tunnelFailed(std::int32_t devid, TunnelKind kind, const std::string& reason);
    // The tunnel is off and shown failed; returns whether it was on until now.
    bool markFailed(std::int32_t devid, TunnelKind kind, const std::string& reason);
    // Closes the tunnel in the registry once the current hand-off has returned (the
    // thread that handed it over may be one that closing waits for).
    void closeLater(std::int32_t devid, TunnelKind kind);
    // Every open request of that kind still waiting for its answer is no longer wanted.
    void forgetOpenRequests(TunnelKind kind);
    // The previous device of a kind is off at once when another one takes its place.
    void turnOff(std::int32_t devid, TunnelKind kind);
    void closeInRegistry(std::int32_t devid, TunnelKind kind);
    void closeIfOff(std::int32_t devid, TunnelKind kind);
    // From any thread: shows the new number of local tools of that tunnel.
    void localToolsChanged(std::int32_t devid, TunnelKind kind);
    // A relay event as it reaches the main thread, copied on the event's own thread.
    struct LegEvent {
        std::int32_t devid = 0;
        TunnelKind kind = TunnelKind::Knx;
        relay::LegRole role = relay::LegRole::Client;
        relay::RelayEvent event = relay::RelayEvent::Connected;
        // Of a Lost event: why, and whether nothing else of the leg's tunnel got through.
        std::string lostReason;
        bool lastLiveLeg = true;
    };
    void applyRelayEvent(const LegEvent& legEvent);
    // Whether a lost leg takes its tunnel with it: the tunnel's own leg always; a client's
    // leg on a web tunnel only when nothing else of it was live. A KNX tunnel's client
    // legs never do: the tunnel's own leg still carries its traffic.
    static bool lossFailsTunnel(const LegEvent& legEvent);
    // A client's leg was lost and its tunnel stays open: the news is shown.
    void clientFailed(const LegEvent& legEvent);
    // The tunnel's news of a failed client is over.
    void forgetClientFailure(std::int32_t devid, TunnelKind kind);
    void updateDeviceStateSyncd();
    void showDiagnostic(const std::string& line);
    TunnelState* tunnelState(std::int32_t devid, TunnelKind kind);
    // The device that has the tunnel of that kind, if any.
    std::optional<std::int32_t>& currentDevice(TunnelKind kind);

    TunnelView& view_;
    const int knxLocalPort_;
    const int webLocalPort_;
    const std::string serviceHost_;
    std::vector<PendingCall> httpcalls;
    std::vector<std::unique_ptr<TQVLDevice>> devicelist;
    // findDevice's index of devicelist, which keeps itself up to date.
    DeviceIndex deviceIndex_;
    std::unique_ptr<relay::TRemoteConnections> registry_;
    bool closed_ = false;
    bool listed_ = false;
    bool keepPortsBound_ = false;
    bool viewGone_ = false;
    // Work posted to the main thread checks that the control is still there.
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

} // namespace linkvane::service
