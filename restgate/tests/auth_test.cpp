// Authentication: header parsing, bearer tokens, the key file's checks and the back-off per client address.
#include "auth.h"
#include "scratch.h"
#include "tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace restgate {
namespace {

TEST(AuthHeader, ParsesBasicAndBearer)
{
    auto basic = _parseAuthHdr("BASIC QWRtaW46cGFzc3dvcmQ="); // Admin:password
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->scheme, "basic");
    EXPECT_EQ(basic->user, "Admin");
    EXPECT_EQ(basic->password, "password");
    auto bearer = _parseAuthHdr("Bearer abc.def.ghi");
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
        EXPECT_FALSE(_parseAuthHdr(header)) << header;
    }
    EXPECT_EQ(AuthChallenge(), "Basic realm=\"VEXO KestrelGATE 3310K\"");
}

constexpr const char *kKey = "0123456789abcdef0123456789abcdef";
constexpr long kNow = 1'800'000'000;

using test::MakeToken;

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
    BearerCheck check(kKey);
    for (const auto &c : cases) {
        EXPECT_EQ(VerifyBearer(c.token, kKey, c.clientId, kNow), c.expected) << c.name;
        // Remembered claims answer as a fresh check does, the second time too.
        EXPECT_EQ(check.verify(c.token, c.clientId, kNow), c.expected) << c.name;
        EXPECT_EQ(check.verify(c.token, c.clientId, kNow), c.expected) << c.name << ", again";
    }
    // A remembered token still expires, and still needs its client id.
    EXPECT_EQ(check.verify(cases[0].token, "gui", kNow + 60), BearerResult::invalidToken);
    EXPECT_EQ(check.verify(cases[0].token, "other", kNow), BearerResult::refused);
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

// The token key follows the administrator's password: a change of admin's password field renews the key file (a
// token signed before is refused, one signed with the new file's key is accepted); other accounts' lines, and a
// rewrite that leaves admin's field as it was, keep it.
TEST(TokenKey, IsRenewedWhenTheAdministratorsPasswordChanges)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the key file must be owned by root";
    }
    test::Scratch scratch;
    const std::string keyFile = scratch.write("token.key", kKey, 0600);
    const std::string shadow = scratch.write("shadow", "admin:$6$a$first:1::::::\nuser:!:1::::::\n");
    const long now = std::time(nullptr);
    auto token = [&] { return MakeToken(JWT_ALG_HS256, scratch.read("token.key"), "gui", now + 60); };
    TokenKey key(keyFile, shadow);
    ASSERT_TRUE(key.loaded());
    // A key file without a binding is taken as made for the current password, and bound to it.
    const std::string before = token();
    EXPECT_EQ(key.verify(before, "gui", now), BearerResult::accepted);
    EXPECT_EQ(scratch.read("token.key"), kKey);
    EXPECT_EQ(scratch.read("token.key.bind").size(), 64u);
    struct stat st{};
    ASSERT_EQ(stat(scratch.path("token.key.bind").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const struct {
        const char *what;
        std::string shadow;
        bool renewed;
    } changes[] = {
        {"another account's password", "admin:$6$a$first:1::::::\nuser:$6$u$other:1::::::\n", false},
        {"admin's other fields", "admin:$6$a$first:2:0:99999:7:::\nuser:$6$u$other:1::::::\n", false},
        {"admin's password", "admin:$6$b$second:2:0:99999:7:::\nuser:$6$u$other:1::::::\n", true},
        {"admin's password again, at once", "admin:$6$c$thirdd:2:0:99999:7:::\nuser:$6$u$other:1::::::\n", true},
        {"admin's password locked", "admin:!:2:0:99999:7:::\nuser:$6$u$other:1::::::\n", true},
        {"no admin line", "user:$6$u$other:1::::::\n", true},
    };
    for (const auto &c : changes) {
        const std::string old = token();
        const std::string oldKey = scratch.read("token.key");
        scratch.write("shadow", c.shadow); // in place: the same file, often within the same clock tick
        EXPECT_EQ(key.verify(old, "gui", now), c.renewed ? BearerResult::invalidToken : BearerResult::accepted) << c.what;
        EXPECT_EQ(scratch.read("token.key") != oldKey, c.renewed) << c.what;
        EXPECT_EQ(key.verify(token(), "gui", now), BearerResult::accepted) << c.what << ": the key file's key";
        EXPECT_EQ(LoadTokenKey(keyFile).value_or("").size(), c.renewed ? 64u : oldKey.size()) << c.what;
    }
    EXPECT_EQ(key.verify(before, "gui", now), BearerResult::invalidToken);
}

// A password changed while the service did not run (the credentials reset is applied by the next boot) renews the
// key when the service starts; an unchanged one keeps it.
TEST(TokenKey, AChangeWhileStoppedRenewsTheKeyAtStart)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the key file must be owned by root";
    }
    test::Scratch scratch;
    const std::string keyFile = scratch.write("token.key", kKey, 0600);
    const std::string shadow = scratch.write("shadow", "admin:$6$a$first:1::::::\n");
    const long now = std::time(nullptr);
    const std::string before = MakeToken(JWT_ALG_HS256, kKey, "gui", now + 60);
    EXPECT_EQ(TokenKey(keyFile, shadow).verify(before, "gui", now), BearerResult::accepted);
    EXPECT_EQ(TokenKey(keyFile, shadow).verify(before, "gui", now), BearerResult::accepted) << "a restart alone";
    EXPECT_EQ(scratch.read("token.key"), kKey);

    scratch.write("shadow", "admin:$6$d$default:1::::::\n");
    TokenKey restarted(keyFile, shadow);
    EXPECT_NE(scratch.read("token.key"), kKey);
    EXPECT_EQ(restarted.verify(before, "gui", now), BearerResult::invalidToken);
    EXPECT_EQ(restarted.verify(MakeToken(JWT_ALG_HS256, scratch.read("token.key"), "gui", now + 60), "gui", now),
              BearerResult::accepted);
}

