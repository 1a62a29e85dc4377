/*
 * Builds a small certificate authority with OpenSSL and writes its results as PEM files into dir_.
 * The constructor makes the self-signed CA certificate; each issue() creates a fresh key and has
 * makeCert() sign a certificate for it with the CA's key. The serial counter in ca_ numbers the
 * certificates and names their files, and it is not locked, so calls to issue() must not overlap.
 * Failures caught by check() surface as std::runtime_error.
 */
#include "TestPki.h"

#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace linkvane::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey(bool rsa = false, int rsaBits = 2048)
{
    // rsaBits matters only for RSA; the other branch has a fixed curve.
    Key key(rsa ? EVP_RSA_gen(static_cast<unsigned>(rsaBits)) : EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid" are worked out from the certificates given here, so both
    // must already hold their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // Adds a copy at the end of the list, which is why ext is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, named cn, signed by issuerKey (self-signed when issuer is null).
Cert makeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
              const std::vector<std::pair<int, std::string>>& extensions, long notBefore = -3600,
              long notAfter = 7 * 24 * 3600, const EVP_MD* digest = EVP_sha256())
{
    Cert cert(X509_new(), X509_free);
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both limits are seconds relative to now. The default start, an hour back, leaves room for a
    // verifier whose clock is slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Linkvane tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate is its own issuer, so its subject name has to be filled in before
    // it is copied as the issuer's name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (const auto& [nid, value] : extensions)
        addExtension(cert.get(), signer, nid, value);
    // Comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey, digest) > 0, "signature");
    return cert;
}

template <class Write> void writePem(const std::filesystem::path& path, Write write)
{
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.string().c_str(), "w"), fclose);
    // The PEM writers return 1 on success. When fopen fails, write is not called, and unique_ptr
    // does not call fclose on null.
    check(file != nullptr && write(file.get()) == 1, "PEM file");
}

} // namespace

struct TestPki::Ca {
    Key key = newKey();
    // Empty until the TestPki constructor fills it, since making the certificate needs the key
    // first.
    Cert cert{nullptr, X509_free};
    long serial = 1;
};

TestPki::TestPki() : ca_(std::make_unique<Ca>())
{
    // The subject key identifier is needed later: the "keyid" extension of each issued certificate
    // is taken from it.
    ca_->cert = makeCert("Linkvane test CA", ca_->key.get(), nullptr, ca_->key.get(), ca_->serial++,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    caFile_ = dir_ / "ca.pem";
    writePem(caFile_, [&](FILE* f) { return PEM_write_X509(f, ca_->cert.get()); });
}

TestPki::~TestPki() = default;

TlsIdentity TestPki::issue(const std::string& name, const std::vector<std::string>& altNames)
{
    return issue(name, altNames, CertificateOptions());
}

TlsIdentity TestPki::issue(const std::string& name, const std::vector<std::string>& altNames,
                           const CertificateOptions& options)
{
    const Key key = newKey(options.rsaKey, options.rsaBits);
    std::string sans;
    for (const std::string& alt : altNames)
        sans += (sans.empty() ? "" : ",") + alt;
    // The CA took serial 1, so the first certificate issued gets 2 and the files server-2.pem and
    // server-2.key.
    const long serial = ca_->serial++;
    std::vector<std::pair<int, std::string>> extensions{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, options.rsaKey ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_authority_key_identifier, "keyid"}};
    if (!sans.empty())
        extensions.emplace_back(NID_subject_alt_name, sans);
    const Cert cert = makeCert(name, key.get(), ca_->cert.get(), ca_->key.get(), serial, extensions, options.notBefore,
                               options.notAfter, options.sha1Signature ? EVP_sha1() : EVP_sha256());
    const std::string stem = "server-" + std::to_string(serial);
    TlsIdentity identity{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    writePem(identity.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    // No cipher is passed, so the key is written unencrypted and loads without a password.
    writePem(identity.key,
             [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return identity;
}

} // namespace linkvane::test
