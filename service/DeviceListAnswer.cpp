#include "service/DeviceListAnswer.h"

#include "service/JsonValue.h"

namespace linkvane::service {

bool isLoginRefused(const std::string& text)
{
    // A device list is never a refusal, whatever its names hold.
    return text.find("- 106") != std::string::npos && !parseAnswer(text).is_array();
}

DeviceListAnswer readDeviceList(const std::string& text)
{
    DeviceListAnswer answer;
    const nlohmann::json parsed = parseAnswer(text);
    if (!parsed.is_array())
        return answer;
    answer.isArray = true;
    try {
        for (const nlohmann::json& element : parsed) {
            DeviceEntry entry;
            entry.name = jsonString(element, "name");
            entry.sn = jsonString(element, "sn");
            entry.id = jsonInt(element, "id");
            entry.supports = jsonInt(element, "supports");
            entry.connected = jsonInt(element, "connected");
            answer.entries.push_back(std::move(entry));
        }
    } catch (const JsonReadError& error) {
        answer.error = error.what();
    }
    return answer;
}

} // namespace linkvane::service
