/*
 * Checks, without a network, the text sent to the service and the reading of what comes back.
 * Request tests compare whole paths and bodies, so the order of the form fields counts as much as
 * their values. Answer tests go from single JSON members up to device lists and tunnel answers,
 * with error texts spelled out in full. Apart from two plain tests the checks are tables: a row
 * struct holds input and expected result, and one test body runs for each row.
 */
#include <gtest/gtest.h>

#include "service/DeviceListAnswer.h"
#include "service/JsonValue.h"
#include "service/ServiceRequest.h"
#include "service/TunnelAnswer.h"

namespace linkvane::service {
namespace {

struct CredentialsRow {
    std::string username;
    std::string password;
    std::string expected;
};

class CredentialsPart : public ::testing::TestWithParam<CredentialsRow> {};

TEST_P(CredentialsPart, IsFormEncoded)
{
    EXPECT_EQ(credentialsPart(GetParam().username, GetParam().password), GetParam().expected);
}

// A space becomes '+', so a real plus must become %2B or it would be read back as a space:
// "1+1=2%" gives 1%2B1%3D2%25. Text beyond ASCII is escaped byte by byte in its UTF-8 form. The
// last row lists punctuation that passes unescaped, and empty credentials still send both field
// names.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialsPart,
    ::testing::Values(CredentialsRow{"anna", "secret", "username=anna&password=secret"},
                      CredentialsRow{"anna maria", "a b", "username=anna+maria&password=a+b"},
                      CredentialsRow{"a&b=c", "1+1=2%", "username=a%26b%3Dc&password=1%2B1%3D2%25"},
                      CredentialsRow{"J\xC3\xBCrgen", "\xE2\x82\xAC", "username=J%C3%BCrgen&password=%E2%82%AC"},
                      CredentialsRow{"", "", "username=&password="},
                      CredentialsRow{"x-_.!~*'()", "ok", "username=x-_.!~*'()&password=ok"}));

struct RequestRow {
    bool open;
    std::int32_t call;
    std::int32_t devid;
    std::string tail;
    relay::TunnelKind kind;
};

class TunnelRequest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(TunnelRequest, BodyAndTags)
{
    const RequestRow& row = GetParam();
    // Both credentials hold a character that needs escaping, so the rows also show that a tunnel
    // request encodes them. An unescaped "p&w" would split into a second form field.
    const ServiceRequest request = tunnelRequest(row.open, row.call, row.devid, "u s", "p&w");
    EXPECT_EQ(request.path, "/hc2/QVLv2.php");
    EXPECT_EQ(request.body, "username=u+s&password=p%26w" + row.tail);
    EXPECT_EQ(request.call, row.call);
    EXPECT_EQ(request.devid, row.devid);
    EXPECT_EQ(request.kind, row.kind);
}

// The two KNX calls share port 3671 and differ in proto, 2 for the datagram part and 1 for the
// stream part; web uses 443 with proto 1. Both KNX parts carry the same kind, so an answer can be
// matched to its part by the call and not by the kind.
INSTANTIATE_TEST_SUITE_P(
    Table, TunnelRequest,
    ::testing::Values(
        RequestRow{true, kCallKnxDatagram, 42, "&connect=3671&device=42&proto=2", relay::TunnelKind::Knx},
        RequestRow{true, kCallKnxStream, 42, "&connect=3671&device=42&proto=1", relay::TunnelKind::Knx},
        RequestRow{true, kCallWeb, 42, "&connect=443&device=42&proto=1", relay::TunnelKind::Web},
        RequestRow{false, kCallKnxDatagram, 42, "&disconnect=3671&device=42&proto=2", relay::TunnelKind::Knx},
        RequestRow{false, kCallKnxStream, 42, "&disconnect=3671&device=42&proto=1", relay::TunnelKind::Knx},
        RequestRow{false, kCallWeb, 42, "&disconnect=443&device=42&proto=1", relay::TunnelKind::Web},
        RequestRow{true, kCallWeb, -7, "&connect=443&device=-7&proto=1", relay::TunnelKind::Web}));

TEST(DeviceListRequest, CarriesOnlyTheCredentialsAndNoTags)
{
    const ServiceRequest request = deviceListRequest("a", "b");
    EXPECT_EQ(request.path, "/hc2/getQVLDeviceList.php");
    EXPECT_EQ(request.body, "username=a&password=b");
    EXPECT_EQ(request.call + request.devid, 0);
    // A list request belongs to no tunnel, so its kind stays unset instead of taking one of the
    // two values.
    EXPECT_FALSE(request.kind.has_value());
    EXPECT_EQ(serviceUrl("cloud.example:8443", request.path), "https://cloud.example:8443/hc2/getQVLDeviceList.php");
}

struct ConversionRow {
    std::string member; // the JSON text of member "m"; empty: no member
    std::string asString;
    std::string asInt; // the number, or the error text
};

class JsonConversion : public ::testing::TestWithParam<ConversionRow> {};

// Folds the two ways a read can end into one string: the value returned, or the message of a
// JsonReadError. Another exception type is not caught here and fails the test.
std::string outcome(const auto& read)
{
    try {
        return read();
    } catch (const JsonReadError& error) {
        return error.what();
    }
}

TEST_P(JsonConversion, StringAndInt)
{
    const ConversionRow& row = GetParam();
    // Wraps the member text into an object: 12 becomes {"m": 12}. An empty row gives {}, the case
    // where the name is not there.
    const auto value = parseAnswer(row.member.empty() ? "{}" : "{\"m\": " + row.member + "}");
    EXPECT_EQ(outcome([&] { return jsonString(value, "m"); }), row.asString);
    EXPECT_EQ(outcome([&] { return std::to_string(jsonInt(value, "m")); }), row.asInt);
}

// A string converts to an integer when its text is one, and a fraction is refused, not rounded.
// The range is that of 32 bits: 2147483647 is read, while 2147483648 fails as an integer and still
// reads as a string. Null gives an empty string when text is asked for and an error when a number
// is.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonConversion,
    ::testing::Values(ConversionRow{"\"text\"", "text", "'text' is not a valid integer value"},
                      ConversionRow{"\"12\"", "12", "12"}, ConversionRow{"12", "12", "12"},
                      ConversionRow{"-5", "-5", "-5"},
                      ConversionRow{"12.5", "12.5", "'12.5' is not a valid integer value"},
                      ConversionRow{"2147483647", "2147483647", "2147483647"},
                      ConversionRow{"2147483648", "2147483648", "'2147483648' is not a valid integer value"},
                      ConversionRow{"\"-2147483648\"", "-2147483648", "-2147483648"},
                      ConversionRow{"\"\"", "", "'' is not a valid integer value"}, ConversionRow{"true", "true", "1"},
                      ConversionRow{"false", "false", "0"},
                      ConversionRow{"null", "", "Conversion from null to Integer is not supported"},
                      ConversionRow{"[1]", "Conversion from array to string is not supported",
                                    "Conversion from array to Integer is not supported"},
                      ConversionRow{"{}", "Conversion from object to string is not supported",
                                    "Conversion from object to Integer is not supported"},
                      ConversionRow{"\"M\xC3\xBCller\"", "M\xC3\xBCller",
                                    "'M\xC3\xBCller' is not a valid integer value"},
                      ConversionRow{"", "Value 'm' not found", "Value 'm' not found"}));

