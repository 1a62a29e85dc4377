#pragma once

#include <map>
#include <string>

namespace linkvane::test {

// The fields of a form-encoded body ("+" a blank, "%XX" a byte); of a repeated name, the last.
std::map<std::string, std::string> parseFormFields(const std::string& body);

} // namespace linkvane::test
