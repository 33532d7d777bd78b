// Marker files (marker.h), in a scratch folder: only a regular file of this process's own account (root's, on the
// unit) counts; a link, a FIFO, a folder or another account's file counts for nothing, is reported once per path and
// never waited on.
#include "marker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MarkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/marker_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string &name) const { return m_dir + "/" + name; }
    std::string Write(const std::string &name, const std::string &text) const
    {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }
    // MarkerSet, and the lines it reported.
    bool Set(const std::string &path)
    {
        return kg::MarkerSet(path.c_str(), [&](const char *pcText) { m_reports.emplace_back(pcText); });
    }
    // OpenMarker's text of the marker, or "(not set)"; never waits more than 10 s.
    std::string Text(const std::string &path)
    {
        auto open = std::async(std::launch::async, [&] {
            return kg::OpenMarker(path.c_str(), [&](const char *pcText) { m_reports.emplace_back(pcText); });
        });
        if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            kg::UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the marker's open waited on " << path;
        }
        const kg::UniqueFd fd = open.get();
        if (!fd)
            return "(not set)";
        char acBuf[16] = {};
        const ssize_t n = read(fd.get(), acBuf, sizeof acBuf);
        return std::string(acBuf, n > 0 ? static_cast<size_t>(n) : 0);
    }

    std::string m_dir;
    std::vector<std::string> m_reports;
};

// What has the name decides, each looked at without following a link; the report names the path, once.
TEST_F(MarkerTest, OnlyARegularFileOfItsOwnCounts)
{
    const std::string own = Write("own", "Good");
    const std::string target = Write("target", "Good");
    fs::create_symlink(target, Path("link"));
    fs::create_symlink(Path("nothing"), Path("dangling"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(Path("folder"));
    struct Case {
        std::string name;
        bool bSet;
    };
    const Case cases[] = {{"own", true},      {"missing", false}, {"link", false},
                          {"dangling", false}, {"fifo", false},    {"folder", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(Set(Path(c.name)), c.bSet) << c.name;
        EXPECT_EQ(Text(Path(c.name)), c.bSet ? "Good" : "(not set)") << c.name;
    }
    // Each path that held something else is reported once, however often it is looked at; a missing marker and
    // a set one never are.
    EXPECT_EQ(m_reports, (std::vector<std::string>{
                             "Marker " + Path("link") + " ignored: not a regular file of root's",
                             "Marker " + Path("dangling") + " ignored: not a regular file of root's",
                             "Marker " + Path("fifo") + " ignored: not a regular file of root's",
                             "Marker " + Path("folder") + " ignored: not a regular file of root's",
                         }));
    EXPECT_TRUE(Set(own));
    EXPECT_FALSE(Set(Path("fifo")));
    EXPECT_EQ(m_reports.size(), 4u);
    // Looking never changes what is there.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("link"))));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("fifo"))));
}

// A regular file of another account's counts for nothing (root only: the file is given away).
TEST_F(MarkerTest, AnotherAccountsFileCountsForNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    const std::string theirs = Write("theirs", "Good");
    ASSERT_EQ(chown(theirs.c_str(), 1002, 1002), 0);
    EXPECT_FALSE(Set(theirs));
    EXPECT_EQ(Text(theirs), "(not set)");
    EXPECT_EQ(m_reports, std::vector<std::string>{"Marker " + theirs + " ignored: not a regular file of root's"});
    ASSERT_EQ(chown(theirs.c_str(), 0, 0), 0);
    EXPECT_TRUE(Set(theirs));
    EXPECT_EQ(Text(theirs), "Good");
}

} // namespace
