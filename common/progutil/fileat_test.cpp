// Files reached through their folder's descriptor, in a scratch folder: links planted where a folder's owner could
// plant them are never followed, and what lies behind them stays as it was.
#include "fileat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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

class Scratch {
public:
    Scratch()
    {
        char dir[] = "/tmp/fileat_test.XXXXXX";
        if (mkdtemp(dir) != nullptr)
            m_dir = dir;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string path(const std::string &rel) const { return m_dir + "/" + rel; }
    void write(const std::string &rel, const std::string &text) const
    {
        fs::create_directories(fs::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << text;
    }
    std::string read(const std::string &rel) const
    {
        std::ifstream in(path(rel), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void link(const std::string &target, const std::string &rel) const
    {
        fs::create_directories(fs::path(path(rel)).parent_path());
        fs::create_symlink(target, path(rel));
    }
    // The names in a folder, sorted.
    std::vector<std::string> names(const std::string &rel) const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(path(rel)))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
};

// A folder outside the one worked on, which only a followed link could reach.
struct Victim {
    const Scratch &s;
    explicit Victim(const Scratch &scratch) : s(scratch)
    {
        s.write("victim/f0", "zero");
        s.write("victim/f1", "one");
        s.write("victim.txt", "root's own text");
    }
    void expectWhole() const
    {
        EXPECT_EQ(s.names("victim"), (std::vector<std::string>{"f0", "f1"}));
        EXPECT_EQ(s.read("victim/f0"), "zero");
        EXPECT_EQ(s.read("victim.txt"), "root's own text");
    }
};

TEST(OpenFolder, NeverPassesThroughALink)
{
    Scratch s;
    Victim v(s);
    fs::create_directories(s.path("home/admin/diagnostics"));
    s.link(s.path("victim"), "home/admin/linked");
    s.link(s.path("home/admin"), "home/alias");
    EXPECT_TRUE(kg::OpenFolder(s.path("home/admin/diagnostics")));
    EXPECT_TRUE(kg::OpenFolder(s.path("home/admin/diagnostics/")));
    EXPECT_TRUE(kg::OpenFolder(s.path("home/./admin")));
    const struct {
        std::string path;
        int err;
    } refused[] = {
        {s.path("home/admin/linked"), ENOTDIR},         // the last name a link
        {s.path("home/alias/diagnostics"), ENOTDIR},    // one on the way
        {s.path("home/admin/missing"), ENOENT},
        {s.path("victim.txt"), ENOTDIR},
        {s.path("home/admin/../admin"), EINVAL},
        {"home/admin", EINVAL},                         // not absolute
        {"", EINVAL},
    };
    for (const auto &r : refused) {
        errno = 0;
        EXPECT_FALSE(kg::OpenFolder(r.path)) << r.path;
        EXPECT_EQ(errno, r.err) << r.path;
    }
    // A folder made on the way stops at a link: nothing is made behind it.
    EXPECT_FALSE(kg::MakeFolder(s.path("home/admin/linked/new/deeper"), 0755));
    EXPECT_TRUE(kg::MakeFolder(s.path("home/admin/new/deeper"), 0755));
    EXPECT_TRUE(fs::is_directory(s.path("home/admin/new/deeper")));
    kg::InFolder in = kg::OpenIn(s.path("home/alias/file"));
    EXPECT_FALSE(in);
    in = kg::OpenIn(s.path("home/admin/file"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in.name, "file");
    EXPECT_FALSE(kg::OpenIn(s.path("home/admin/..")));
    EXPECT_FALSE(kg::OpenIn(s.path("home/admin/")));
    v.expectWhole();
}

// A new file is only ever a new file: an existing name, a link to a file or to a name not yet there, is refused and
// nothing is made or changed behind it.
TEST(CreateAt, RefusesEveryNameThatExists)
{
    Scratch s;
    Victim v(s);
    s.write("work/plain", "x");
    s.link(s.path("victim.txt"), "work/tofile");
    s.link(s.path("victim/new"), "work/dangling");
    kg::UniqueFd dir = kg::OpenFolder(s.path("work"));
    ASSERT_TRUE(dir);
    for (const char *name : {"plain", "tofile", "dangling"}) {
        errno = 0;
        EXPECT_FALSE(kg::CreateAt(dir.get(), name, 0644)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    for (const char *name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(kg::CreateAt(dir.get(), name, 0644)) << name;
    kg::UniqueFd made = kg::CreateAt(dir.get(), "fresh", 0640);
    ASSERT_TRUE(made);
    EXPECT_TRUE(kg::WriteAll(made.get(), "fresh text"));
    EXPECT_EQ(s.read("work/fresh"), "fresh text");
    v.expectWhole();
}

// Only a regular file is read: a link is refused, and a FIFO at once (nobody ever writes into it here).
TEST(OpenReadAt, ReadsOnlyARegularFileAndNeverWaits)
{
    Scratch s;
    Victim v(s);
    s.write("work/report", "the report");
    s.link(s.path("victim.txt"), "work/link");
    ASSERT_EQ(mkfifo(s.path("work/fifo").c_str(), 0600), 0);
    kg::UniqueFd dir = kg::OpenFolder(s.path("work"));
    ASSERT_TRUE(dir);
    std::string text;
    EXPECT_TRUE(kg::ReadAt(dir.get(), "report", text));
    EXPECT_EQ(text, "the report");
    EXPECT_FALSE(kg::ReadAt(dir.get(), "link", text));
    EXPECT_FALSE(kg::ReadAt(dir.get(), "missing", text));
    auto fifo = std::async(std::launch::async, [&] { return static_cast<bool>(kg::OpenReadAt(dir.get(), "fifo")); });
    if (fifo.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the waiting open go before failing.
        kg::UniqueFd writer(open(s.path("work/fifo").c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "the FIFO's open waited for a writer";
    }
    EXPECT_FALSE(fifo.get());
    v.expectWhole();
}

// A replacement takes the name's place whatever is there (a link goes, its target stays), leaves no temporary file,
// and gives the new file the asked mode unless an existing file's is kept.
TEST(ReplaceAt, TakesTheNamesPlaceAndLeavesNothingElse)
{
    Scratch s;
    Victim v(s);
    s.link(s.path("victim.txt"), "work/key");
    kg::UniqueFd dir = kg::OpenFolder(s.path("work"));
    ASSERT_TRUE(dir);
    ASSERT_TRUE(kg::ReplaceAt(dir.get(), "key", "secret", 0600));
    EXPECT_FALSE(fs::is_symlink(s.path("work/key")));
    EXPECT_EQ(s.read("work/key"), "secret");
    EXPECT_EQ(fs::status(s.path("work/key")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(chmod(s.path("work/key").c_str(), 0640), 0);
    ASSERT_TRUE(kg::ReplaceAt(dir.get(), "key", "kept", 0600, true));
    struct stat st {};
    ASSERT_EQ(stat(s.path("work/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(kg::ReplaceAt(dir.get(), "key", "", 0600));
    ASSERT_EQ(stat(s.path("work/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(s.names("work"), std::vector<std::string>{"key"});
    v.expectWhole();
}

// A file is staged as the very file (a hard link) or, across file systems, as a copy keeping its mode and times; a
// link, or a file with another name somewhere, is refused. A move goes over whatever has the name, across file
// systems too.
TEST(StageAndMoveAt, KeepTheFileAndNeverFollowALink)
{
    Scratch s;
    Victim v(s);
    s.write("from/db", std::string(200000, 'd'));
    ASSERT_EQ(chmod(s.path("from/db").c_str(), 0604), 0);
    const struct timespec times[2] = {{1700000000, 5}, {1700000100, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, s.path("from/db").c_str(), times, 0), 0);
    s.link(s.path("victim.txt"), "from/link");
    ASSERT_EQ(link(s.path("victim/f0").c_str(), s.path("from/linked").c_str()), 0);
    s.link(s.path("victim.txt"), "to/archive");
    kg::UniqueFd from = kg::OpenFolder(s.path("from"));
    kg::UniqueFd to = kg::OpenFolder(s.path("to"));
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(kg::StageAt(from.get(), "db", to.get(), "db"));
    struct stat a {}, b {};
    ASSERT_EQ(stat(s.path("from/db").c_str(), &a), 0);
    ASSERT_EQ(stat(s.path("to/db").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the very file";
    for (const char *name : {"link", "linked"}) {
        EXPECT_FALSE(kg::StageAt(from.get(), name, to.get(), "staged")) << name;
        EXPECT_FALSE(fs::exists(s.path("to/staged"))) << name;
    }
    EXPECT_FALSE(kg::StageAt(from.get(), "db", to.get(), "archive")) << "never over a name";

    s.write("from/made.tgz", "archive bytes");
    ASSERT_TRUE(kg::MoveAt(from.get(), "made.tgz", to.get(), "archive"));
    EXPECT_FALSE(fs::is_symlink(s.path("to/archive")));
    EXPECT_EQ(s.read("to/archive"), "archive bytes");
    EXPECT_FALSE(fs::exists(s.path("from/made.tgz")));
    // Across file systems (a folder of /dev/shm where the machine has one): a staged copy keeps mode and times, a
    // move is a copy renamed into place.
    char other[] = "/dev/shm/fileat_test.XXXXXX";
    if (mkdtemp(other) != nullptr) {
        kg::UniqueFd far = kg::OpenFolder(other);
        EXPECT_FALSE(kg::StageAt(from.get(), "db", far.get(), "db")) << "staged already: it has another name";
        fs::remove(s.path("to/db"));
        ASSERT_TRUE(kg::StageAt(from.get(), "db", far.get(), "db"));
        std::ifstream in(std::string(other) + "/db", std::ios::binary);
        EXPECT_TRUE(s.read("from/db") == std::string(std::istreambuf_iterator<char>(in), {})) << "the same bytes";
        ASSERT_EQ(stat((std::string(other) + "/db").c_str(), &b), 0);
        EXPECT_EQ(b.st_mode & 07777, 0604u);
        EXPECT_EQ(b.st_mtim.tv_sec, 1700000100);
        EXPECT_EQ(b.st_mtim.tv_nsec, 7);
        s.write("from/big", std::string(300000, 'b'));
        fs::create_symlink(s.path("victim.txt"), std::string(other) + "/big");
        EXPECT_TRUE(kg::MoveAt(from.get(), "big", far.get(), "big"));
        EXPECT_FALSE(fs::is_symlink(std::string(other) + "/big"));
        EXPECT_EQ(fs::file_size(std::string(other) + "/big"), 300000u);
        EXPECT_FALSE(fs::exists(s.path("from/big")));
        size_t n = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(other))
            ++n;
        EXPECT_EQ(n, 2u) << "no temporary file left";
        fs::remove_all(other);
    }
    v.expectWhole();
}

// Emptying walks the folder by descriptors: links to folders and files outside go as links, subfolders are emptied
// and go, and a subfolder of another owner (which the folder's owner could not empty either) stays.
TEST(EmptyFolder, RemovesWhatIsInsideAndNothingOutside)
{
    Scratch s;
    Victim v(s);
    s.write("work/a.txt", "a");
    s.write("work/sub/b.txt", "b");
    s.write("work/sub/deeper/c.txt", "c");
    s.link(s.path("victim"), "work/tofolder");
    s.link(s.path("victim.txt"), "work/sub/tofile");
    s.link(s.path("victim"), "work/sub/deeper/again");
    std::string deep = "work/deep";
    for (int i = 0; i < 20; ++i)
        deep += "/d";
    s.write(deep + "/far.txt", "far");
    kg::UniqueFd dir = kg::OpenFolder(s.path("work"));
    ASSERT_TRUE(dir);
    // Past sixteen levels the walk stops: what is deeper stays, and so do the folders that hold it.
    EXPECT_FALSE(kg::EmptyFolder(dir.get()));
    EXPECT_EQ(s.names("work"), std::vector<std::string>{"deep"});
    fs::remove_all(s.path("work/deep"));
    s.write("work/sub/x", "x");
    if (geteuid() == 0) {
        s.write("work/others/y", "y");
        ASSERT_EQ(chown(s.path("work/others").c_str(), 1000, 1000), 0);
        EXPECT_FALSE(kg::EmptyFolder(dir.get()));
        EXPECT_EQ(s.names("work"), std::vector<std::string>{"others"});
        EXPECT_EQ(s.names("work/others"), std::vector<std::string>{"y"});
        fs::remove_all(s.path("work/others"));
    }
    EXPECT_TRUE(kg::EmptyFolder(dir.get()));
    EXPECT_TRUE(s.names("work").empty());
    EXPECT_TRUE(kg::EmptyFolder(dir.get()));
    v.expectWhole();
}

TEST(RemoveAt, RemovesTheNameWhateverItIs)
{
    Scratch s;
    Victim v(s);
    s.write("work/sub/b.txt", "b");
    s.link(s.path("victim"), "work/sub/link");
    s.link(s.path("victim"), "work/link");
    s.write("work/file", "f");
    kg::UniqueFd dir = kg::OpenFolder(s.path("work"));
    ASSERT_TRUE(dir);
    for (const char *name : {"sub", "link", "file", "missing"})
        EXPECT_TRUE(kg::RemoveAt(dir.get(), name)) << name;
    EXPECT_TRUE(s.names("work").empty());
    v.expectWhole();
}

// A private folder: fresh, 0700, locked while it lives, gone with what it holds when it ends; the one a process left
// behind is cleared by the next; a parent that others could change, or reached through a link, is refused.
TEST(PrivateFolder, LivesLockedAndLeavesNothing)
{
    Scratch s;
    const std::string parent = s.path("work");
    std::string path;
    {
        kg::PrivateFolder p = kg::PrivateFolder::Make(parent, "diag.");
        ASSERT_TRUE(p);
        path = p.path();
        EXPECT_EQ(path.rfind(parent + "/diag.", 0), 0u) << path;
        EXPECT_EQ(path.size(), parent.size() + 1 + 5 + 6);
        EXPECT_EQ(p / "x", path + "/x");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        kg::UniqueFd other(open(path.c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_NE(flock(other.get(), LOCK_EX | LOCK_NB), 0) << "locked while it lives";
        s.write(path.substr(s.dir().size() + 1) + "/sub/file", "work");
        kg::PrivateFolder live = kg::PrivateFolder::Make(parent, "diag.");
        ASSERT_TRUE(live);
        EXPECT_TRUE(fs::exists(path + "/sub/file")) << "a live folder is never cleared";
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(s.names("work").empty());

    // What an ended process left: its folder, unlocked, holding files.
    fs::create_directories(s.path("work/diag.LEFT01/deep"));
    s.write("work/diag.LEFT01/deep/diag.tar", "part");
    ASSERT_EQ(chmod(s.path("work/diag.LEFT01").c_str(), 0700), 0);
    s.write("work/upload.keep", "another prefix's");
    // Folders with the prefix that are not private ones (others may read them, or they are another account's) are
    // not what a process left: they stay.
    s.write("work/diag.OPEN01/kept", "kept");
    ASSERT_EQ(chmod(s.path("work/diag.OPEN01").c_str(), 0755), 0);
    if (geteuid() == 0) {
        s.write("work/diag.THEIRS/kept", "kept");
        ASSERT_EQ(chmod(s.path("work/diag.THEIRS").c_str(), 0700), 0);
        ASSERT_EQ(chown(s.path("work/diag.THEIRS").c_str(), 1000, 1000), 0);
    }
    {
        kg::PrivateFolder p = kg::PrivateFolder::Make(parent, "diag.");
        ASSERT_TRUE(p);
        EXPECT_FALSE(fs::exists(s.path("work/diag.LEFT01")));
        EXPECT_TRUE(fs::exists(s.path("work/upload.keep")));
        EXPECT_EQ(s.read("work/diag.OPEN01/kept"), "kept");
        if (geteuid() == 0) {
            EXPECT_EQ(s.read("work/diag.THEIRS/kept"), "kept");
        }
    }
    fs::remove_all(s.path("work/diag.OPEN01"));
    fs::remove_all(s.path("work/diag.THEIRS"));

    ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
    errno = 0;
    EXPECT_FALSE(kg::PrivateFolder::Make(parent, "diag.")) << "others may change the parent";
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(chmod(parent.c_str(), 01777), 0);
    EXPECT_TRUE(kg::PrivateFolder::Make(parent, "diag.")) << "sticky: only an entry's owner renames it";
    ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
    s.link(parent, "alias");
    EXPECT_FALSE(kg::PrivateFolder::Make(s.path("alias"), "diag."));
    EXPECT_TRUE(kg::PrivateFolder::Make(s.path("made/on/the/way"), "diag."));
    EXPECT_TRUE(fs::is_directory(s.path("made/on/the/way")));
}

} // namespace
