/*
 * Copies root certificates from the Windows system store into an OpenSSL context, parsing each
 * X.509 entry from its DER bytes.
 */
#include "http/WindowsRootStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

namespace linkvane::http {

int trustWindowsRoots(SSL_CTX* context)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return 0;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    int added = 0;
    const CERT_CONTEXT* entry = nullptr;
    // Each call frees the entry passed back to it, so skipping one leaks nothing.
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
        if (entry->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        const unsigned char* der = entry->pbCertEncoded;
        // A certificate OpenSSL cannot read, or one that is there already, adds nothing.
        if (X509* cert = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))) {
            if (X509_STORE_add_cert(trusted, cert) == 1)
                ++added;
            // The store holds its own reference to a certificate it added, so this one is released
            // either way.
            X509_free(cert);
        }
    }
    CertCloseStore(store, 0);
    return added;
}

} // namespace linkvane::http
