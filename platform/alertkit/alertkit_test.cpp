// Notifications as the programs send them. Writes ALERTKIT_SPOOL_DIR: every case runs inside a simulated unit.
#include "alertkit.h"

#include "lockedfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace lf = kg::lockedfile;

namespace {

// One parsed spool line: the sequence number, then the id, name and mark fields, and the detail
// after unescaping so it compares equal to the text that was sent.
struct Notification {
    unsigned long long seq;
    int nid;
    std::string name;
    std::string mark;
    std::string detail; // unescaped
};

// Reads every spool line in order and parses it. A line whose id is not digits and minus signs,
// whose name lacks the "NID_" prefix, or whose mark is neither "final" nor "-" fails the case but
// is skipped, so the remaining lines are still checked.
std::vector<Notification> Spool()
{
    std::vector<std::string> lines;
    EXPECT_TRUE(lf::ReadLines(ALERTKIT_SPOOL_PATH, lines));
    std::vector<Notification> out;
    for (const std::string &line : lines) {
        Notification n{};
        std::vector<std::string> fields;
        std::string rest;
        if (!kg::testing::SplitSequenced(line, 3, n.seq, fields, rest) || fields[0].empty() ||
            fields[0].find_first_not_of("-0123456789") != std::string::npos || fields[1].compare(0, 4, "NID_") != 0 ||
            (fields[2] != "final" && fields[2] != "-")) {
            ADD_FAILURE() << "not a spool line: " << line;
            continue;
        }
        n.nid = std::stoi(fields[0]);
        n.name = fields[1];
        n.mark = fields[2];
        n.detail = lf::UnescapeLine(rest);
        out.push_back(n);
    }
    return out;
}

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a private /var/spool the case is skipped rather than writing the unit's real
        // spool.
        if (!kg::testing::PrivateFolders({"/var/spool"})) {
            GTEST_SKIP() << "needs a private mount namespace (root)";
        }
        std::error_code ec;
        fs::remove_all(ALERTKIT_SPOOL_DIR, ec); // a case starts without the files of the one before
    }
};

} // namespace

// Each kind of call is checked, plus the ids outside the enumeration. kNames holds 22 names, so
// NID_COUNT is 22 and maps to NID_UNKNOWN, as do -1 and 1000. The final mark stays even for an
// unknown id. The two-line detail with a backslash checks that escaping round-trips.
TEST_F(AlertTest, NotificationsReadBackAsSent)
{
    EXPECT_EQ(NotifySend(NID_TEMP_CRITICAL, "%s", "cpu_thermal"), 0);
    EXPECT_EQ(NotifySend(NID_HOST_LOGIN, "%s %s", "iqn.tgt", "iqn.init"), 0);
    EXPECT_EQ(NotifySendNid(NID_PASSWORD_CHANGED), 0);
    EXPECT_EQ(NotifySendNidFinal(NID_FW_RESTART), 0);
    EXPECT_EQ(NotifySend(NID_GENERIC_CRITICAL, "two\nlines \\ and\r\n"), 0);
    EXPECT_EQ(NotifySend(NID_LEVEL_INFO, "(Email test message)"), 0);
    EXPECT_EQ(NotifySend(NID_COUNT, "out of range"), 0);
    EXPECT_EQ(NotifySendNid(-1), 0);
    EXPECT_EQ(NotifySendNidFinal(1000), 0);

    struct Expected {
        int nid;
        const char *pcName;
        const char *pcMark;
        std::string detail;
    } expected[] = {
        {2, "NID_TEMP_CRITICAL", "-", "cpu_thermal"},
        {17, "NID_HOST_LOGIN", "-", "iqn.tgt iqn.init"},
        {8, "NID_PASSWORD_CHANGED", "-", ""},
        {19, "NID_FW_RESTART", "final", ""},
        {0, "NID_GENERIC_CRITICAL", "-", "two\nlines \\ and\r\n"},
        {21, "NID_LEVEL_INFO", "-", "(Email test message)"},
        {22, "NID_UNKNOWN", "-", "out of range"},
        {-1, "NID_UNKNOWN", "-", ""},
        {1000, "NID_UNKNOWN", "final", ""},
    };
    std::vector<Notification> spool = Spool();
    ASSERT_EQ(spool.size(), std::size(expected));
    for (size_t i = 0; i < spool.size(); ++i) {
        SCOPED_TRACE(i);
        // Sequence numbers run from 1 in send order because SetUp removed the spool folder.
        EXPECT_EQ(spool[i].seq, i + 1);
        EXPECT_EQ(spool[i].nid, expected[i].nid);
        EXPECT_EQ(spool[i].name, expected[i].pcName);
        EXPECT_EQ(spool[i].mark, expected[i].pcMark);
        EXPECT_EQ(spool[i].detail, expected[i].detail);
    }
}

