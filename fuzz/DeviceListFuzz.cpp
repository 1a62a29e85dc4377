// The sign-in answer: refused exactly when it holds "- 106" and is no array (one nesting too
// deep to read is neither); a list answer read element by element, all of them unless one
// fails, each read entry holding its element's members, its text ones within their bounds.
#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "common/WireText.h"
#include "service/DeviceListAnswer.h"
#include "service/JsonValue.h"

using namespace linkvane;

namespace {

// The library's own parse with a filter keeping the first member of a name: slow on long
// lists, and the measure of the answers' own parse on short ones.
nlohmann::json filteredParse(const std::string& text)
{
    std::vector<std::set<std::string>> keysAtDepth;
    const nlohmann::json::parser_callback_t keepFirstKey =
        [&keysAtDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            const auto level = static_cast<std::size_t>(depth);
            if (event == nlohmann::json::parse_event_t::object_start) {
                if (keysAtDepth.size() < level + 2)
                    keysAtDepth.resize(level + 2);
                keysAtDepth[level + 1].clear();
            } else if (event == nlohmann::json::parse_event_t::key && level < keysAtDepth.size()) {
                return keysAtDepth[level].insert(parsed.get<std::string>()).second;
            }
            return true;
        };
    return nlohmann::json::parse(text, keepFirstKey, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(fuzz::asText(data, size));
    const nlohmann::json parsed = service::parseAnswer(text);
    const service::DeviceListAnswer answer = service::readDeviceList(text);
    const nlohmann::json reference = filteredParse(text);
    const auto openings = std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; });
    fuzz::require(parsed.is_discarded() ? reference.is_discarded() || openings > 16 : parsed == reference,
                  "an answer parses as the library parses it, first members kept, unless it nests too deep");
    fuzz::require(!answer.tooDeep || parsed.is_discarded(), "an answer too deep to read is too deep to parse");
    fuzz::require(service::isLoginRefused(text)
                      == (text.find("- 106") != std::string::npos && !parsed.is_array() && !answer.tooDeep),
                  "a refusal is exactly an answer holding \"- 106\" that is no array");

    fuzz::require(answer.isArray == parsed.is_array(), "the answer is read as a list exactly when it is an array");
    if (!answer.isArray) {
        fuzz::require(answer.entries.empty() && !answer.error && !answer.notAList.empty(),
                      "an answer that is no list has no entries, and a reason");
        return 0;
    }
    fuzz::require(answer.entries.size() <= parsed.size(), "no more entries than elements");
    fuzz::require(answer.error.has_value() == (answer.entries.size() < parsed.size()),
                  "reading stops early only with an error");
    for (std::size_t i = 0; i < answer.entries.size(); ++i) {
        const service::DeviceEntry& entry = answer.entries[i];
        fuzz::require(entry.name == boundedText(service::jsonString(parsed[i], "name"), 256)
                          && entry.sn == boundedText(service::jsonString(parsed[i], "sn"), 64)
                          && entry.id == service::jsonInt(parsed[i], "id"),
                      "an entry holds its element's members");
    }
    return 0;
}
