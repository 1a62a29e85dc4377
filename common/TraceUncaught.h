#pragma once

namespace linkvane {

// Writes a line to the trace (standard error) naming where an exception was caught at the
// root of a thread or of a hand-off, and what it says. Call it only inside a catch block.
void traceUncaught(const char* where) noexcept;

// What the exception being handled says, or nullptr when it is of no standard type. Call
// it only inside a catch block.
const char* uncaughtWhat() noexcept;

} // namespace linkvane
