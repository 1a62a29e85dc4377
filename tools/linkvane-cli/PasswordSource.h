#pragma once

#include <istream>
#include <optional>
#include <string>
#include <variant>

namespace linkvane::cli {

// The first line of a stream without its line end (LF or CR LF) and without a UTF-8 byte
// order mark at its start; none from an empty stream.
std::optional<std::string> firstLine(std::istream& in);

// The password, or why there is none.
struct PasswordFailure {
    std::string reason;
};
using PasswordResult = std::variant<std::string, PasswordFailure>;

// The first line of the file.
PasswordResult passwordFromFile(const std::string& path);

// One line of standard input; when it is a terminal, after a prompt on standard error
// and with echo off while the line is typed.
PasswordResult passwordFromStandardInput();

} // namespace linkvane::cli
