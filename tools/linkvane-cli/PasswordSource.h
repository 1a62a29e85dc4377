#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <variant>

#include "WipedString.h"

namespace linkvane::cli {

// The password, or why there is none.
struct PasswordFailure {
    std::string reason;
};
using PasswordResult = std::variant<WipedString, PasswordFailure>;

// Each reads the first line without its line end (LF or CR LF) and without a UTF-8 byte
// order mark at its start, byte by byte and unbuffered, so that no buffer but the
// password's own (wiped when it goes) ever holds it.

// The longest first line read: more than any password; a longer one is cut here rather
// than read whole.
constexpr std::size_t kPasswordReadLimit = std::size_t{64} * 1024;

// The first line of the file.
PasswordResult passwordFromFile(const std::string& path);

// The first line of an open stream, which source names in a failure's reason; nothing
// after the line is read from it.
PasswordResult passwordFromStream(std::FILE* stream, const std::string& source);

// One line of standard input; when it is a terminal, after a prompt on standard error
// and with echo off while the line is typed.
PasswordResult passwordFromStandardInput();

} // namespace linkvane::cli