TEST(JsonConversion, NotAnObjectAndRepeatedMembers)
{
    // An array has no named members, so it gives the same error as a name that is not there. The
    // next line shows that names are matched with their case.
    EXPECT_EQ(outcome([] { return jsonString(parseAnswer("[]"), "m"); }), "Value 'm' not found");
    EXPECT_EQ(outcome([] { return jsonString(parseAnswer("{\"M\": 1}"), "m"); }), "Value 'm' not found");
    // Of a repeated name the first value counts, and the next line shows the same inside a nested
    // object: "o" holds 3 and then 4, and 3 is read. A parser that keeps the last value would fail
    // both.
    EXPECT_EQ(jsonString(parseAnswer("{\"m\": \"first\", \"m\": \"second\"}"), "m"), "first");
    EXPECT_EQ(jsonInt(parseAnswer("[{\"m\": 1, \"m\": 2, \"o\": {\"m\": 3, \"m\": 4}}]")[0]["o"], "m"), 3);
    EXPECT_TRUE(parseAnswer("  [1] \r\n").is_array());
    // Text after the value spoils the whole answer. That is reported by a discarded value and not
    // by an exception, so a caller has to ask for it.
    EXPECT_TRUE(parseAnswer("[1] x").is_discarded());
}

struct ListRow {
    std::string text;
    bool refused;
    bool isArray;
    std::vector<std::string> lines; // name/id/sn of each entry read
    std::string error;
};

class ListAnswer : public ::testing::TestWithParam<ListRow> {};

TEST_P(ListAnswer, IsReadMemberByMember)
{
    const ListRow& row = GetParam();
    EXPECT_EQ(isLoginRefused(row.text), row.refused);
    // A refusal is decided before the list is read, so the remaining columns of such a row are not
    // compared.
    if (row.refused)
        return;
    const DeviceListAnswer answer = readDeviceList(row.text);
    EXPECT_EQ(answer.isArray, row.isArray);
    std::vector<std::string> lines;
    for (const DeviceEntry& entry : answer.entries)
        lines.push_back(entry.name + "/" + std::to_string(entry.id) + "/" + entry.sn + "/"
                        + std::to_string(entry.supports) + "/" + std::to_string(entry.connected));
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(answer.error.value_or(""), row.error);
}

// Two good entries to set around a bad one: when the entry between them has no id, A is kept and C
// is not read, although C is complete.
const std::string kA = R"({"name":"A","sn":"S1","id":1,"supports":2,"connected":1})";
const std::string kC = R"({"name":"C","sn":"S3","id":3,"supports":1,"connected":0})";

