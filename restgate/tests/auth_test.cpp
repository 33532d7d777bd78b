// Authentication: header parsing, bearer tokens, the key file's checks and the back-off per client address.
#include "auth.h"
#include "scratch.h"

#include <jwt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace restgate {
namespace {

TEST(AuthHeader, ParsesBasicAndBearer)
{
    auto basic = ParseAuthHeader("BASIC QWRtaW46cGFzc3dvcmQ="); // Admin:password
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->scheme, "basic");
    EXPECT_EQ(basic->user, "Admin");
    EXPECT_EQ(basic->password, "password");
    auto bearer = ParseAuthHeader("Bearer abc.def.ghi");
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->token, "abc.def.ghi");

    const char *bad[] = {
        "Basic",                          // one piece
        "Basic YWRtaW46cGFzcw== extra",   // three pieces
        "Basic YWRtaW46YTpi",             // admin:a:b, a ':' in the password
        "Basic YWRtaW4=",                 // no ':'
        "Basic !!!!",                     // not Base64
        "Digest abc",                     // other scheme
    };
    for (const char *header : bad) {
        EXPECT_FALSE(ParseAuthHeader(header)) << header;
    }
    EXPECT_EQ(AuthChallenge(), "Basic realm=\"VEXO KestrelGATE 3310K\"");
}

constexpr const char *kKey = "0123456789abcdef0123456789abcdef";
constexpr long kNow = 1'800'000'000;

struct JwtFree {
    void operator()(jwt_t *j) const { jwt_free(j); }
};

std::string MakeToken(jwt_alg_t alg, const std::string &key, const char *clientId, std::optional<long> exp,
                      std::optional<long> nbf = std::nullopt)
{
    jwt_t *raw = nullptr;
    jwt_new(&raw);
    std::unique_ptr<jwt_t, JwtFree> jwt(raw);
    jwt_set_alg(jwt.get(), alg, alg == JWT_ALG_NONE ? nullptr : reinterpret_cast<const unsigned char *>(key.data()),
                alg == JWT_ALG_NONE ? 0 : static_cast<int>(key.size()));
    if (clientId) {
        jwt_add_grant(jwt.get(), "client_id", clientId);
    }
    if (exp) {
        jwt_add_grant_int(jwt.get(), "exp", *exp);
    }
    if (nbf) {
        jwt_add_grant_int(jwt.get(), "nbf", *nbf);
    }
    char *text = jwt_encode_str(jwt.get());
    std::string token = text ? text : "";
    free(text); // NOLINT: allocated by the C library of the token library
    return token;
}

TEST(Bearer, AcceptsOnlyGoodHmacTokensInTime)
{
    struct Case {
        const char *name;
        std::string token;
        const char *clientId;
        BearerResult expected;
    };
    const Case cases[] = {
        {"good", MakeToken(JWT_ALG_HS256, kKey, "gui", kNow + 60), "gui", BearerResult::accepted},
        {"hs512", MakeToken(JWT_ALG_HS512, kKey, "gui", kNow + 60), "gui", BearerResult::accepted},
        {"client mismatch", MakeToken(JWT_ALG_HS256, kKey, "gui", kNow + 60), "other", BearerResult::refused},
        {"no client header", MakeToken(JWT_ALG_HS256, kKey, "gui", kNow + 60), "", BearerResult::refused},
        {"no client claim", MakeToken(JWT_ALG_HS256, kKey, nullptr, kNow + 60), "gui", BearerResult::refused},
        {"expired", MakeToken(JWT_ALG_HS256, kKey, "gui", kNow - 1), "gui", BearerResult::invalidToken},
        {"no exp", MakeToken(JWT_ALG_HS256, kKey, "gui", std::nullopt), "gui", BearerResult::invalidToken},
        {"not yet", MakeToken(JWT_ALG_HS256, kKey, "gui", kNow + 60, kNow + 30), "gui", BearerResult::invalidToken},
        {"wrong key", MakeToken(JWT_ALG_HS256, "another-key-of-some-length", "gui", kNow + 60), "gui",
         BearerResult::invalidToken},
        {"alg none", MakeToken(JWT_ALG_NONE, "", "gui", kNow + 60), "gui", BearerResult::invalidToken},
        {"garbage", "a.b.c", "gui", BearerResult::invalidToken},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VerifyBearer(c.token, kKey, c.clientId, kNow), c.expected) << c.name;
    }
    EXPECT_EQ(VerifyBearer(cases[0].token, "", "gui", kNow), BearerResult::invalidToken);
}

TEST(TokenKey, OnlyAPrivateRootFileIsUsed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the key file must be owned by root";
    }
    test::Scratch scratch;
    EXPECT_EQ(LoadTokenKey(scratch.write("good", std::string(kKey) + "\n", 0600)), kKey);
    EXPECT_FALSE(LoadTokenKey(scratch.write("readable", kKey, 0644)));
    EXPECT_FALSE(LoadTokenKey(scratch.write("short", "short", 0600)));
    EXPECT_FALSE(LoadTokenKey(scratch.path("missing")));
    std::string other = scratch.write("other", kKey, 0600);
    ASSERT_EQ(chown(other.c_str(), 1000, 1000), 0);
    EXPECT_FALSE(LoadTokenKey(other));
}

TEST(Backoff, WaitsGrowAfterRepeatedFailuresAndSuccessClears)
{
    FailureGate gate;
    auto t = FailureGate::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < FailureGate::kFreeFailures - 1; ++i) {
        gate.failed("10.0.0.9", t);
        EXPECT_FALSE(gate.waitFor("10.0.0.9", t)) << i;
    }
    gate.failed("10.0.0.9", t);
    EXPECT_EQ(gate.waitFor("10.0.0.9", t), std::chrono::seconds(1));
    EXPECT_FALSE(gate.waitFor("10.0.0.8", t)); // other clients are not held up
    t += std::chrono::seconds(1);
    EXPECT_FALSE(gate.waitFor("10.0.0.9", t));
    gate.failed("10.0.0.9", t);
    EXPECT_EQ(gate.waitFor("10.0.0.9", t), std::chrono::seconds(2));
    for (int i = 0; i < 20; ++i) {
        gate.failed("10.0.0.9", t);
    }
    EXPECT_EQ(gate.waitFor("10.0.0.9", t), FailureGate::kMaxWait);
    gate.succeeded("10.0.0.9");
    EXPECT_FALSE(gate.waitFor("10.0.0.9", t));
}

} // namespace
} // namespace restgate
