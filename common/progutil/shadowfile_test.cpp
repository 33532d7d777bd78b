// The account edits of /etc/shadow and whole-file replacement, as tables of texts; the file writes in a
// temporary folder of the host's /tmp (nothing of the system is touched).
#include "shadowfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// One table row: a name printed on failure, the input text, and the expected text or nullopt.
struct ShadowCase {
    const char *pcName;
    std::string in;
    std::optional<std::string> out; // nothing: the file stays as it is
};

TEST(Shadow, LockUserTouchesOnlyThatAccount)
{
    // Each row checks one rule of ShadowLockUser on "user": names match exactly, only a real hash
    // is locked, a duplicate is refused, and a last line keeps its missing line end.
    const ShadowCase cases[] = {
        {"hash replaced, other fields kept",
         "root:*:1::::::\nuser:$1$ab$cd.ef/:19000:0:99999:7:::\n",
         "root:*:1::::::\nuser:!:19000:0:99999:7:::\n"},
        {"accounts whose names end in user are left alone",
         "superuser:$1$ab$cd:1::::::\ntestuser:abc:1::::::\nuser:xyz:1::::::\n",
         "superuser:$1$ab$cd:1::::::\ntestuser:abc:1::::::\nuser:!:1::::::\n"},
        {"a field of another account that mentions user: is left alone", "admin:user:abc:1::::::\n", std::nullopt},
        {"already locked", "user:!:1::::::\n", std::nullopt},
        {"locked hash", "user:!$1$ab$cd:1::::::\n", std::nullopt},
        {"empty password", "user::1::::::\n", std::nullopt},
        {"no such account", "root:*:1::::::\n", std::nullopt},
        {"two lines of the account: neither is touched", "user:abc:1::::::\nuser:def:2::::::\n", std::nullopt},
        {"last line without line end", "user:abc:1::::::", "user:!:1::::::"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kg::ShadowLockUser(c.in, "user"), c.out) << c.pcName;
    }
}

TEST(Shadow, CopyHashFromAdminToSftp)
{
    // A missing account on either side or a duplicate gives nullopt; a copy that changes nothing
    // still gives the text back, which EditShadow reports as Unchanged. The missing line end stays
    // on whichever line was last.
    const ShadowCase cases[] = {
        {"sftp takes admin's password and ageing fields",
         "admin:$1$s$h:19000:0:99999:7:::\nsftp:!:18000::::::\n",
         "admin:$1$s$h:19000:0:99999:7:::\nsftp:$1$s$h:19000:0:99999:7:::\n"},
        {"accounts named like them are not taken for them",
         "sysadmin:$1$x$y:1::::::\nadmin:$1$s$h:2::::::\nnosftp:!:3::::::\nsftp:!:4::::::\n",
         "sysadmin:$1$x$y:1::::::\nadmin:$1$s$h:2::::::\nnosftp:!:3::::::\nsftp:$1$s$h:2::::::\n"},
        {"no admin: nothing is written (sftp would lose its fields)", "sftp:!:4::::::\n", std::nullopt},
        {"no sftp", "admin:$1$s$h:2::::::\n", std::nullopt},
        {"already the same: the same text", "admin:$1$s$h:2::::::\nsftp:$1$s$h:2::::::\n",
         "admin:$1$s$h:2::::::\nsftp:$1$s$h:2::::::\n"},
        {"two admin lines: which one is meant is unknown", "admin:$1$a$b:1::::::\nsftp:!:4::::::\nadmin:$1$c$d:2::::::\n",
         std::nullopt},
        {"two sftp lines", "admin:$1$s$h:2::::::\nsftp:!:4::::::\nsftp:!:5::::::\n", std::nullopt},
        {"sftp last without line end", "admin:$1$s$h:2::::::\nsftp:!:4::::::", "admin:$1$s$h:2::::::\nsftp:$1$s$h:2::::::"},
        {"admin last without line end",
         "sftp:!:4::::::\nadmin:$1$s$h:2::::::",
         "sftp:$1$s$h:2::::::\nadmin:$1$s$h:2::::::"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kg::ShadowCopyHash(c.in, "admin", "sftp"), c.out) << c.pcName;
    }
}

TEST(Shadow, PasswordOfOneAccount)
{
    // Each pair is a shadow text and admin's expected field. "!" and an empty field come back as
    // they are; a name that appears only in another account's field, a duplicate, or an empty text
    // give nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"root:*:1::::::\nadmin:$6$s$h:19000:0:99999:7:::\n", "$6$s$h"},
        {"sysadmin:$1$x$y:1::::::\nadmin:!:2::::::\nadmin2:$1$a$b:3::::::\n", "!"},
        {"admin::1::::::\n", ""},
        {"admin:$6$s$h", "$6$s$h"},  // last line, no further field, no line end
        {"admin:$6$s$h\n", "$6$s$h"}, // no further field
        {"root:admin:1::::::\n", std::nullopt},
        {"admin:$1$a$b:1::::::\nadmin:$1$c$d:2::::::\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, hash] : cases) {
        EXPECT_EQ(kg::ShadowPasswordOf(text, "admin"), hash) << text;
    }
}

TEST(ReplaceFile, KeepsModeAndLeavesNoTemporaryFile)
{
    // mkdtemp rewrites the XXXXXX in place, so the array then holds the folder's name.
    char dir[] = "/tmp/shadowfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/file";
    ASSERT_TRUE(kg::ReplaceFile(path, "one\n", 0640));
    EXPECT_EQ(kg::ReadWholeFile(path), "one\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // After this chmod, the replacement asked for 0644 must keep 0600; the mode argument counts
    // only for a new file.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(kg::ReplaceFile(path, "two", 0644));
    EXPECT_EQ(kg::ReadWholeFile(path), "two");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file keeps its mode";
    // The folder is opened before anything is written, so a path through a missing folder fails.
    EXPECT_FALSE(kg::ReplaceFile(std::string(dir) + "/missing/file", "x"));
    // The only entry must be the file itself: neither replacement may leave a temporary name
    // behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1u);
    std::filesystem::remove_all(dir);
    // With the folder gone the file cannot be opened, and only that gives nullopt.
    EXPECT_EQ(kg::ReadWholeFile(path), std::nullopt);
}

} // namespace

namespace {

// A file larger than one read, with every byte value and zeros in it, comes back whole; an empty one as empty.
TEST(ReadWholeFile, ReadsEveryByteOfAFileOfManyReads)
{
    char dir[] = "/tmp/shadowfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/file";
    std::string content;
    // 7 is odd, so i * 7 taken as a char runs through all 256 byte values, zero included, and
    // 10000 bytes take more than one 4096-byte read.
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>(i * 7);
    ASSERT_TRUE(kg::ReplaceFile(path, content));
    EXPECT_EQ(kg::ReadWholeFile(path), content);
    // An empty file reads back as an empty string, not nullopt.
    ASSERT_TRUE(kg::ReplaceFile(path, ""));
    EXPECT_EQ(kg::ReadWholeFile(path), "");
    std::filesystem::remove_all(dir);
}

} // namespace
