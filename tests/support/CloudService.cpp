/*
 * Plays the cloud's web service in memory: a request's path and body go in, and a description of
 * the reply comes out. Each request is recorded first, then offered to the scripted rules in the
 * order they were added; if none matches, the sign-in is checked and the path selects the device
 * list or the tunnel answer. One mutex guards configuration, rules, requests and tokens. The
 * public methods take it, and the private helpers rely on answer() holding it.
 */
#include "CloudService.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "FormFields.h"

namespace linkvane::test {

namespace {

const char* const kListPath = "/hc2/getQVLDeviceList.php";
const char* const kTunnelPath = "/hc2/QVLv2.php";

CloudReply text(std::string body)
{
    return reply(200, std::move(body));
}

bool matches(const CloudRule& rule, const std::string& path, const std::map<std::string, std::string>& fields)
{
    // Each pair has to match, so a rule with an empty match takes any request. A field the request
    // lacks counts as a mismatch, even when the rule asks for an empty value.
    return std::all_of(rule.match.begin(), rule.match.end(), [&](const auto& pair) {
        if (pair.first == "path")
            return pair.second == path;
        const auto found = fields.find(pair.first);
        return found != fields.end() && found->second == pair.second;
    });
}

} // namespace

CloudReply reply(int status, std::string body)
{
    CloudReply made;
    made.status = status;
    made.body = std::move(body);
    return made;
}

CloudReply silence()
{
    CloudReply made;
    made.noAnswer = true;
    return made;
}

CloudService::CloudService(CloudConfig config) : config_(std::move(config)) {}

CloudReply CloudService::answer(const std::string& path, const std::string& body)
{
    // Held to the end, because signIn returns a pointer into config_ that setDevices could
    // otherwise change under the helpers. The mutex is not recursive, so nothing called from here
    // may lock it again.
    std::lock_guard guard(lock_);
    const auto fields = parseFormFields(body);
    requests_.push_back({path, body, fields});
    for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
        if (!matches(*rule, path, fields))
            continue;
        // Copied before the rule may be erased, since erasing destroys the original.
        CloudReply reply = rule->reply;
        // With times 2, the first match leaves 1 and the second reaches 0 and removes the rule; a
        // rule that starts at 0 skips the countdown and stays. The loop returns right after, so
        // the erased iterator is not used again.
        if (rule->times > 0 && --rule->times == 0)
            rules_.erase(rule);
        // Only status and body are replaced, so the scripted delay and gate stay. Going through
        // ownAnswer also means that a tunnel request handled this way uses up a token, as an
        // unscripted one does.
        if (reply.serviceAnswer) {
            const CloudReply own = ownAnswer(path, fields);
            reply.status = own.status;
            reply.body = own.body;
        }
        return reply;
    }
    return ownAnswer(path, fields);
}

CloudReply CloudService::ownAnswer(const std::string& path, const std::map<std::string, std::string>& fields)
{
    // Sign-in comes before the path check, so an unknown path with wrong credentials gets the
    // refusal text with status 200, not a 404.
    const CloudAccount* account = signIn(fields);
    if (!account)
        return text(kLoginRefusedText);
    if (path == kListPath)
        return listAnswer(*account);
    if (path == kTunnelPath)
        return tunnelAnswer(*account, fields);
    return reply(404, "no such page");
}

const CloudAccount* CloudService::signIn(const std::map<std::string, std::string>& fields) const
{
    const auto user = fields.find("username");
    const auto password = fields.find("password");
    if (user == fields.end() || password == fields.end())
        return nullptr;
    for (const CloudAccount& account : config_.accounts)
        if (account.username == user->second && account.password == password->second)
            return &account;
    return nullptr;
}

CloudReply CloudService::listAnswer(const CloudAccount& account) const
{
    nlohmann::json list = nlohmann::json::array();
    for (const CloudDevice& device : account.devices)
        list.push_back({{"name", device.name},
                        {"sn", device.sn},
                        {"id", device.id},
                        {"supports", device.supports},
                        {"connected", device.connected}});
    return text(list.dump());
}

CloudReply CloudService::tunnelAnswer(const CloudAccount& account, const std::map<std::string, std::string>& fields)
{
    const auto device = fields.find("device");
    const auto known = std::find_if(account.devices.begin(), account.devices.end(), [&](const CloudDevice& d) {
        return device != fields.end() && std::to_string(d.id) == device->second;
    });
    if (known == account.devices.end())
        return text("Error: no such device");
    // Checked ahead of the online and support tests, so a tunnel to a device that has since gone
    // offline can still be closed. It also wins when a request carries both fields.
    if (fields.count("disconnect"))
        return text("* closed");
    if (!fields.count("connect"))
        return text("Error: neither connect nor disconnect");
    if (known->connected != 1)
        return text("Error: the device is offline");
    if (known->supports < 2)
        return text("Error: the device does not support remote access");
    const auto [host, port] = relayFor(fields);
    const nlohmann::json relay = {{"host", host}, {"port", port}, {"token", nextToken()}};
    return text("*:" + relay.dump());
}

std::pair<std::string, std::uint16_t> CloudService::relayFor(const std::map<std::string, std::string>& fields) const
{
    // "connect" names the tunnelled service's port; "proto" 2 asks for the datagram part.
    const auto field = [&](const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    // Port 443 decides first, whatever "proto" says; a request for another port without "proto" 2
    // falls to "knx-stream".
    const std::string kind = field("connect") == "443" ? "web" : field("proto") == "2" ? "knx" : "knx-stream";
    const auto relay = config_.relays.find(kind);
    return relay != config_.relays.end() ? relay->second : std::make_pair(config_.relayHost, config_.relayPort);
}

std::string CloudService::nextToken()
{
    std::string token = std::to_string(tokens_.size() + 1);
    // Pads the running number on the left: with length 8 the first token is "TTTTTTT1" and the
    // tenth "TTTTTT10". The comparison keeps the unsigned subtraction from wrapping round.
    token.insert(0, config_.tokenLength > token.size() ? config_.tokenLength - token.size() : 0, 'T');
    tokens_.push_back(token);
    return token;
}

void CloudService::script(CloudRule rule)
{
    std::lock_guard guard(lock_);
    rules_.push_back(std::move(rule));
}

void CloudService::setDevices(const std::string& username, std::vector<CloudDevice> devices)
{
    // Requests answered from now on see the new list; a name that no account has changes nothing.
    std::lock_guard guard(lock_);
    for (CloudAccount& account : config_.accounts)
        if (account.username == username)
            account.devices = devices;
}

std::vector<CloudRequest> CloudService::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::string> CloudService::tokens() const
{
    std::lock_guard guard(lock_);
    return tokens_;
}

} // namespace linkvane::test