TEST_F(AlertTest, ConcurrentSendersLoseAndInterleaveNothing)
{
    // 4 processes × 4 threads × 100 sends give 1600 lines. The 1500-character pad makes each line
    // long enough that interleaved writes would show as broken lines.
    constexpr int kProcs = 4, kThreads = 4, kEach = 100;
    const std::string pad(1500, '#');
    bool bOk = kg::testing::RunInProcesses(kProcs, [&](int p) {
        std::atomic<bool> bAll{true};
        kg::testing::RunInThreads(kThreads, [&](int t) {
            for (int e = 0; e < kEach; ++e) {
                int iResult = e % 10 == 9 ? NotifySendNidFinal(NID_FW_RESTART)
                                          : NotifySend(NID_HOST_LOGOUT, "p%d t%d e%d %s", p, t, e, pad.c_str());
                if (iResult != 0) {
                    bAll = false;
                }
            }
        });
        return bAll.load();
    });
    ASSERT_TRUE(bOk);

    std::vector<Notification> spool = Spool();
    // Every send returned 0, so every one of the 1600 must be in the spool, and sequence numbers
    // must have no gaps or repeats.
    ASSERT_EQ(spool.size(), static_cast<size_t>(kProcs * kThreads * kEach));
    std::map<std::pair<int, int>, int> next;
    size_t finals = 0;
    for (size_t i = 0; i < spool.size(); ++i) {
        ASSERT_EQ(spool[i].seq, i + 1);
        if (spool[i].mark == "final") {
            ++finals;
            EXPECT_EQ(spool[i].name, "NID_FW_RESTART");
            continue;
        }
        int p = -1, t = -1, e = -1;
        ASSERT_EQ(std::sscanf(spool[i].detail.c_str(), "p%d t%d e%d", &p, &t, &e), 3) << spool[i].detail;
        // A pad that is intact at the end of every plain line shows that no other sender's bytes
        // landed inside it.
        EXPECT_EQ(spool[i].detail.substr(spool[i].detail.size() - pad.size()), pad);
        // operator[] starts each sender's counter at 0, so its first plain line must carry e=0.
        int &expected = next[std::make_pair(p, t)];
        EXPECT_EQ(e, expected) << "sender p" << p << " t" << t;
        // When e%10 is 9 the sender sends a final notification instead. After e=8 the next plain
        // line is therefore e=10, not 9.
        expected = e % 10 == 8 ? e + 2 : e + 1; // every tenth was the final one
    }
    // One final notification in ten: 1600/10 = 160.
    EXPECT_EQ(finals, static_cast<size_t>(kProcs * kThreads * kEach / 10));
}

TEST_F(AlertTest, UnwritableSpoolIsReported)
{
    // A folder at the spool file's path makes every append fail, so all three calls must report
    // -1.
    fs::create_directories(ALERTKIT_SPOOL_PATH); // a folder where the spool file should be
    EXPECT_EQ(NotifySend(NID_TEST, "x"), -1);
    EXPECT_EQ(NotifySendNid(NID_TEST), -1);
    EXPECT_EQ(NotifySendNidFinal(NID_FW_RESTART), -1);
}
