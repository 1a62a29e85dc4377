#pragma once

#include <istream>
#include <optional>
#include <string>

namespace linkvane::cli {

// The first line of a stream without its line end (LF or CR LF); none from an empty stream.
std::optional<std::string> firstLine(std::istream& in);

} // namespace linkvane::cli
