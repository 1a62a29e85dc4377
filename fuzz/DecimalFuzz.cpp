// The strict decimal reader: a number exactly when the text is an optional sign and
// digits whose value fits 32 bits, and then that value.
#include <algorithm>
#include <cctype>
#include <limits>

#include "FuzzCheck.h"
#include "http/Decimal.h"

using namespace linkvane;

// Works out the expected result independently in 64 bits and compares it with what parseDecimal()
// returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::asText(data, size);
    const std::optional<std::int32_t> value = http::parseDecimal(text);

    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    const bool grammar =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // An empty text and a lone sign end here too, as no digits are left.
    if (!grammar) {
        fuzz::require(!value, "only sign and digits make a number");
        return 0;
    }
    // For all zeros the search gives npos, which min() turns into the full length: "000" becomes
    // empty and expected stays 0.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    // Ten digits are enough for every 32-bit value, and stopping there keeps the sum below from
    // overflowing.
    if (digits.size() > 10) {
        fuzz::require(!value, "more than ten significant digits do not fit");
        return 0;
    }
    std::int64_t expected = 0;
    for (const char c : digits)
        expected = expected * 10 + (c - '0');
    // Negated before the range test, since -2147483648 fits and 2147483648 does not.
    if (negative)
        expected = -expected;
    const bool fits =
        expected >= std::numeric_limits<std::int32_t>::min() && expected <= std::numeric_limits<std::int32_t>::max();
    fuzz::require(value.has_value() == fits, "a value in range is a number, one out of range is not");
    if (value)
        fuzz::require(*value == expected, "the number has the digits' value");
    return 0;
}
