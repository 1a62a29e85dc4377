#include "PasswordSource.h"

namespace linkvane::cli {

std::optional<std::string> firstLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line) && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace linkvane::cli
