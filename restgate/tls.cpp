#include "tls.h"

#include <openssl/bio.h>
#include <openssl/pkcs12.h>

namespace restgate {

namespace {
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct P12Free {
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
};
struct ChainFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
} // namespace

std::optional<TlsIdentity> LoadPkcs12(const std::string &path, const std::string &passphrase)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
        return std::nullopt;
    }
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) {
        return std::nullopt;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (PKCS12_parse(p12.get(), passphrase.c_str(), &key, &cert, &ca) != 1) {
        return std::nullopt;
    }
    std::unique_ptr<STACK_OF(X509), ChainFree> chain(ca);
    TlsIdentity id;
    id.cert.reset(cert);
    id.key.reset(key);
    if (!id.cert || !id.key) {
        return std::nullopt;
    }
    return id;
}

} // namespace restgate
