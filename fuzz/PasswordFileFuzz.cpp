// The command-line tool's password file: whatever it holds, the password is its first line
// without the line end (LF or CR LF) and without a UTF-8 byte order mark at its start, cut
// at the read limit; only an empty file gives no password; and nothing after the line is
// read.
#include <algorithm>
#include <memory>
#include <stdio.h>
#include <string>
#include <variant>

#include "FuzzCheck.h"
#include "PasswordSource.h"

using namespace linkvane;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What reading the file's first line gives: the password, whether the line was longer
// than the read limit (and the password only its start), and how many bytes of the file
// are read, its line end among them unless the limit came first.
struct Expected {
    std::string password;
    bool cut = false;
    std::size_t consumed = 0;
};

Expected expectedFrom(std::string_view file)
{
    const std::size_t lineEnd = file.find('\n');
    std::string_view line = file.substr(0, lineEnd);
    const std::size_t consumed =
        std::min(line.size() + (lineEnd == std::string_view::npos ? 0 : 1), cli::kPasswordReadLimit);
    const bool cut = line.size() > cli::kPasswordReadLimit;
    if (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    if (!cut && line.ends_with('\r'))
        line.remove_suffix(1);
    return {std::string(line), cut, consumed};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file = fuzz::asText(data, size);
    // A stream over a copy: fmemopen's "r" needs a buffer it may treat as its own.
    std::string contents(file);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(fmemopen(contents.data(), contents.size(), "rb"),
                                                                 &std::fclose);
    fuzz::require(stream != nullptr, "the input opens as a stream");

    const cli::PasswordResult result = cli::passwordFromStream(stream.get(), "the fuzzed file");
    if (file.empty()) {
        const auto* failure = std::get_if<cli::PasswordFailure>(&result);
        fuzz::require(failure != nullptr && failure->reason == "the fuzzed file holds no password",
                      "an empty file holds no password");
        return 0;
    }
    const auto* password = std::get_if<cli::WipedString>(&result);
    fuzz::require(password != nullptr, "a file with anything in it gives a password");
    const Expected expected = expectedFrom(file);
    if (expected.cut)
        fuzz::require(expected.password.starts_with(password->text()), "a cut line gives its start");
    else
        fuzz::require(password->text() == expected.password, "the password is the first line, as the rule says");
    fuzz::require(password->text().size() <= cli::kPasswordReadLimit, "the password is within the read limit");
    fuzz::require(std::ftell(stream.get()) == static_cast<long>(expected.consumed),
                  "nothing after the first line is read");
    return 0;
}
