// The shared program utilities that touch nothing of the system: port addresses, running programs, the marker
// writer on a scratch file.
#include "progutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HwCase {
    const char *pcBase;
    unsigned nPorts;
    std::vector<std::string> expected; // empty: refused
};

TEST(PortHwAddresses, FollowTheBaseAndNeverCarry)
{
    const HwCase cases[] = {
        {"02:5C:3A:12:34:50", 3, {"02:5C:3A:12:34:50", "02:5C:3A:12:34:51", "02:5C:3A:12:34:52"}},
        // The last byte is rewritten in lower case, the rest kept as given.
        {"02:5C:3A:AB:CD:E0", 3, {"02:5C:3A:AB:CD:e0", "02:5C:3A:AB:CD:e1", "02:5C:3A:AB:CD:e2"}},
        // A base whose low digit is not 0 counts on from it: no digit is replaced.
        {"02:5C:3A:12:34:5e", 3, {"02:5C:3A:12:34:5e", "02:5C:3A:12:34:5f", "02:5C:3A:12:34:60"}},
        {"02:5C:3A:12:34:FD", 3, {"02:5C:3A:12:34:fd", "02:5C:3A:12:34:fe", "02:5C:3A:12:34:ff"}},
        {"02:5C:3A:12:34:FE", 3, {}},
        {"02:5C:3A:12:34:50\n", 3, {}},
        {"02:5C:3A:12:34:5", 3, {}},
        {"02:5C:3A:12:34:5G", 3, {}},
        {"02-5C-3A-12-34-50", 3, {}},
        {"02:5C:3A:12:34:50", 0, {}},
    };
    for (const auto &c : cases) {
        auto got = kg::PortHwAddresses(c.pcBase, c.nPorts);
        if (c.expected.empty()) {
            EXPECT_FALSE(got.has_value()) << c.pcBase;
        } else {
            ASSERT_TRUE(got.has_value()) << c.pcBase;
            EXPECT_EQ(*got, c.expected) << c.pcBase;
        }
    }
}

TEST(ProgRun, PassesArgumentsAndInputWithoutAShell)
{
    // An argument with shell syntax arrives as one word, untouched.
    auto res = kg::ProgRun({"printf", "%s|", "a b; $(false) 'q'"}, {}, true);
    EXPECT_TRUE(res.Ok());
    EXPECT_EQ(res.out, "a b; $(false) 'q'|");

    res = kg::ProgRun({"cat"}, "secret on stdin\n", true);
    EXPECT_TRUE(res.Ok());
    EXPECT_EQ(res.out, "secret on stdin\n");
}

TEST(ProgRun, ReportsStatusSignalAndStartFailure)
{
    auto res = kg::ProgRun({"sh", "-c", "exit 3"});
    EXPECT_TRUE(res.bStarted);
    EXPECT_EQ(res.iStatus, 3);
    EXPECT_FALSE(res.Ok());

    res = kg::ProgRun({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(res.bStarted);
    EXPECT_EQ(res.iStatus, -1);

    res = kg::ProgRun({"/nonexistent/program"});
    EXPECT_FALSE(res.Ok());
    // qemu-user runs a spawned child as a plain fork, so a failed exec shows there as a child that exited 127.
    if (!std::getenv("KG_EMULATED")) {
        EXPECT_FALSE(res.bStarted);
    }
}

TEST(ProgRun, ChildThatIgnoresItsInputDoesNotKillTheCaller)
{
    std::string big(1 << 20, 'x');
    auto res = kg::ProgRun({"true"}, big);
    EXPECT_TRUE(res.Ok());
}

// A program's output written into a file the caller opened: standard error too when asked, else not.
TEST(ProgRunInto, WritesIntoTheCallersFile)
{
    char acDir[] = "/tmp/progutil_test.XXXXXX";
    ASSERT_NE(mkdtemp(acDir), nullptr);
    const std::string path = std::string(acDir) + "/out";
    for (const bool bErrToo : {true, false}) {
        kg::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        auto res = kg::ProgRunInto({"sh", "-c", "echo out; echo err >&2; exit 4"}, fd.get(), bErrToo);
        EXPECT_TRUE(res.bStarted);
        EXPECT_EQ(res.iStatus, 4);
        res = kg::ProgRunInto({"echo", "second"}, fd.get(), bErrToo);
        EXPECT_TRUE(res.Ok());
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), bErrToo ? "out\nerr\nsecond\n" : "out\nsecond\n");
    }
    EXPECT_FALSE(kg::ProgRunInto({"echo"}, -1, false).bStarted);
    unlink(path.c_str());
    rmdir(acDir);
}

TEST(ProgRunShell, CapturesAPipeline)
{
    auto res = kg::ProgRunShell("printf '41\\n42\\n' | tail -n 1 | tr -d '\\n'");
    EXPECT_TRUE(res.Ok());
    EXPECT_EQ(res.out, "42");
}

TEST(SetSelftestStatus, ReplacesTheWholeFile)
{
    char acDir[] = "/tmp/progutil_test.XXXXXX";
    ASSERT_NE(mkdtemp(acDir), nullptr);
    std::string path = std::string(acDir) + "/selftest";
    SetSelftestStatus(path.c_str(), "GOOD AND LONGER");
    SetSelftestStatus(path.c_str(), "BAD");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "BAD");
    // A link planted under the name is replaced, never written through.
    std::string victim = std::string(acDir) + "/victim";
    {
        std::ofstream(victim) << "root's own";
    }
    unlink(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    SetSelftestStatus(path.c_str(), "BAD");
    struct stat st {};
    EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    std::ifstream again(path);
    std::stringstream text;
    text << again.rdbuf();
    EXPECT_EQ(text.str(), "BAD");
    std::ifstream kept(victim);
    std::stringstream victimText;
    victimText << kept.rdbuf();
    EXPECT_EQ(victimText.str(), "root's own");
    unlink(victim.c_str());
    // A folder that does not exist: nothing happens, nothing is created.
    std::string missing = std::string(acDir) + "/no/such/file";
    SetSelftestStatus(missing.c_str(), "BAD");
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    unlink(path.c_str());
    rmdir(acDir);
}

TEST(GetHwModel, IsThe3310K)
{
    EXPECT_EQ(GetHwModel(), 81);
}

} // namespace
