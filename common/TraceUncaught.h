#pragma once

namespace linkvane {

// Writes a line to the trace (standard error) naming where an exception was caught at the
// root of a thread or of a hand-off, and what it says. Call it only inside a catch block.
void traceUncaught(const char* where) noexcept;

} // namespace linkvane
