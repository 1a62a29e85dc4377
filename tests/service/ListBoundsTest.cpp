// Hostile and huge list answers: each ends in a defined outcome, with the parse's heap a
// small multiple of the answer's size (work linear in it shows there as well: a tree of
// the answer, or a copy per level, would not fit).
#include <gtest/gtest.h>

#include <functional>

#include "HeapPeak.h"
#include "service/DeviceListAnswer.h"
#include "service/JsonValue.h"

namespace linkvane::service {
namespace {

std::string repeated(const std::string& part, std::size_t times)
{
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

std::string entry(std::size_t id, const std::string& name, const std::string& extra = "")
{
    return R"({"name":")" + name + R"(","sn":"SN-)" + std::to_string(id) + R"(","id":)" + std::to_string(id)
        + R"(,"supports":2,"connected":1)" + extra + "}";
}

// A list of realistic entries, about 100 bytes each.
std::string list(std::size_t devices, const std::string& extra = "")
{
    std::string text = "[";
    for (std::size_t id = 1; id <= devices; ++id)
        text += (id > 1 ? "," : "") + entry(id, "Office building " + std::to_string(id) + " floor 3 east", extra);
    return text + "]";
}

std::string nested(std::size_t levels, const std::string& open, const std::string& inner, const std::string& close)
{
    return repeated(open, levels) + inner + repeated(close, levels);
}

const std::string kTooDeep = "the answer is not a device list: it nests deeper than 16 levels";

struct HostileRow {
    std::string name;
    std::function<std::string()> text;
    bool isArray;
    std::size_t entries;
    std::string notAList;
    std::string firstName; // of the first entry, when there is one
};

class HostileAnswer : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileAnswer, EndsInItsOutcomeWithinASmallMultipleOfItsSize)
{
    const HostileRow& row = GetParam();
    const std::string text = row.text();
    test::resetHeapPeak();
    const std::size_t before = test::heapInUse();
    const DeviceListAnswer answer = readDeviceList(text);
    const bool refused = isLoginRefused(text);
    const std::size_t peak = test::heapPeak() - before;

    EXPECT_EQ(answer.isArray, row.isArray);
    EXPECT_EQ(answer.entries.size(), row.entries);
    EXPECT_EQ(answer.notAList, row.notAList);
    EXPECT_FALSE(answer.error.has_value()) << *answer.error;
    EXPECT_FALSE(refused);
    if (!row.firstName.empty()) {
        ASSERT_FALSE(answer.entries.empty());
        EXPECT_EQ(answer.entries.front().name, row.firstName);
    }
    // The parser holds the text it reads twice (decoded, and as it came, for its errors),
    // each in storage that doubles as it grows: a long text costs up to four times itself.
    EXPECT_LE(peak, 4 * text.size() + (1 << 20)) << "answer of " << text.size() << " bytes";
}

const std::size_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, HostileAnswer,
    ::testing::Values(
        HostileRow{"DeepArrays", [] { return nested(4 * kMiB, "[", "", "]"); }, false, 0, kTooDeep, ""},
        HostileRow{"DeepObjects", [] { return "[" + nested(kMiB, R"({"a":)", "1", "}") + "]"; }, false, 0, kTooDeep,
                   ""},
        HostileRow{"DeepInsideAnEntry",
                   [] { return "[" + entry(1, "A", R"(,"x":)" + nested(kMiB, "[", "", "]")) + "]"; }, false, 0,
                   kTooDeep, ""},
        HostileRow{"BalancedNesting", [] { return "[" + repeated(nested(64, "[", "", "]") + ",", 100000) + "[]]"; },
                   false, 0, kTooDeep, ""},
        HostileRow{"OpeningBracketsOnly", [] { return std::string(16 * kMiB, '['); }, false, 0, kTooDeep, ""},
        HostileRow{"DeepValuesWithinTheBoundArePassedOver",
                   [] { return list(20000, R"(,"x":)" + nested(6, R"({"y":[)", "1", "]}")); }, true, 20000, "",
                   "Office building 1 floor 3 east"},
        HostileRow{"TenMegabyteName", [] { return "[" + entry(1, std::string(10 * kMiB, 'n')) + "]"; }, true, 1, "",
                   std::string(256, 'n') + "\xE2\x80\xA6"},
        HostileRow{"TwoHundredThousandDevices", [] { return list(200000); }, true, 200000, "",
                   "Office building 1 floor 3 east"}),
    [](const auto& info) { return info.param.name; });

TEST(ListBounds, ASerialNumberIsCutAfter64Characters)
{
    const DeviceListAnswer answer =
        readDeviceList(R"([{"name":"A","sn":")" + std::string(100, 's') + R"(","id":1,"supports":2,"connected":1}])");
    ASSERT_EQ(answer.entries.size(), 1u);
    EXPECT_EQ(answer.entries[0].sn, std::string(64, 's') + "\xE2\x80\xA6");
}

TEST(ListBounds, AnIntegerErrorQuotesTheBeginningOfAHugeText)
{
    const DeviceListAnswer answer = readDeviceList(R"([{"name":"A","sn":"S","id":")" + std::string(kMiB, '9')
                                                   + R"(","supports":2,"connected":1}])");
    EXPECT_TRUE(answer.isArray);
    EXPECT_EQ(answer.error.value_or(""), "'" + std::string(64, '9') + "\xE2\x80\xA6' is not a valid integer value");
}

TEST(ListBounds, OtherAnswersAreBoundAlike)
{
    EXPECT_TRUE(parseAnswer(nested(kMaxAnswerDepth, "[", "", "]")).is_array());
    EXPECT_TRUE(parseAnswer(nested(kMaxAnswerDepth + 1, "[", "", "]")).is_discarded());
    EXPECT_TRUE(parseAnswer(std::string(16 * kMiB, '[')).is_discarded());
}

} // namespace
} // namespace linkvane::service
