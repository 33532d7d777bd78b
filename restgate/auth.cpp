#include "auth.h"

#include "runner.h"
#include "textutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <jwt.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace restgate {

std::optional<std::string> Base64Decode(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0 || text.size() > 8192) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::optional<AuthCreds> ParseAuthHeader(std::string_view value)
{
    auto blank = value.find(' ');
    if (blank == std::string_view::npos || value.find(' ', blank + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    AuthCreds creds;
    creds.scheme = Lower(value.substr(0, blank));
    std::string_view rest = value.substr(blank + 1);
    if (creds.scheme == "basic") {
        auto decoded = Base64Decode(rest);
        if (!decoded) {
            return std::nullopt;
        }
        auto colon = decoded->find(':');
        if (colon == std::string::npos || decoded->find(':', colon + 1) != std::string::npos ||
            decoded->find('\0') != std::string::npos) {
            return std::nullopt;
        }
        creds.user = decoded->substr(0, colon);
        creds.password = decoded->substr(colon + 1);
        return creds;
    }
    if (creds.scheme == "bearer" && !rest.empty()) {
        creds.token = std::string(rest);
        return creds;
    }
    return std::nullopt;
}

std::string AuthChallenge() { return std::string("Basic realm=\"") + kProductTitle + "\""; }

bool ValidateCredentials(const PasswordCheck &check, const std::string &user, const std::string &password)
{
    if (Lower(user) != "admin" || password.empty()) {
        return false;
    }
    RunResult r = RunProgram({check.interpreter, check.script, "verifycurr", user, password}, check.cwd, check.limit);
    return r.code == 0;
}

std::optional<std::string> LoadTokenKey(const std::string &path)
{
    kg::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0 ||
        st.st_size > 4096) {
        return std::nullopt;
    }
    std::string key(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = read(fd.get(), key.data(), key.size());
    if (n != st.st_size) {
        return std::nullopt;
    }
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
        key.pop_back();
    }
    if (key.size() < 16) {
        return std::nullopt;
    }
    return key;
}

namespace {
struct JwtFree {
    void operator()(jwt_t *jwt) const { jwt_free(jwt); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;

std::optional<long> IntClaim(jwt_t *jwt, const char *name)
{
    errno = 0;
    long v = jwt_get_grant_int(jwt, name);
    if (errno != 0) {
        return std::nullopt;
    }
    return v;
}
} // namespace

BearerResult VerifyBearer(const std::string &token, const std::string &key, const std::string &clientId,
                          long nowSeconds)
{
    if (key.empty() || token.size() > 8192) {
        return BearerResult::invalidToken;
    }
    jwt_t *raw = nullptr;
    int rc = jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char *>(key.data()),
                        static_cast<int>(key.size()));
    JwtPtr jwt(raw);
    if (rc != 0 || !jwt) {
        return BearerResult::invalidToken;
    }
    jwt_alg_t alg = jwt_get_alg(jwt.get());
    if (alg != JWT_ALG_HS256 && alg != JWT_ALG_HS384 && alg != JWT_ALG_HS512) {
        return BearerResult::invalidToken;
    }
    auto exp = IntClaim(jwt.get(), "exp");
    if (!exp || *exp <= nowSeconds) {
        return BearerResult::invalidToken;
    }
    if (auto nbf = IntClaim(jwt.get(), "nbf"); nbf && *nbf > nowSeconds) {
        return BearerResult::invalidToken;
    }
    const char *claim = jwt_get_grant(jwt.get(), "client_id");
    if (claim == nullptr || clientId.empty() || clientId != claim) {
        return BearerResult::refused;
    }
    return BearerResult::accepted;
}

std::optional<std::chrono::seconds> FailureGate::waitFor(const std::string &addr, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(addr);
    if (it == m_entries.end() || it->second.until <= now) {
        return std::nullopt;
    }
    return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

void FailureGate::failed(const std::string &addr, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (m_entries.size() > 4096 && !m_entries.contains(addr)) {
        std::erase_if(m_entries, [now](const auto &e) { return e.second.until <= now; });
    }
    Entry &e = m_entries[addr];
    ++e.failures;
    if (e.failures >= kFreeFailures) {
        int steps = std::min(e.failures - kFreeFailures, 6);
        auto wait = std::min<std::chrono::seconds>(kFirstWait * (1 << steps), kMaxWait);
        e.until = now + wait;
    }
}

void FailureGate::succeeded(const std::string &addr)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(addr);
}

} // namespace restgate
