#include "tls.h"

#include "fileat.h"
#include "progutil.h"

#include <openssl/bio.h>
#include <openssl/pkcs12.h>

#include <filesystem>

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
// A PKCS#12 file holds one certificate, its key and perhaps a short chain: a few KiB. A larger one is not one.
constexpr std::size_t kMaxPkcs12 = 64 * 1024;
} // namespace

std::optional<TlsIdentity> LoadPkcs12(const std::string &path, const std::string &passphrase)
{
    // The certificates' folder is in the administrator's: the file is reached through its folder's descriptor,
    // never through a link, taken only when it is a regular file (never waiting on a FIFO) and read only up to what
    // such a file holds (fileat.h).
    std::error_code ec;
    const kg::InFolder in = kg::OpenIn(std::filesystem::absolute(path, ec).string());
    const kg::UniqueFd fd = in ? kg::OpenReadAt(in.dir.get(), in.name) : kg::UniqueFd();
    std::string der;
    if (!fd || !kg::ReadAll(fd.get(), der, kMaxPkcs12 + 1) || der.empty() || der.size() > kMaxPkcs12) {
        return std::nullopt;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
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

namespace restgate {

SslCtxPtr ServerContext(const TlsIdentity &identity)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        return nullptr;
    }
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_1_VERSION);
    if (SSL_CTX_use_certificate(ctx.get(), identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
        return nullptr;
    }
    return ctx;
}

} // namespace restgate
