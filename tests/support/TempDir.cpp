/*
 * Creates a uniquely named directory, writes files into it and deletes the whole tree on
 * destruction; readFile returns a file's bytes as a string.
 */
#include "TempDir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace linkvane::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "linkvane-XXXXXX").string();
#ifdef _WIN32
    const bool made = _mktemp_s(pattern.data(), pattern.size() + 1) == 0 && fs::create_directory(pattern);
#else
    // Replaces the X characters in place, so pattern then holds the real name.
    const bool made = mkdtemp(pattern.data()) != nullptr;
#endif
    if (!made)
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
    // mkdtemp creates the directory with mode 0700, which would shut other users out.
    fs::permissions(path_, fs::perms(0755));
}

TempDir::~TempDir()
{
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::string& content, fs::perms perms) const
{
    const fs::path file = path_ / name;
    // Lets name contain subdirectories: for "a/b.txt" the directory a is made first.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, perms);
    return file;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace linkvane::test
