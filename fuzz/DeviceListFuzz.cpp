// The sign-in answer: refused exactly when it holds "- 106" and is no array; a list answer read element by
// element, all of them unless one fails, each read entry holding its element's members.
#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "service/DeviceListAnswer.h"
#include "service/JsonValue.h"

using namespace linkvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(fuzz::asText(data, size));
    const nlohmann::json parsed = service::parseAnswer(text);
    fuzz::require(service::isLoginRefused(text) == (text.find("- 106") != std::string::npos && !parsed.is_array()),
                  "a refusal is exactly an answer holding \"- 106\" that is no array");

    const service::DeviceListAnswer answer = service::readDeviceList(text);
    fuzz::require(answer.isArray == parsed.is_array(), "the answer is read as a list exactly when it is an array");
    if (!answer.isArray) {
        fuzz::require(answer.entries.empty() && !answer.error, "an answer that is no list has no entries");
        return 0;
    }
    fuzz::require(answer.entries.size() <= parsed.size(), "no more entries than elements");
    fuzz::require(answer.error.has_value() == (answer.entries.size() < parsed.size()),
                  "reading stops early only with an error");
    for (std::size_t i = 0; i < answer.entries.size(); ++i) {
        const service::DeviceEntry& entry = answer.entries[i];
        fuzz::require(entry.name == service::jsonString(parsed[i], "name")
                          && entry.sn == service::jsonString(parsed[i], "sn")
                          && entry.id == service::jsonInt(parsed[i], "id"),
                      "an entry holds its element's members");
    }
    return 0;
}
