/*
 * Authenticates REST requests from the Authorization header. _parseAuthHdr splits the header into
 * Basic user and password or a bearer token. Basic pairs go to validateCredentials, which runs the
 * password script; LoginMemory remembers accepted pairs while the script's files keep their
 * FileStamp, and FailureGate spaces out repeated failures per key. Tokens are decoded by
 * DecodeBearer and judged by CheckClaims, through BearerCheck's cache of verified claims. TokenKey
 * owns that check and replaces the key whenever the account's shadow password field no longer
 * matches the stored binding.
 */
#include "auth.h"

#include "fileat.h"
#include "runner.h"
#include "shadowfile.h"
#include "textutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <jwt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

namespace restgate {

// Input must be a non-empty multiple of 4 characters, at most 8192. EVP_DecodeBlock counts padding
// as zero bytes, so the count is trimmed: "YQ==" yields n = 3, pad 2, one byte.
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

// Exactly one blank is allowed, between scheme and credentials, and the scheme is compared in
// lower case. A Basic payload must decode to text with exactly one colon and no NUL, so "a:b:c" is
// refused. A bearer token must be non-empty, and any other scheme gives nothing.
std::optional<RestAuthCreds> _parseAuthHdr(std::string_view value)
{
    auto blank = value.find(' ');
    if (blank == std::string_view::npos || value.find(' ', blank + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    RestAuthCreds creds;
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

bool MayBeChecked(const std::string &user, const std::string &password)
{
    return Lower(user) == "admin" && !password.empty();
}

PasswordVerdict validateCredentials(const PasswordCheck &check, const std::string &user, const std::string &password)
{
    if (!MayBeChecked(user, password)) {
        return PasswordVerdict::refused;
    }
    // The script gets "verifycurr", the user and the password as arguments, runs in check.cwd and
    // is limited to check.limit.
    RunResult r = shellExec(check.interpreter, {check.script, "verifycurr", user, password}, check.cwd,
                            check.limit);
    if (r.code == -2 || r.code == -3) {
        return PasswordVerdict::unavailable; // the script said nothing of the password
    }
    // Exit 0 is acceptance; any other code except -2 and -3 is a refusal.
    return r.code == 0 ? PasswordVerdict::accepted : PasswordVerdict::refused;
}

std::optional<std::string> LoadTokenKey(const std::string &path)
{
    // The key's folder is restgate's own folder of the programs, which belongs to the administrator: the key is
    // reached through the folder's descriptor (fileat.h).
    const kg::InFolder in = kg::OpenIn(path);
    // The checks below use fstat on the opened descriptor, so they apply to the very file that is
    // read.
    kg::UniqueFd fd = in ? kg::OpenReadAt(in.dir.get(), in.name) : kg::UniqueFd();
    struct stat st{};
    // The file must be regular, owned by uid 0, have no group or other permission bits, and be at
    // most 4096 bytes.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0 ||
        st.st_size > 4096) {
        return std::nullopt;
    }
    std::string key(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = read(fd.get(), key.data(), key.size());
    // A short read refuses the key rather than using part of it.
    if (n != st.st_size) {
        return std::nullopt;
    }
    // Trailing CR and LF are stripped before the length check, so 16 key bytes followed by "\n"
    // (17 bytes on disk) pass.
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
    // The deleter lets JwtPtr free the decoded token on every return path.
    void operator()(jwt_t *jwt) const { jwt_free(jwt); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;

std::optional<long> IntClaim(jwt_t *jwt, const char *name)
{
    // errno is cleared first because the returned value alone cannot tell a missing claim from one
    // equal to 0; a nonzero errno afterwards means no usable integer.
    errno = 0;
    long v = jwt_get_grant_int(jwt, name);
    if (errno != 0) {
        return std::nullopt;
    }
    return v;
}
} // namespace

std::optional<TokenClaims> DecodeBearer(const std::string &token, const std::string &key)
{
    // An empty key or a token over 8192 bytes is refused before libjwt sees it.
    if (key.empty() || token.size() > 8192) {
        return std::nullopt;
    }
    jwt_t *raw = nullptr;
    int rc = jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char *>(key.data()),
                        static_cast<int>(key.size()));
    JwtPtr jwt(raw);
    if (rc != 0 || !jwt) {
        return std::nullopt;
    }
    jwt_alg_t alg = jwt_get_alg(jwt.get());
    // Only HS256, HS384 and HS512 are accepted, so a token decoded under any other algorithm gives
    // nothing.
    if (alg != JWT_ALG_HS256 && alg != JWT_ALG_HS384 && alg != JWT_ALG_HS512) {
        return std::nullopt;
    }
    TokenClaims claims;
    claims.exp = IntClaim(jwt.get(), "exp");
    claims.nbf = IntClaim(jwt.get(), "nbf");
    if (const char *client = jwt_get_grant(jwt.get(), "client_id")) {
        claims.clientId = client;
    }
    return claims;
}

BearerResult CheckClaims(const TokenClaims &claims, const std::string &clientId, long nowSeconds)
{
    // Expiry must be strictly later than now and "nbf" must not be later than now. With now =
    // 1000, exp = 1000 or nbf = 1001 is invalidToken. Time is judged before the client id.
    if (!claims.exp || *claims.exp <= nowSeconds || (claims.nbf && *claims.nbf > nowSeconds)) {
        return BearerResult::invalidToken;
    }
    // A missing claim, an empty expected id or a different id gives refused.
    if (!claims.clientId || clientId.empty() || clientId != *claims.clientId) {
        return BearerResult::refused;
    }
    return BearerResult::accepted;
}

BearerResult VerifyBearer(const std::string &token, const std::string &key, const std::string &clientId,
                          long nowSeconds)
{
    auto claims = DecodeBearer(token, key);
    return claims ? CheckClaims(*claims, clientId, nowSeconds) : BearerResult::invalidToken;
}

BearerResult BearerCheck::verify(const std::string &token, const std::string &clientId, long nowSeconds)
{
    std::string key;
    {
        // A cache hit needs only the shared lock. The key is copied so decoding runs without
        // holding the lock.
        std::shared_lock lock(m_mutex);
        if (auto it = m_known.find(token); it != m_known.end()) {
            return CheckClaims(it->second, clientId, nowSeconds);
        }
        key = m_key;
    }
    auto claims = DecodeBearer(token, key);
    if (!claims) {
        return BearerResult::invalidToken;
    }
    std::unique_lock lock(m_mutex);
    // The exclusive lock is taken again and the key compared, so claims verified under a key
    // replaced by setKey meanwhile are neither cached nor accepted.
    if (key != m_key) {
        return BearerResult::invalidToken; // the key was renewed while the token was checked
    }
    // At kMaxTokens (256) the whole cache is dropped rather than one entry. Only tokens that
    // passed DecodeBearer are cached.
    if (m_known.size() >= kMaxTokens) {
        m_known.clear();
    }
    m_known.emplace(token, *claims);
    return CheckClaims(*claims, clientId, nowSeconds);
}

void BearerCheck::setKey(std::string key)
{
    std::unique_lock lock(m_mutex);
    m_key = std::move(key);
    // Clearing under the exclusive lock keeps claims cached under the old key from being served
    // again.
    m_known.clear();
}

namespace {
// Bytes in lower-case hex, two digits each.
std::string Hex(const unsigned char *bytes, std::size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The high nibble comes first, so 0xA5 becomes "a5".
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// The binding of a key to a password field: HMAC-SHA256 under the key, in hex.
std::string Binding(const std::string &key, const std::string &field)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char *>(field.data()), field.size(), mac, &n) == nullptr) {
        return {};
    }
    return Hex(mac, n);
}

bool Settled(const FileStamp &stamp)
{
    // A file changed within the last second might change again without a new time stamp.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    // The change time must be at least one second old. With now = 100.5 s, 99.4 s is settled and
    // 99.6 s is not.
    return stamp.ctimeNs <= (real.tv_sec - 1) * 1'000'000'000LL + real.tv_nsec;
}

// The key and its binding replace their files whole, as this service's own files with mode 0600, through the
// folder's descriptor: whatever the folder's owner put under the name goes, and nothing of theirs is kept.
bool WriteKeyFile(const std::string &path, const std::string &text)
{
    const kg::InFolder in = kg::OpenIn(path);
    return in && kg::ReplaceAt(in.dir.get(), in.name, text, 0600);
}
} // namespace

TokenKey::TokenKey(std::string keyFile, std::string shadowFile, std::string user)
    : m_keyFile(std::move(keyFile)), m_bindFile(m_keyFile + ".bind"), m_shadowFile(std::move(shadowFile)),
      m_user(std::move(user))
{
    // Without a loadable key m_check stays empty, so loaded() is false and verify refuses every
    // token.
    auto key = LoadTokenKey(m_keyFile);
    if (!key) {
        return;
    }
    m_key = *key;
    // m_check is set before follow() because renew calls its setKey.
    m_check.emplace(m_key);
    std::string bind;
    const kg::InFolder in = kg::OpenIn(m_bindFile);
    if (in && kg::ReadAt(in.dir.get(), in.name, bind, 4096)) {
        m_bind = bind;
    } else if (auto field = passwordField()) {
        m_bind = Binding(m_key, *field);
        WriteKeyFile(m_bindFile, m_bind);
    }
    // This call catches a password changed while the service did not run.
    follow();
}

std::optional<std::string> TokenKey::passwordField() const
{
    auto text = kg::ReadWholeFile(m_shadowFile);
    if (!text) {
        return std::nullopt; // not readable now: nothing is known to have changed
    }
    // An account absent from the shadow file counts as an empty field, whose binding differs from
    // any earlier one.
    return kg::ShadowPasswordOf(*text, m_user).value_or("");
}

void TokenKey::follow()
{
    // The stamp is taken before the lock.
    FileStamp stamp = StampsOf({m_shadowFile}).front();
    std::lock_guard lock(m_mutex);
    // A check is skipped only when the stamp equals one already seen as settled. A stamp seen
    // within a second of its change forces the text to be read again.
    if (m_seenSettled && stamp == m_seen) {
        return;
    }
    auto field = passwordField();
    // An unreadable file leaves m_seen unchanged, so the next call tries again.
    if (!field) {
        return;
    }
    m_seen = stamp;
    m_seenSettled = Settled(stamp);
    if (Binding(m_key, *field) != m_bind) {
        renew(*field);
    }
}

void TokenKey::renew(const std::string &field)
{
    unsigned char bytes[32];
    std::string key;
    // 32 random bytes become a 64-character hex key. If randomness fails the key is empty, which
    // DecodeBearer refuses outright.
    if (RAND_bytes(bytes, sizeof bytes) == 1) {
        key = Hex(bytes, sizeof bytes);
    }
    // Without a key of its own (no randomness) every token is refused: the old key never stays.
    m_key = key;
    m_bind = Binding(m_key, field);
    m_check->setKey(m_key);
    // The binding is written only after the key itself, so the bind file on disk never describes a
    // key that is not there.
    if (!m_key.empty() && WriteKeyFile(m_keyFile, m_key)) {
        WriteKeyFile(m_bindFile, m_bind);
    }
}

BearerResult TokenKey::verify(const std::string &token, const std::string &clientId, long nowSeconds)
{
    if (!m_check) {
        return BearerResult::refused;
    }
    // follow runs first so a password change is seen before a token is judged.
    follow();
    return m_check->verify(token, clientId, nowSeconds);
}

std::vector<FileStamp> StampsOf(const std::vector<std::string> &files)
{
    std::vector<FileStamp> stamps;
    for (const auto &file : files) {
        struct stat st{};
        FileStamp stamp;
        // A file that cannot be stat'ed keeps an all-zero stamp, which equals only another such
        // stamp.
        if (stat(file.c_str(), &st) == 0) {
            stamp = {st.st_dev, st.st_ino, static_cast<unsigned long long>(st.st_size),
                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

LoginMemory::LoginMemory(std::vector<std::string> files, std::chrono::seconds ttl)
    : m_files(std::move(files)), m_ttl(ttl), m_salt(32, '\0')
{
    if (RAND_bytes(reinterpret_cast<unsigned char *>(m_salt.data()), static_cast<int>(m_salt.size())) != 1) {
        m_ttl = std::chrono::seconds(0); // no salt, no memory: every login runs the script
    }
}

// The NUL between user and password keeps ("ab","c") and ("a","bc") apart. An empty result on
// failure makes accepted match nothing and remember store nothing.
std::string LoginMemory::digest(const std::string &user, const std::string &password) const
{
    std::string text = m_salt + user + '\0' + password;
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char *>(out.data()), &n, EVP_sha256(),
                   nullptr) != 1) {
        return {};
    }
    out.resize(n);
    return out;
}

bool LoginMemory::accepted(const std::string &user, const std::string &password, Clock::time_point now)
{
    if (m_ttl.count() == 0) {
        return false;
    }
    std::string d = digest(user, password);
    // Stamps are taken before the lock. Every call first drops expired entries and any taken under
    // other file versions.
    std::vector<FileStamp> stamps = StampsOf(m_files);
    std::lock_guard lock(m_mutex);
    // A changed file (a new password, a replaced script) makes every remembered login void.
    std::erase_if(m_entries, [&](const Entry &e) { return e.stamps != stamps || e.until <= now; });
    return !d.empty() && std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        // CRYPTO_memcmp compares in constant time.
        return e.digest.size() == d.size() && CRYPTO_memcmp(e.digest.data(), d.data(), d.size()) == 0;
    });
}

// `before` must be the stamps taken before the script ran, so a file changed during the run no
// longer matches at the next accepted.
void LoginMemory::remember(const std::string &user, const std::string &password, std::vector<FileStamp> before,
                           Clock::time_point now)
{
    std::string d = digest(user, password);
    if (m_ttl.count() == 0 || d.empty()) {
        return;
    }
    // A file changed within the last second might change again without a new time stamp (file times advance in
    // clock ticks): such a version is not trusted, and the next login runs the script again.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    long long recent = (real.tv_sec - 1) * 1'000'000'000LL + real.tv_nsec;
    if (std::any_of(before.begin(), before.end(), [&](const FileStamp &f) { return f.ctimeNs > recent; })) {
        return;
    }
    std::lock_guard lock(m_mutex);
    // A digest already stored is replaced rather than duplicated. At kMaxEntries the oldest entry
    // (front, since entries are appended) is dropped.
    std::erase_if(m_entries, [&](const Entry &e) { return e.digest == d || e.until <= now; });
    if (m_entries.size() >= kMaxEntries) {
        m_entries.erase(m_entries.begin());
    }
    m_entries.push_back({std::move(d), std::move(before), now + m_ttl});
}

std::optional<std::chrono::seconds> FailureGate::enter(const std::string &key, Clock::time_point now, bool &holds)
{
    holds = false;
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    // Below kFreeFailures failures there is no gating and nothing to leave().
    if (it == m_entries.end() || it->second.failures < kFreeFailures) {
        return std::nullopt;
    }
    if (it->second.busy) {
        // The remaining wait is rounded up and is at least one second: 1.2 s left gives 2 s, and a
        // wait already past gives 1 s.
        auto left = std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
        return std::max(left, std::chrono::seconds(1));
    }
    // Marking the entry busy makes other checks of the key wait until leave().
    it->second.busy = true;
    holds = true;
    return std::nullopt;
}

std::chrono::milliseconds FailureGate::failed(const std::string &key, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Past 4096 keys, adding a new one first drops every entry not being checked.
    if (m_entries.size() > 4096 && !m_entries.contains(key)) {
        std::erase_if(m_entries, [](const auto &e) { return !e.second.busy; });
    }
    Entry &e = m_entries[key];
    ++e.failures;
    std::chrono::milliseconds wait{0};
    if (e.failures > kFreeFailures) {
        // Failures 1 to 5 wait 0. The 6th waits 250 ms and the 7th 500 ms, and from the 14th on
        // 250 × 2^8 = 64000 is capped at 60000. The exponent is capped at 20.
        int steps = std::min(e.failures - kFreeFailures - 1, 20);
        wait = std::min<std::chrono::milliseconds>(m_firstWait * (1LL << steps), kMaxWait);
    }
    e.until = now + wait;
    return wait;
}

void FailureGate::succeeded(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    // Erasing also clears busy, so a later leave() finds nothing to do.
    m_entries.erase(key);
}

void FailureGate::leave(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        it->second.busy = false;
    }
}

} // namespace restgate
