// The listeners' certificates: PKCS#12 files made by cmdpost for each interface address.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace restgate {

// The passphrase cmdpost seals the certificate files with.
inline constexpr const char *kPkcs12Passphrase = "!RK5m2wd";

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

struct TlsIdentity {
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// The identity of a PKCS#12 file: nothing when it is no regular file reached without a link, holds more than 64 KiB,
// or does not open with the passphrase.
std::optional<TlsIdentity> LoadPkcs12(const std::string &path, const std::string &passphrase);

struct SslCtxFree {
    void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The TLS context of a listener serving with this identity; null when OpenSSL does not take it.
SslCtxPtr ServerContext(const TlsIdentity &identity);

} // namespace restgate
