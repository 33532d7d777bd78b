// Authentication of REST requests: Basic credentials checked by the device's password script, bearer tokens
// signed with an HMAC key that only root can read, and a per-client back-off after failed attempts.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

inline constexpr const char *kProductTitle = "VEXO KestrelGATE 3310K";
inline constexpr const char *kTokenKeyFile = "/home/admin/apps/webgui/restgate/token.key";

struct RestAuthCreds {
    std::string scheme; // "basic" or "bearer"
    std::string user;
    std::string password;
    std::string token;
};

std::optional<RestAuthCreds> _parseAuthHdr(std::string_view value);
std::optional<std::string> Base64Decode(std::string_view text);

// The "www-authenticate" challenge.
std::string AuthChallenge();

struct PasswordCheck {
    std::string interpreter = "/usr/bin/python";
    std::string script = "/home/admin/apps/system/passwd.py";
    std::string cwd = "/home/admin/apps";
    std::chrono::milliseconds limit{10000};
    // What the script reads: an accepted password is remembered only while these files stay as they were.
    std::vector<std::string> reads = {"/etc/shadow", "/home/admin/apps/system/passwd.py"};
};
// True when the user is admin (any letter case) and has a password: only such pairs are given to the script.
bool MayBeChecked(const std::string &user, const std::string &password);
// What the device says of a pair: accepted, refused, or nothing, when its check could not run (the script could not
// be started, or ran out of time). Only the user admin (any letter case) is ever checked; any other is refused.
enum class PasswordVerdict { accepted, refused, unavailable };
PasswordVerdict validateCredentials(const PasswordCheck &check, const std::string &user, const std::string &password);

// Which version of a file is there: device, inode, size, modification and change times (all 0: no file).
struct FileStamp {
    unsigned long long dev = 0, ino = 0, size = 0;
    long long mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileStamp &) const = default;
};
std::vector<FileStamp> StampsOf(const std::vector<std::string> &files);

// Basic logins the password script accepted, so that a browser's every request does not start the script again.
// A login is remembered as a salted digest of user and password, with the stamps of the files the script read
// (taken before it ran), for at most `ttl`; it is forgotten as soon as one of those files changes. A refusal is
// never remembered.
class LoginMemory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxEntries = 8;

    LoginMemory(std::vector<std::string> files, std::chrono::seconds ttl);
    const std::vector<std::string> &files() const { return m_files; }
    bool accepted(const std::string &user, const std::string &password, Clock::time_point now);
    void remember(const std::string &user, const std::string &password, std::vector<FileStamp> before,
                  Clock::time_point now);

private:
    std::string digest(const std::string &user, const std::string &password) const;
    struct Entry {
        std::string digest;
        std::vector<FileStamp> stamps;
        Clock::time_point until;
    };
    std::vector<std::string> m_files;
    std::chrono::seconds m_ttl;
    std::string m_salt;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The HMAC key of bearer tokens: a regular file owned by root, readable by nobody else, at least 16 bytes.
std::optional<std::string> LoadTokenKey(const std::string &path);

enum class BearerResult { accepted, invalidToken, refused };
// Signature with an HMAC algorithm only; "exp" required and in the future, "nbf" (when present) reached;
// "client_id" equal to the client's "vexo-client-id" header.
BearerResult VerifyBearer(const std::string &token, const std::string &key, const std::string &clientId,
                          long nowSeconds);

// The claims a token's signature vouches for.
struct TokenClaims {
    std::optional<long> exp, nbf;
    std::optional<std::string> clientId;
};
// Nothing when the token is malformed, not signed with an HMAC algorithm, or its signature is wrong.
std::optional<TokenClaims> DecodeBearer(const std::string &token, const std::string &key);
BearerResult CheckClaims(const TokenClaims &claims, const std::string &clientId, long nowSeconds);

// VerifyBearer with one key, remembering the claims of tokens whose signature it has checked, so that a client's
// every request does not decode and check its token again; the times and the client id are checked every time.
class BearerCheck {
public:
    static constexpr std::size_t kMaxTokens = 256;
    explicit BearerCheck(std::string key) : m_key(std::move(key)) {}
    BearerResult verify(const std::string &token, const std::string &clientId, long nowSeconds);
    // A new key: every token signed with the old one is refused from now on.
    void setKey(std::string key);

private:
    std::string m_key;
    std::shared_mutex m_mutex; // every request reads, few write
    std::map<std::string, TokenClaims> m_known;
};

// The bearer-token key file, bound to the administrator's password: the key stands only for the password hash it
// was made for. Beside the key file, "<key file>.bind" holds an HMAC, under the key, of the account's password
// field in the shadow file. When the field differs from it (a password change, or the credentials reset that the
// boot applies), a new random key replaces the key file, so every token signed before the change is refused. The
// shadow file is looked at before every bearer check (its stamp, and its text when the stamp changed), and at
// start, which covers a change made while the service did not run. A key file whose binding is missing is taken as
// made for the current password. Renewal that cannot write the files still changes the key in memory: an old token
// is refused whatever happens.
class TokenKey {
public:
    TokenKey(std::string keyFile, std::string shadowFile, std::string user = "admin");
    bool loaded() const { return m_check.has_value(); }
    BearerResult verify(const std::string &token, const std::string &clientId, long nowSeconds);

private:
    void follow();
    std::optional<std::string> passwordField() const;
    void renew(const std::string &field);

    std::string m_keyFile, m_bindFile, m_shadowFile, m_user;
    std::optional<BearerCheck> m_check;
    std::mutex m_mutex; // the fields below
    std::string m_key;
    std::string m_bind;
    FileStamp m_seen;
    bool m_seenSettled = false; // the stamp m_seen is old enough to stand for its text
};

// Failed password checks per client address and user name (in lower case). The first kFreeFailures failures of a
// key cost nothing; from then on the key's checks run one at a time, and each further failure is answered only
// after a wait (kFirstWait, doubling up to kMaxWait) during which other checks of the key are refused with 429.
// Once that failing request is answered the key may be tried again, so a client with the right password at the same
// address gets in, while a guesser is held to one guess per wait. A success clears the key. Bearer tokens and
// remembered logins never pass here.
class FailureGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::milliseconds kFirstWait{250};
    static constexpr std::chrono::milliseconds kMaxWait{60000};

    explicit FailureGate(std::chrono::milliseconds firstWait = kFirstWait) : m_firstWait(firstWait) {}

    // Nothing when the key may be checked now (`holds` tells whether this check must end with leave()); otherwise
    // how long the client should wait before it tries again.
    std::optional<std::chrono::seconds> enter(const std::string &key, Clock::time_point now, bool &holds);
    // A failed check: the wait its reply must be held back.
    std::chrono::milliseconds failed(const std::string &key, Clock::time_point now);
    void succeeded(const std::string &key);
    void leave(const std::string &key);

private:
    struct Entry {
        int failures = 0;
        bool busy = false;
        Clock::time_point until{};
    };
    std::chrono::milliseconds m_firstWait;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace restgate