TEST(Backoff, AfterTheFreeFailuresChecksRunOneAtATimeAndFailuresWait)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    FailureGate gate(milliseconds(250));
    auto t = FailureGate::Clock::time_point{} + std::chrono::hours(1);
    const std::string key = "10.0.0.9\nadmin";
    bool holds = true;
    for (int i = 0; i < 5; ++i) { // five failures are free
        EXPECT_FALSE(gate.enter(key, t, holds)) << i;
        EXPECT_FALSE(holds) << i; // free failures may run side by side
        EXPECT_EQ(gate.failed(key, t), milliseconds(0)) << i;
    }
    // Sixth check: it holds the key, and its failure is answered after the first wait; meanwhile the key is busy.
    EXPECT_FALSE(gate.enter(key, t, holds));
    EXPECT_TRUE(holds);
    EXPECT_EQ(gate.failed(key, t), milliseconds(250));
    bool other = false;
    EXPECT_EQ(gate.enter(key, t, other), seconds(1));
    EXPECT_FALSE(gate.enter("10.0.0.9\nsomeone", t, other)); // another user at the address
    EXPECT_FALSE(gate.enter("10.0.0.8\nadmin", t, other));   // the same user from another address
    gate.leave(key);
    // The key may be tried again at once; each further failure waits twice as long, up to the limit.
    EXPECT_FALSE(gate.enter(key, t, holds));
    EXPECT_EQ(gate.failed(key, t), milliseconds(500));
    gate.leave(key);
    milliseconds last{0};
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(gate.enter(key, t, holds));
        last = gate.failed(key, t);
        if (i < 19) {
            gate.leave(key);
        }
    }
    EXPECT_EQ(last, FailureGate::kMaxWait);
    EXPECT_EQ(gate.enter(key, t + seconds(1), other), seconds(59)); // retry-after: what is left of the wait
    gate.succeeded(key);
    EXPECT_FALSE(gate.enter(key, t, holds));
    EXPECT_FALSE(holds);
}

TEST(LoginMemory, RemembersAcceptedLoginsWhileTheFilesStayAndOnlyForAWhile)
{
    using std::chrono::seconds;
    test::Scratch scratch;
    std::vector<std::string> files = {scratch.write("shadow", "admin:$6$x$hash:\n"), scratch.write("script", "exit 0\n")};
    LoginMemory memory(files, seconds(300));
    auto t = LoginMemory::Clock::now();
    memory.remember("admin", "pw", StampsOf(files), t);
    EXPECT_FALSE(memory.accepted("admin", "pw", t)) << "files changed within the last second are not trusted";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    memory.remember("admin", "pw", StampsOf(files), t);
    EXPECT_TRUE(memory.accepted("admin", "pw", t + seconds(299)));
    EXPECT_FALSE(memory.accepted("admin", "pw2", t));
    EXPECT_FALSE(memory.accepted("Admin", "pw", t));
    EXPECT_FALSE(memory.accepted("admin", "pw", t + seconds(300))); // its time is over, and it is forgotten
    EXPECT_FALSE(memory.accepted("admin", "pw", t));

    // A file rewritten in place with the same size, or replaced, voids what was remembered.
    memory.remember("admin", "pw", StampsOf(files), t);
    ASSERT_TRUE(memory.accepted("admin", "pw", t));
    scratch.write("shadow", "admin:$6$x$HASH:\n");
    EXPECT_FALSE(memory.accepted("admin", "pw", t));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    memory.remember("admin", "pw", StampsOf(files), t);
    ASSERT_TRUE(memory.accepted("admin", "pw", t));
    std::filesystem::rename(scratch.write("new", "exit 0\n"), files[1]);
    EXPECT_FALSE(memory.accepted("admin", "pw", t));
}

} // namespace
} // namespace restgate
