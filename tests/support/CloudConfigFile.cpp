/*
 * Turns JSON text into the test cloud's configuration and relay addresses into host and port
 * pairs. Both the single relay and the per-kind relays go through parseHostPort, so the same
 * checks hold for them. Optional keys fall back to defaults, while a missing required key ends the
 * whole read with an exception.
 */
#include "CloudConfigFile.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

namespace linkvane::test {

std::pair<std::string, std::uint16_t> parseHostPort(const std::string& hostPort)
{
    const std::size_t colon = hostPort.rfind(':');
    std::size_t used = 0;
    const int port = colon == std::string::npos ? 0 : std::stoi(hostPort.substr(colon + 1), &used);
    // The port must use up all the text after the colon: for "host:80x" stoi reads 2 of 3
    // characters, so it is refused. Port 0 and an empty host are refused too.
    if (colon == std::string::npos || colon == 0 || used != hostPort.size() - colon - 1 || port < 1 || port > 65535)
        throw std::runtime_error("a relay wants HOST:PORT, not \"" + hostPort + "\"");
    return {hostPort.substr(0, colon), static_cast<std::uint16_t>(port)};
}

void setRelay(CloudConfig& config, const std::string& hostPort)
{
    std::tie(config.relayHost, config.relayPort) = parseHostPort(hostPort);
}

CloudConfig readCloudConfig(const std::string& text)
{
    try {
        const nlohmann::json document = nlohmann::json::parse(text);
        CloudConfig config;
        for (const auto& account : document.at("accounts")) {
            CloudAccount& added = config.accounts.emplace_back();
            added.username = account.at("username").get<std::string>();
            added.password = account.at("password").get<std::string>();
            for (const auto& device : account.value("devices", nlohmann::json::array()))
                added.devices.push_back({device.at("id").get<std::int32_t>(), device.value("name", std::string()),
                                         device.value("sn", std::string()), device.value("supports", 2),
                                         device.value("connected", 1)});
        }
        if (document.contains("relay"))
            setRelay(config, document.at("relay").get<std::string>());
        if (document.contains("relays"))
            for (const auto& [kind, hostPort] : document.at("relays").items())
                config.relays[kind] = parseHostPort(hostPort.get<std::string>());
        config.tokenLength = document.value("tokenLength", config.tokenLength);
        return config;
    } catch (const nlohmann::json::exception& error) {
        // The JSON library's exceptions do not derive from std::runtime_error, so they are
        // rethrown as one; those of parseHostPort already are and pass both handlers.
        throw std::runtime_error(error.what());
    } catch (const std::logic_error& error) {
        throw std::runtime_error(std::string("a number is out of range: ") + error.what());
    }
}

} // namespace linkvane::test
