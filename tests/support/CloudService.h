#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace linkvane::test {

struct CloudDevice {
    std::int32_t id = 0;
    std::string name;
    std::string sn;
    std::int32_t supports = 2;  // 2 or more: offers both tunnels
    std::int32_t connected = 1; // 1: online
};

struct CloudAccount {
    std::string username;
    std::string password;
    std::vector<CloudDevice> devices;
};

struct CloudConfig {
    std::vector<CloudAccount> accounts;
    // The relay every tunnel answer names, unless relays names one for that kind of tunnel.
    std::string relayHost = "127.0.0.1";
    std::uint16_t relayPort = 0;
    // By kind of tunnel: "web", "knx" (the datagram part) and "knx-stream": HOST and PORT.
    std::map<std::string, std::pair<std::string, std::uint16_t>> relays;
    // Every token handed out has this many characters (the test relay reads that many).
    std::size_t tokenLength = 8;
};

// What the service sends back for one request.
struct CloudReply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0}; // before the answer is sent
    bool noAnswer = false;              // never answer; hold the connection until the client ends it
    std::string gate;                   // non-empty: answer only once TestCloud::openGate(gate) has been called
    bool serviceAnswer = false;         // the service's own answer, sent with this delay and gate
};

// A plain answer with this status and body.
CloudReply reply(int status, std::string body);
// No answer at all: the connection is held until the client ends it.
CloudReply silence();

// A scripted answer: taken for a request whose fields hold every pair of `match` (the
// pseudo-field "path" matches the request path), `times` times, or always when 0.
struct CloudRule {
    std::map<std::string, std::string> match;
    CloudReply reply;
    int times = 0;
};

struct CloudRequest {
    std::string path;
    std::string body;
    std::map<std::string, std::string> fields;
};

// The cloud service's answers: accounts and their devices, relay addresses with a fresh
// token per tunnel answer, close answers, and scripted faults ahead of all of these.
// Records every request. Thread-safe.
class CloudService {
public:
    explicit CloudService(CloudConfig config);

    CloudReply answer(const std::string& path, const std::string& body);

    void script(CloudRule rule);
    void setDevices(const std::string& username, std::vector<CloudDevice> devices);

    std::vector<CloudRequest> requests() const;
    std::vector<std::string> tokens() const;

private:
    CloudReply ownAnswer(const std::string& path, const std::map<std::string, std::string>& fields);
    CloudReply listAnswer(const CloudAccount& account) const;
    CloudReply tunnelAnswer(const CloudAccount& account, const std::map<std::string, std::string>& fields);
    const CloudAccount* signIn(const std::map<std::string, std::string>& fields) const;
    std::pair<std::string, std::uint16_t> relayFor(const std::map<std::string, std::string>& fields) const;
    std::string nextToken();

    mutable std::mutex lock_;
    CloudConfig config_;
    std::vector<CloudRule> rules_;
    std::vector<CloudRequest> requests_;
    std::vector<std::string> tokens_;
};

// The text of a refused sign-in.
inline constexpr const char* kLoginRefusedText = "Error - 106: user name or password is wrong";

} // namespace linkvane::test
