#include "service/DeviceListAnswer.h"

#include "service/DeviceListReader.h"

namespace linkvane::service {

bool isLoginRefused(const std::string& text)
{
    // A device list is never a refusal, whatever its names hold; neither is an answer
    // that opened as one and then nested too deep to be read.
    if (text.find("- 106") == std::string::npos)
        return false;
    const DeviceListAnswer answer = readDeviceList(text);
    return !answer.isArray && !answer.tooDeep;
}

DeviceListAnswer readDeviceList(const std::string& text)
{
    DeviceListAnswer answer;
    DeviceListReader reader(answer);
    if (nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader) && reader.sawArray()) {
        answer.isArray = true;
        return answer;
    }
    // Not one well-formed array: nothing of it is a device.
    DeviceListAnswer none;
    none.tooDeep = reader.tooDeep();
    none.notAList = none.tooDeep
        ? "the answer is not a device list: it nests deeper than " + std::to_string(kMaxAnswerDepth) + " levels"
        : "the answer is not a JSON array";
    return none;
}

} // namespace linkvane::service
