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

    // How a server certificate is made: valid from notBefore to notAfter seconds from now,
    // with a P-256 key or an RSA key (which also allows RSA key exchange).
    struct CertificateOptions {
        long notBefore = -3600;
        long notAfter = 7 * 24 * 3600;
        bool rsaKey = false;
        // An RSA key of this many bits, and a SHA-1 signature: what a client must refuse as weak.
        int rsaBits = 2048;
        bool sha1Signature = false;
    };

    // A server certificate named name (its subject's CN) with these subject alternative
    // names ("DNS:host", "IP:addr"); with none, it has no such extension.
    TlsIdentity issue(const std::string& name, const std::vector<std::string>& altNames);
    TlsIdentity issue(const std::string& name, const std::vector<std::string>& altNames,
                      const CertificateOptions& options);

    // The usual one: localhost and 127.0.0.1.
    TlsIdentity localhost() { return issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}); }

private:
    struct Ca;
    TempDir dir_;
    std::filesystem::path caFile_;
    std::unique_ptr<Ca> ca_;
};

} // namespace linkvane::test
