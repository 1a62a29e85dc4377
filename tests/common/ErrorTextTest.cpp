/*
 * Checks that errorText gives one fixed English wording for each of five socket errors a
 * connection or a listening port can meet, with a table pairing the asio error and its exact text.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include "common/ErrorText.h"

namespace {

struct ErrorCase {
    // The asio constant stands for a different number on each platform, so a row names it instead
    // of a raw code.
    asio::error::basic_errors error;
    const char* text;
};

class ErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

// The reasons a tunnel could not be opened read the same on Linux, Windows and Wine.
TEST_P(ErrorTextTest, SocketErrorsReadTheSameEverywhere)
{
    EXPECT_EQ(linkvane::errorText(GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorTextTest,
                         ::testing::Values(ErrorCase{asio::error::connection_refused, "Connection refused"},
                                           ErrorCase{asio::error::timed_out, "Connection timed out"},
                                           ErrorCase{asio::error::host_unreachable, "No route to host"},
                                           ErrorCase{asio::error::network_unreachable, "Network is unreachable"},
                                           ErrorCase{asio::error::address_in_use, "Address already in use"}));

} // namespace
