// Authentication of REST requests: Basic credentials checked by the device's password script, bearer tokens
// signed with an HMAC key that only root can read, and a per-client back-off after failed attempts.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace restgate {

inline constexpr const char *kProductTitle = "VEXO KestrelGATE 3310K";
inline constexpr const char *kTokenKeyFile = "/home/admin/apps/webgui/restgate/token.key";

struct AuthCreds {
    std::string scheme; // "basic" or "bearer"
    std::string user;
    std::string password;
    std::string token;
};

std::optional<AuthCreds> ParseAuthHeader(std::string_view value);
std::optional<std::string> Base64Decode(std::string_view text);

// The "www-authenticate" challenge.
std::string AuthChallenge();

struct PasswordCheck {
    std::string interpreter = "/usr/bin/python";
    std::string script = "/home/admin/apps/system/passwd.py";
    std::string cwd = "/home/admin/apps";
    std::chrono::milliseconds limit{10000};
};
// True when the device accepts the pair; only the user admin (any letter case) is ever checked.
bool ValidateCredentials(const PasswordCheck &check, const std::string &user, const std::string &password);

// The HMAC key of bearer tokens: a regular file owned by root, readable by nobody else, at least 16 bytes.
std::optional<std::string> LoadTokenKey(const std::string &path);

enum class BearerResult { accepted, invalidToken, refused };
// Signature with an HMAC algorithm only; "exp" required and in the future, "nbf" (when present) reached;
// "client_id" equal to the client's "vexo-client-id" header.
BearerResult VerifyBearer(const std::string &token, const std::string &key, const std::string &clientId,
                          long nowSeconds);

// Failed attempts per client address. After kFreeFailures failures an address waits before its next attempt is
// even looked at, the wait doubling with each further failure up to kMaxWait; a success clears the address.
class FailureGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kMaxWait{60};

    // Nothing while the address may try; otherwise how long it still has to wait.
    std::optional<std::chrono::seconds> waitFor(const std::string &addr, Clock::time_point now);
    void failed(const std::string &addr, Clock::time_point now);
    void succeeded(const std::string &addr);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point until{};
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace restgate
