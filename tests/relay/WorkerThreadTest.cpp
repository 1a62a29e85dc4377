#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "TraceCollector.h"
#include "Waiting.h"
#include "relay/WorkerThread.h"

namespace {

using linkvane::relay::WorkerThread;
using linkvane::test::eventually;

struct EscapeCase {
    const char* name;
    std::function<void()> fail;
    std::string line;
};

class WorkerEscape : public ::testing::TestWithParam<EscapeCase> {};

// A worker's I/O errors are returned codes: whatever escapes its handler is unexpected, ends
// the worker and is written to the trace, an I/O error as much as any other.
TEST_P(WorkerEscape, EndsTheWorkerAndIsTraced)
{
    linkvane::test::TraceCollector trace;
    const EscapeCase& row = GetParam();
    WorkerThread worker([&row](WorkerThread&) { row.fail(); });
    worker.start();
    EXPECT_TRUE(eventually([&] { return worker.ended() && trace.count(row.line) == 1; }));
    worker.waitFor();
}

const std::error_code kReset = std::make_error_code(std::errc::connection_reset);

INSTANTIATE_TEST_SUITE_P(Escaping, WorkerEscape,
                         ::testing::Values(EscapeCase{"IoError", [] { throw std::system_error(kReset); },
                                                      "relay worker ended: " + kReset.message()},
                                           EscapeCase{"OtherError", [] { throw std::logic_error("broken"); },
                                                      "relay worker ended: broken"},
                                           EscapeCase{"NoStandardType", [] { throw 7; }, "relay worker ended"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
