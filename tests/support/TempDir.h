#pragma once

#include <filesystem>
#include <string>

namespace linkvane::test {

// A fresh directory under the system's temporary directory, removed with everything
// in it on destruction. Readable by every user, since a server under test may drop
// its privileges before it reads its files.
class TempDir {
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes a file (and its parent directories) with the given permissions.
    std::filesystem::path write(const std::string& name, const std::string& content,
                                std::filesystem::perms perms = std::filesystem::perms(0644)) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file, or an empty text when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace linkvane::test
