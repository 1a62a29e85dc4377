#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace linkvane::relay {

using TraceSink = std::function<void(const std::string& line)>;

// Where an attached sink takes the lines: on the main thread, in the order they were
// written, without the writing thread waiting for it; or at once on the writing thread
// (for a test that acts at a given line).
enum class TraceDelivery { MainThread, WritingThread };

// Attaches the trace sink (or detaches it with an empty one). Lines still on their way
// to a sink that has been replaced are dropped.
void setTraceSink(TraceSink sink, TraceDelivery delivery = TraceDelivery::MainThread);

// The relay tunnel's trace: from any thread, hands the line to the attached sink and
// returns without waiting for the main thread; does nothing without a sink.
void Log(const std::string& line);
// The same for a line of text followed by a number in decimal, formatted only when a
// sink is attached.
void Log(std::string_view text, std::uint64_t number);
// Writes "<thread> ended" with what the exception being handled says; for the catch at the
// root of a relay thread, where any exception is unexpected.
void LogThreadEnd(const std::string& thread);

} // namespace linkvane::relay
