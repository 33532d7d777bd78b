// The sysfs helpers on a temporary folder. write(2) is wrapped at link time (--wrap=write): for the one file a
// test names, a script decides how much each attempt takes or which error it answers, the way a configfs
// attribute can.
#include "sysfsutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// With --wrap=write the linker binds this name to the library's write, so the wrapper can pass
// calls through without calling itself.
extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

namespace {

// One scripted attempt: take at most iTake bytes, or (iTake < 0) fail with iErr. The last step repeats.
struct Step {
    // The upper bound on bytes handed to the real write for this attempt; a negative value fails
    // without writing.
    int iTake;
    // The errno value reported when iTake is negative; it is ignored otherwise.
    int iErr;
};

// The file is matched by device and inode rather than by path or descriptor, because SysFsWriteStr
// opens its own descriptor, and fstat on that descriptor answers the same pair.
struct WriteScript {
    bool bActive = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<Step> steps;
    // Counts attempts on the scripted file and also indexes steps; past the end, the last step is
    // reused.
    size_t calls = 0;
} g_script;

// Every trace text, prefixed with its level and a colon, for example "0:Couldn't open '...'".
std::vector<std::string> g_traces;

// Formats into a 4096-byte buffer, so a longer trace would be cut; the texts used here are much
// shorter.
void CaptureTrace(int iLevel, const char *pcFmt, ...)
{
    char acBuf[4096];
    va_list ap;
    va_start(ap, pcFmt);
    vsnprintf(acBuf, sizeof acBuf, pcFmt, ap);
    va_end(ap);
    g_traces.push_back(std::to_string(iLevel) + ":" + acBuf);
    errno = 0; // a trace that writes a log file changes errno; the helpers must not pass that on
}

// Reads in binary mode so the comparison sees exact bytes, with no newline added or changed.
std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path &path, const std::string &text)
{
    // The ofstream's default mode truncates, and the temporary stream closes at the end of the
    // statement, so the content is complete before any helper reads it.
    std::ofstream(path, std::ios::binary) << text;
}

class SysFsTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX to give each test a fresh directory. The script is reset so that
    // no earlier test's script can match, and the hook is installed so every trace is captured.
    void SetUp() override
    {
        char acTemplate[] = "/tmp/sysfsutil_test.XXXXXX";
        ASSERT_NE(mkdtemp(acTemplate), nullptr);
        m_root = acTemplate;
        g_traces.clear();
        g_script = WriteScript{};
        SysFsSetTrace(CaptureTrace);
    }
    // The script and hook are turned off so nothing from this test leaks into later ones.
    // remove_all with an error_code reports a failed cleanup through ec instead of throwing.
    void TearDown() override
    {
        g_script.bActive = false;
        SysFsSetTrace(nullptr);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string P(const std::string &rel) const { return (m_root / rel).string(); }
    // The file must already exist because its inode is taken here. A failed ASSERT returns only
    // from Script, which leaves the script inactive.
    void Script(const std::string &rel, std::vector<Step> steps)
    {
        struct stat st{};
        ASSERT_EQ(stat(P(rel).c_str(), &st), 0);
        g_script = WriteScript{true, st.st_dev, st.st_ino, std::move(steps), 0};
    }

    fs::path m_root;
};

} // namespace

// Every write in the test program comes through here. fstat runs only while a script is active,
// and only writes to the scripted inode are changed.
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    struct stat st{};
    if (!g_script.bActive || fstat(fd, &st) != 0 || st.st_dev != g_script.dev || st.st_ino != g_script.ino) {
        return __real_write(fd, buf, count);
    }
    // Example: the steps {{3, 0}} with "0123456789" take 3, 3, 3 and then 1 byte, so there are 4
    // calls; this is the first case of WriteStrFollowsTheAttributesAnswers.
    const Step &step = g_script.steps[std::min(g_script.calls, g_script.steps.size() - 1)];
    ++g_script.calls;
    if (step.iTake < 0) {
        errno = step.iErr;
        return -1;
    }
    // A partial write still goes through the real write with a smaller count, so the file holds
    // exactly the bytes taken.
    return __real_write(fd, buf, std::min(count, static_cast<size_t>(step.iTake)));
}

