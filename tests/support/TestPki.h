#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace linkvane::test {

// A certificate and its private key, as PEM files.
struct TlsIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A test certificate authority made at test time (P-256 keys, SHA-256 signatures) in a
// temporary directory, issuing server certificates for the names and addresses given.
// Nothing trusts it unless handed its certificate file.
class TestPki {
public:
    TestPki();
    ~TestPki();

    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& caFile() const { return caFile_; }
    const TempDir& dir() const { return dir_; }

    // A server certificate named name (its subject's CN) with these subject alternative
    // names ("DNS:host", "IP:addr"); with none, it has no such extension.
    TlsIdentity issue(const std::string& name, const std::vector<std::string>& altNames);

    // The usual one: localhost and 127.0.0.1.
    TlsIdentity localhost() { return issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}); }

private:
    struct Ca;
    TempDir dir_;
    std::filesystem::path caFile_;
    std::unique_ptr<Ca> ca_;
};

} // namespace linkvane::test