// An answer that is no array sets isArray to false and leaves the error empty, even when the text
// is cut off. Within an array the first entry that cannot be read ends the reading, and its error
// is kept beside the entries before it. An empty sn is accepted, an absent one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, ListAnswer,
    ::testing::Values(
        ListRow{"Error - 106 login", true, false, {}, ""},
        // An array is a device list: "- 106" in a name is no refusal.
        ListRow{"[{\"name\":\"Hall - 106 m2\",\"sn\":\"1\",\"id\":1,\"supports\":2,\"connected\":1}]",
                false,
                true,
                {"Hall - 106 m2/1/1/2/1"},
                ""},
        ListRow{"{\"name\":\"x - 106\"}", true, false, {}, ""}, ListRow{"[]", false, true, {}, ""},
        ListRow{"{}", false, false, {}, ""}, ListRow{"", false, false, {}, ""},
        ListRow{"[{\"name\":", false, false, {}, ""},
        ListRow{"[" + kA + "," + kC + "]", false, true, {"A/1/S1/2/1", "C/3/S3/1/0"}, ""},
        ListRow{"[" + kA + R"(,{"name":"B","sn":"S2","supports":2,"connected":1},)" + kC + "]",
                false,
                true,
                {"A/1/S1/2/1"},
                "Value 'id' not found"},
        ListRow{R"([{"name":"E","sn":"","id":5,"supports":2,"connected":1}])", false, true, {"E/5//2/1"}, ""},
        ListRow{R"([{"name":"E","id":5,"supports":2,"connected":1}])", false, true, {}, "Value 'sn' not found"},
        ListRow{R"([{"name":"N","sn":"S","id":"12","supports":2,"connected":true}])", false, true, {"N/12/S/2/1"}, ""},
        ListRow{R"([{"name":"N","sn":"S","id":12.5,"supports":2,"connected":1}])",
                false,
                true,
                {},
                "'12.5' is not a valid integer value"},
        ListRow{R"([{"name":"N","sn":"S","id":"abc","supports":2,"connected":1}])",
                false,
                true,
                {},
                "'abc' is not a valid integer value"},
        ListRow{R"([7])", false, true, {}, "Value 'name' not found"}));

struct TunnelRow {
    std::string text;
    TunnelAnswer::Kind kind;
    std::string host;
    std::int32_t port;
    std::string token;
};

class TunnelAnswerReading : public ::testing::TestWithParam<TunnelRow> {};

TEST_P(TunnelAnswerReading, StarSkipThenObject)
{
    const TunnelRow& row = GetParam();
    const TunnelAnswer answer = readTunnelAnswer(row.text);
    EXPECT_EQ(answer.kind, row.kind);
    EXPECT_EQ(answer.host, row.host);
    EXPECT_EQ(answer.port, row.port);
    EXPECT_EQ(answer.token, row.token);
    // The reason is filled exactly for an Unusable answer; for Failed it stays empty, as it does
    // for Relay.
    EXPECT_EQ(answer.why.empty(), row.kind != TunnelAnswer::Kind::Unusable);
}

using Kind = TunnelAnswer::Kind;
// The first character must be the star, the second is skipped, and JSON starts after it. So "*x
// {...}" is read, while "*{...}" loses its brace and is unusable. A leading blank makes the answer
// Failed, since the star is no longer first. A host may have 253 characters but not 254. Even a
// member nobody asked for can spoil the answer: "x" nests 20 arrays, which is too deep.
INSTANTIATE_TEST_SUITE_P(
    Table, TunnelAnswerReading,
    ::testing::Values(TunnelRow{R"(*:{"host":"relay.example","port":5000,"token":"abc"})", Kind::Relay, "relay.example",
                                5000, "abc"},
                      TunnelRow{R"(*x {"token":"t","port":5000,"host":"h"})", Kind::Relay, "h", 5000, "t"},
                      TunnelRow{R"(*{"host":"h","port":5000,"token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"host":"h","port":"5000","token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"host":"h","port":50.5,"token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"host":"h","port":70000,"token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"port":5000,"token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"host":"h","port":5000})", Kind::Unusable, "", 0, ""},
                      TunnelRow{R"(*:{"host":"","port":5000,"token":"t"})", Kind::Unusable, "", 0, ""},
                      TunnelRow{"*:{\"host\":\"" + std::string(253, 'h') + "\",\"port\":5000,\"token\":\"t\"}",
                                Kind::Relay, std::string(253, 'h'), 5000, "t"},
                      TunnelRow{"*:{\"host\":\"" + std::string(254, 'h') + "\",\"port\":5000,\"token\":\"t\"}",
                                Kind::Unusable, "", 0, ""},
                      TunnelRow{"*:{\"host\":\"h\",\"port\":5000,\"token\":\"t\",\"x\":" + std::string(20, '[')
                                    + std::string(20, ']') + "}",
                                Kind::Unusable, "", 0, ""},
                      TunnelRow{"*:[1]", Kind::Unusable, "", 0, ""}, TunnelRow{"*", Kind::Unusable, "", 0, ""},
                      TunnelRow{"device offline", Kind::Failed, "", 0, ""}, TunnelRow{"", Kind::Failed, "", 0, ""},
                      TunnelRow{" *:{}", Kind::Failed, "", 0, ""}));

} // namespace
} // namespace linkvane::service