TEST_F(SysFsTest, MakeDirCreatesEveryMissingLevel)
{
    fs::create_directories(m_root / "old");
    struct Case {
        const char *pcRel;
        const char *pcMustExist;
    } cases[] = {
        {"a/b/c", "a/b/c"},
        {"t/u/", "t/u"},      // a trailing '/' changes nothing
        {"old", "old"},       // an existing directory is success
        {"old/new", "old/new"},
        {"x//y", "x/y"},      // doubled separators
    };
    // The cases share one root and run in order. "old/new" needs "old", which was created
    // beforehand.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcRel);
        EXPECT_EQ(SysFsMakeDir(P(c.pcRel).c_str()), 1);
        EXPECT_TRUE(fs::is_directory(m_root / c.pcMustExist));
    }
    // For "/" the loop starting at index 1 finds no separator, and stat shows the root is a
    // directory, so the call succeeds without a trace.
    EXPECT_EQ(SysFsMakeDir("/"), 1);
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(SysFsTest, MakeDirStopsAtARegularFile)
{
    WriteFile(m_root / "f", "x");
    struct Case {
        const char *pcRel;
        std::string trace;
    } cases[] = {
        // A parent that is a file: the first text, with its full stop, naming that parent.
        {"f/x/y", "0:Couldn't create '" + P("f") + "', a file already exists with that name."},
        {"f/", "0:Couldn't create '" + P("f") + "', a file already exists with that name."},
        // The whole path is a file: the same text without the full stop.
        {"f", "0:Couldn't create '" + P("f") + "', a file already exists with that name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcRel);
        g_traces.clear();
        errno = 0;
        // errno is cleared first so the ENOTDIR checked next can only come from this call.
        EXPECT_EQ(SysFsMakeDir(P(c.pcRel).c_str()), 0);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_EQ(g_traces, std::vector<std::string>{c.trace});
    }
    // The failure at "f" returns before any deeper level is tried.
    EXPECT_FALSE(fs::exists(m_root / "f" / "x"));
}

TEST_F(SysFsTest, MakeDirTracesTheSystemErrorAndStops)
{
    // A component one byte over NAME_MAX makes mkdir fail at the first level. The helper stops
    // there, so "below" is never tried and there is only one trace.
    std::string longName(NAME_MAX + 1, 'n');
    EXPECT_EQ(SysFsMakeDir(P(longName + "/below").c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(g_traces, std::vector<std::string>{"0:Couldn't create '" + P(longName) + "', (File name too long)"});
}

TEST_F(SysFsTest, MakeDirWorksOnTheFirst1023Characters)
{
    // Components of 99 characters and a separator; the cut falls inside the last component.
    std::string path = m_root.string();
    // Example: the root "/tmp/sysfsutil_test.XXXXXX" is 26 characters, and each step adds 100,
    // giving 126 up to 1126. The 1023-character cut ends inside the tenth component, at a 'd'.
    while (path.size() < 1100) {
        path += '/' + std::string(99, 'd');
    }
    std::string cut = path.substr(0, 1023);
    ASSERT_NE(cut.back(), '/');
    EXPECT_EQ(SysFsMakeDir(path.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(cut));
    // An empty cut directory shows that nothing past the first 1023 characters was created.
    EXPECT_EQ(fs::directory_iterator(cut), fs::directory_iterator());
}

TEST_F(SysFsTest, RemoveDir)
{
    fs::create_directories(m_root / "empty");
    fs::create_directories(m_root / "full/child");
    WriteFile(m_root / "file", "x");
    struct Case {
        const char *pcRel;
        int iResult;
        int iErrno; // 0: not examined
        std::vector<std::string> traces;
    } cases[] = {
        {"empty", 1, 0, {}},
        {"missing", 1, 0, {}},
        {"missing/deeper", 1, 0, {}},
        {"file", 0, ENOTDIR, {}}, // refused without a trace
        {"full", 0, ENOTEMPTY, {"0:Couldn't remove '" + P("full") + "', (Directory not empty)."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcRel);
        g_traces.clear();
        // "missing/deeper" fails stat with ENOENT and counts as success. "file" passes stat but is
        // not a directory, so it gets ENOTDIR without a trace. "full" fails in rmdir with
        // ENOTEMPTY.
        EXPECT_EQ(SysFsRemoveDir(P(c.pcRel).c_str()), c.iResult);
        if (c.iErrno != 0) {
            EXPECT_EQ(errno, c.iErrno);
        }
        EXPECT_EQ(g_traces, c.traces);
    }
    EXPECT_FALSE(fs::exists(m_root / "empty"));
    EXPECT_TRUE(fs::exists(m_root / "file"));
    EXPECT_TRUE(fs::exists(m_root / "full/child"));
}

TEST_F(SysFsTest, WriteStrReplacesTheContentOfAnExistingFile)
{
    WriteFile(m_root / "attr", "a much longer old value\n");
    EXPECT_EQ(SysFsWriteStr(P("attr").c_str(), "1"), 1);
    // Opening with O_TRUNC removes the longer old text, and no newline is added.
    EXPECT_EQ(ReadFile(m_root / "attr"), "1");
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(SysFsTest, WriteStrNeverCreatesAFile)
{
    // The helper opens without O_CREAT, so an absent file fails with ENOENT and stays absent.
    EXPECT_EQ(SysFsWriteStr(P("absent").c_str(), "1"), 0);
    EXPECT_FALSE(fs::exists(m_root / "absent"));
    EXPECT_EQ(g_traces, std::vector<std::string>{"0:Couldn't open '" + P("absent") + "', (No such file or directory)."});
}

TEST_F(SysFsTest, WriteStrFollowsTheAttributesAnswers)
{
    // Any negative iTake selects the errno path.
    constexpr int kAgain = -1;
    struct Case {
        const char *pcName;
        std::string text;
        std::vector<Step> steps;
        int iResult;
        size_t attempts;
        std::string written;
        std::vector<std::string> traces;
    } cases[] = {
        {"short writes are continued", "0123456789", {{3, 0}}, 1, 4, "0123456789", {}},
        {"busy and interrupted attempts are repeated", "abc", {{kAgain, EAGAIN}, {kAgain, EINTR}, {3, 0}}, 1, 3,
         "abc", {}},
        {"the twentieth attempt may finish", std::string(20, 'z'), {{1, 0}}, 1, 20, std::string(20, 'z'), {}},
        {"twenty attempts are the limit", std::string(25, 'z'), {{1, 0}}, 0, 20, std::string(20, 'z'),
         {"0:Exceeded max write retries (20)."}},
        {"an attribute that stays busy", "1", {{kAgain, EAGAIN}}, 0, 20, "", {"0:Exceeded max write retries (20)."}},
        {"any other error stops at once", "hello", {{2, 0}, {kAgain, EIO}}, 0, 2, "he",
         {"0:Unable to write \"hello\" to '" + P("attr") + "', (Input/output error)"}},
        {"an invalid value", "bogus", {{kAgain, EINVAL}}, 0, 1, "",
         {"0:Unable to write \"bogus\" to '" + P("attr") + "', (Invalid argument)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcName);
        // The file is refilled for each case because the helper truncates it and the previous case
        // leaves its own content behind.
        WriteFile(m_root / "attr", "previous");
        g_traces.clear();
        Script("attr", c.steps);
        EXPECT_EQ(SysFsWriteStr(P("attr").c_str(), c.text.c_str()), c.iResult);
        // Switched off before the checks so the count reflects only the helper's attempts.
        g_script.bActive = false;
        EXPECT_EQ(g_script.calls, c.attempts);
        EXPECT_EQ(ReadFile(m_root / "attr"), c.written);
        EXPECT_EQ(g_traces, c.traces);
    }
}

TEST_F(SysFsTest, WriteStrToAPipeThatFillsUp)
{
    // A FIFO nobody drains: the non-blocking writes take what fits, then meet EAGAIN until the limit.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    // The non-blocking read end is opened first; without a reader, the helper's blocking
    // write-only open of the FIFO would not return.
    int fdRead = open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fdRead, 0);
    int iCapacity = fcntl(fdRead, F_GETPIPE_SZ);
    ASSERT_GT(iCapacity, 0);

    EXPECT_EQ(SysFsWriteStr(P("fifo").c_str(), "fits"), 1);
    // Four times the capacity can never fit, so after the pipe fills every attempt meets EAGAIN
    // until the 20-attempt limit. The leading 'q' marks where the long text starts.
    std::string text(static_cast<size_t>(iCapacity) * 4, 'p');
    text[0] = 'q';
    EXPECT_EQ(SysFsWriteStr(P("fifo").c_str(), text.c_str()), 0);
    EXPECT_EQ(g_traces, std::vector<std::string>{"0:Exceeded max write retries (20)."});

    // The buffer holds twice the capacity, more than the pipe can contain, so a single read drains
    // it.
    std::string got(static_cast<size_t>(iCapacity) * 2, '\0');
    ssize_t n = read(fdRead, got.data(), got.size());
    close(fdRead);
    ASSERT_GT(n, 4 + PIPE_BUF); // the long text went in part
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got.substr(0, 4), "fits");
    EXPECT_EQ(got.substr(4), text.substr(0, got.size() - 4)); // in order, nothing repeated
}

TEST_F(SysFsTest, WriteIntWritesDecimalText)
{
    WriteFile(m_root / "attr", "");
    struct Case {
        int iValue;
        const char *pcText;
    } cases[] = {{-5, "-5"}, {0, "0"}, {1, "1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case &c : cases) {
        EXPECT_EQ(SysFsWriteInt(P("attr").c_str(), c.iValue), 1);
        EXPECT_EQ(ReadFile(m_root / "attr"), c.pcText);
    }
    // The integer form shares SysFsWriteStr's open, so an absent file fails here too.
    EXPECT_EQ(SysFsWriteInt(P("absent").c_str(), 1), 0);
}

TEST_F(SysFsTest, DeleteAllFilesKeepsEverythingButRegularFiles)
{
    fs::create_directories(m_root / "dir/sub");
    WriteFile(m_root / "dir/a", "a");
    WriteFile(m_root / "dir/.hidden", "h");
    WriteFile(m_root / "dir/sub/inner", "i");
    WriteFile(m_root / "outside", "o");
    // The link's entry type is a symbolic link, not a regular file, so both the link and its
    // target "outside" survive.
    fs::create_symlink(m_root / "outside", m_root / "dir/link");
    ASSERT_EQ(mkfifo(P("dir/fifo").c_str(), 0600), 0);

    // The trailing '/' makes the helper build paths such as "dir//a", which still resolve.
    EXPECT_EQ(SysFsDeleteAllFilesFromDir(P("dir/").c_str()), 1);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(m_root / "dir")) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // "sub" is a directory and its own files are not touched; "." and ".." are directories too, so
    // they are skipped.
    EXPECT_EQ(left, (std::vector<std::string>{"fifo", "link", "sub"}));
    EXPECT_TRUE(fs::exists(m_root / "dir/sub/inner"));
    EXPECT_TRUE(fs::exists(m_root / "outside"));

    // A directory that cannot be opened still answers 1, with no trace.
    EXPECT_EQ(SysFsDeleteAllFilesFromDir(P("missing").c_str()), 1);
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(SysFsTest, WithoutAHookFailuresAreSilentButStillReported)
{
    // With no hook, the helpers' Trace does nothing, but the results and errno are still set.
    SysFsSetTrace(nullptr);
    WriteFile(m_root / "f", "x");
    EXPECT_EQ(SysFsMakeDir(P("f/x").c_str()), 0);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(SysFsWriteStr(P("absent").c_str(), "1"), 0);
    EXPECT_TRUE(g_traces.empty());
}
