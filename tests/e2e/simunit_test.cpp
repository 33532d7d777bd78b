// The simulated unit seen from the host: what a unit shows, what it keeps to itself, and how it ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "progutil.h"
#include "simunit.h"
#include "waitfor.h"

// Gives posix_spawn below the test's own environment, so the spawned sim/unit run finds the same
// settings as the test.
extern char **environ;

namespace {

using kg::test::RunInUnit;
using kg::test::RunShellInUnit;
using kg::test::RunSimUnit;
using kg::test::UnitOptions;
namespace fs = std::filesystem;

// Reads world/default.json from the folder holding the sim/unit program; nlohmann's parse throws
// when the file is missing or not JSON, which fails the calling test.
nlohmann::json DefaultWorld()
{
    std::ifstream f(fs::path(kg::test::SimUnitPath()).parent_path() / "world" / "default.json");
    return nlohmann::json::parse(f);
}

// Splits at '\n' without keeping the separators: "a\n\nb\n" gives {"a", "", "b"}, and an empty
// text gives no lines at all, so callers using front() or back() must check for emptiness first.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A folder on the host for files a unit hands back; removed with the test.
class HostDir {
public:
    // mkdtemp fills in the XXXXXX of tmpl in place; if it fails, the constructor throws and no
    // folder exists for a destructor to remove.
    HostDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "kgsim-e2e.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    // Removes the folder together with whatever the units left in it.
    ~HostDir() { fs::remove_all(m_path); }
    // Copying is deleted so only one object ever owns, and removes, the folder.
    HostDir(const HostDir &) = delete;
    HostDir &operator=(const HostDir &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// Host processes whose command line is exactly these words.
int CountHostProcesses(const std::vector<std::string> &words)
{
    // The HostProcesses match is by whole command line, so "sleep 987651" does not count a "sleep
    // 9876510".
    return static_cast<int>(kg::test::HostProcesses(words).size());
}

TEST(SimUnit, ShowsItsOwnTargetIdentityAndPorts)
{
    // One run prints three sections separated by "@@" lines: the target's configfs entries, the
    // serial number (echo adds the newline /etc/sn lacks) and the brief address list.
    const auto res = RunShellInUnit("ls /sys/kernel/config/target; echo @@; cat /etc/sn; echo; echo @@; ip -br addr");
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.err;
    const auto world = DefaultWorld();

    // The second search starts past the first marker so it cannot find that marker again. Only
    // second is asserted, and the serial section then runs from first+3 for second-first-4
    // characters, which drops the newline before the second marker.
    const size_t first = res.out.find("@@\n"), second = res.out.find("@@\n", first + 3);
    ASSERT_NE(second, std::string::npos) << res.out;
    const auto target = Lines(res.out.substr(0, first));
    for (const char *entry : {"core", "iscsi", "speedwrite", "readahead", "eomde"})
        EXPECT_NE(std::find(target.begin(), target.end(), entry), target.end()) << entry << " missing";
    EXPECT_EQ(res.out.substr(first + 3, second - first - 4), world["identity"]["sn"].get<std::string>());

    const auto addrLines = Lines(res.out.substr(second + 3));
    for (const auto &[ifname, port] : world["ports"].items()) {
        SCOPED_TRACE(ifname);
        // rfind(…, 0) == 0 is a prefix test: it picks the line starting with the world's port name
        // followed by '@', as ip -br prints paired interfaces.
        auto line = std::find_if(addrLines.begin(), addrLines.end(),
                                 [&](const std::string &l) { return l.rfind(ifname + "@", 0) == 0; });
        ASSERT_NE(line, addrLines.end()) << res.out;
        EXPECT_NE(line->find(" UP "), std::string::npos) << *line;
        EXPECT_NE(line->find(port["ipv4"].get<std::string>()), std::string::npos) << *line;
        EXPECT_NE(line->find(port["ipv6"].get<std::string>()), std::string::npos) << *line;
    }
}

TEST(SimUnit, WritesInsideNeverReachTheHost)
{
    // The pid makes the names unique per test process, so a file found on the host afterwards can
    // only come from this run.
    const std::string tag = "kgsim-e2e-" + std::to_string(::getpid());
    const std::vector<std::string> writable = {"/etc/" + tag, "/usr/lib/" + tag, "/var/tmp/" + tag, "/tmp/" + tag,
                                               "/home/" + tag, "/root/" + tag,    "/opt/" + tag,     "/run/" + tag,
                                               "/mnt/" + tag};
    // With set -e, the script stops at the first write that fails or reads back something else, so
    // a non-zero status shows which inside path was not writable.
    std::string script = "set -e\n";
    for (const auto &p : writable) script += "echo inside > " + p + "\ntest \"$(cat " + p + ")\" = inside\n";
    // Outside the unit's own trees the host's root is read-only.
    script += "if touch /srv/" + tag + " 2>/dev/null; then echo /srv writable; exit 9; fi\n";
    const auto res = RunShellInUnit(script);
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    // Every path the unit wrote must be absent on the host after the run.
    for (const auto &p : writable) EXPECT_FALSE(fs::exists(p)) << p << " appeared on the host";
    EXPECT_FALSE(fs::exists("/srv/" + tag));
}

TEST(SimUnit, WorldOverrideChangesSerialAndDevices)
{
    UnitOptions opt;
    // Overrides merge into the default world: tape1 gets a new serial and moves to PHY 5, and null
    // removes changer0.
    opt.world = R"({"identity": {"sn": "QG3310K999999"},
                    "devices": {"tape1": {"serial": "99ZZ000001", "phy": 5}, "changer0": null}})";
    const auto res = RunShellInUnit("cat /etc/sn; echo; ls /dev/tape/by-path; sg_vpd --p=sn -q /dev/st1", opt);
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.err;
    const auto lines = Lines(res.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "QG3310K999999");
    EXPECT_NE(res.out.find("-phy5-lun-0\n"), std::string::npos) << "the moved drive's by-path link";
    EXPECT_EQ(res.out.find("-phy1-lun-0\n"), std::string::npos) << "the drive is no longer on PHY 1";
    EXPECT_EQ(res.out.find("-changer"), std::string::npos) << "the removed changer";
    // The last line of output is sg_vpd's serial report for /dev/st1, which must show tape1's
    // serial from the override.
    EXPECT_EQ(lines.back(), "  Unit serial number: 99ZZ000001");

    // A ';' inside a value is refused before the unit starts: the status is non-zero and the error
    // names the field.
    const auto bad = RunShellInUnit("true", {.world = R"({"devices": {"tape0": {"hctl": "0:0:0;reboot"}}})"});
    EXPECT_NE(bad.status, 0) << "a world text that would reach a path or command is refused";
    EXPECT_NE(bad.err.find("hctl"), std::string::npos) << bad.err;
}

// A flash partition holds its world words (little-endian) or JSON record from its start, zeros after; the ready-made
// flash worlds change one record each.
TEST(SimUnit, FlashPartitionsHoldTheirRecords)
{
    // Reads the first 8 bytes of mtdblock6, the first 4 of mtdblock5, the final 4 of mtdblock6
    // (the partition is 65536 bytes, so skipping 65532 leaves exactly 4), and the first 13 bytes
    // of mtdblock2's JSON record.
    const char *script = "od -A n -t x1 -N 8 /dev/mtdblock6; od -A n -t x1 -N 4 /dev/mtdblock5; "
                         "od -A n -t x1 -j 65532 /dev/mtdblock6; head -c 13 /dev/mtdblock2; echo; stat -c %s /dev/mtdblock6";
    const auto res = RunShellInUnit(script, {});
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, " ff ff ff ff 00 00 00 00\n fe ca fe ca\n 00 00 00 00\n{\"firmware\": \n65536\n");

    const fs::path worlds = fs::path(kg::test::SimUnitPath()).parent_path() / "world" / "flash";
    std::ifstream pendingFile(worlds / "boot-pending.json"), invalidFile(worlds / "invalid-cookie.json");
    // Reads each file whole; a missing file gives an empty string, and the comparisons below then
    // fail.
    const std::string pending((std::istreambuf_iterator<char>(pendingFile)), {});
    const std::string invalid((std::istreambuf_iterator<char>(invalidFile)), {});
    // Words are stored little-endian, so a first word of 2 reads as 02 00 00 00.
    EXPECT_EQ(RunShellInUnit("od -A n -t x1 -N 4 /dev/mtdblock6", {.world = pending}).out, " 02 00 00 00\n");
    EXPECT_EQ(RunShellInUnit("od -A n -t x1 -N 4 /dev/mtdblock5", {.world = invalid}).out, " ff ff ff ff\n");

    // Each record is refused with status 125: two 4-byte words in a 4-byte partition, 0x100000000
    // (one more than 32 bits hold), and a negative word.
    for (const char *world : {R"({"mtd": [{"name": "Boot Status", "size": 4, "erasesize": 4, "words": [1, 2]}]})",
             R"({"mtd": [{"name": "Boot Status", "size": 8, "erasesize": 8, "words": ["0x100000000"]}]})",
             R"({"mtd": [{"name": "Boot Status", "size": 8, "erasesize": 8, "words": [-1]}]})"}) {
        const auto bad = RunShellInUnit("true", {.world = world});
        EXPECT_EQ(bad.status, 125) << world;
        EXPECT_NE(bad.err.find("mtd"), std::string::npos) << bad.err;
    }
}

TEST(SimUnit, TwoUnitsRunSideBySide)
{
    HostDir share;
    // Each unit leaves a mark in its own /tmp and in the shared folder, then waits for the other's: both are
    // alive at once, neither sees the other's files, and each has the unit's addresses to itself.
    const auto unitScript = [](const std::string &me, const std::string &other) {
        // Each unit waits at most 200 × 0.05 s = 10 s for the other's mark and exits 3 without it;
        // its own /tmp/mark is printed first, so the first output line names the unit.
        return "echo " + me + " > /tmp/mark; touch /run/sim/share/" + me +
               "; for i in $(seq 200); do [ -e /run/sim/share/" + other + " ] && break; sleep 0.05; done; "
               "[ -e /run/sim/share/" + other + " ] || { echo never saw " + other + "; exit 3; }; "
               "cat /tmp/mark; ip -br -4 addr show eth0";
    };
    const UnitOptions shared{.shareDir = share.path()};
    // std::launch::async runs both units at once; deferred launches would run them one after the
    // other, and each would then miss the other's mark.
    auto a = std::async(std::launch::async, [&] { return RunShellInUnit(unitScript("a", "b"), shared); });
    auto b = std::async(std::launch::async, [&] { return RunShellInUnit(unitScript("b", "a"), shared); });
    const auto ra = a.get(), rb = b.get();
    // Only the first result is checked for a missing unit, since both runs need the same unit
    // setup.
    KG_SKIP_WITHOUT_UNIT(ra);
    for (const auto &[me, res] : {std::pair{"a", ra}, std::pair{"b", rb}}) {
        SCOPED_TRACE(me);
        // A failed unit is reported and skipped, so the other unit's output is still checked.
        if (res.status != 0) {
            ADD_FAILURE() << "status " << res.status << ": " << res.out << res.err;
            continue;
        }
        EXPECT_EQ(Lines(res.out).front(), me);
        EXPECT_NE(res.out.find("192.168.0.1/16"), std::string::npos) << res.out;
    }
}

TEST(SimUnit, StartedUnitsRunSideBySideUntilStopped)
{
    const std::string pid = std::to_string(::getpid());
    const std::string one = "e2e-one-" + pid, two = "e2e-two-" + pid;
    const auto started = RunSimUnit({"start", "--name", one, "--build", kg::test::BuildDir(), "--https-port", "0"});
    KG_SKIP_WITHOUT_UNIT(started);
    ASSERT_EQ(started.status, 0) << started.err;
    // The world comes from /dev/stdin, fed with the JSON passed as RunSimUnit's second argument.
    const auto second = RunSimUnit({"start", "--name", two, "--build", kg::test::BuildDir(), "--https-port", "0",
                                    "--world", "/dev/stdin"},
                                   R"({"identity": {"sn": "QG3310K000222"}})");
    EXPECT_EQ(second.status, 0) << second.err;

    EXPECT_EQ(RunSimUnit({"exec", "--name", one, "--", "sh", "-c", "echo one > /tmp/whose"}).status, 0);
    const auto readOne = RunSimUnit({"exec", "--name", one, "--", "cat", "/tmp/whose", "/etc/sn"});
    // cat prints /etc/sn even though /tmp/whose is missing, so this run fails yet its output holds
    // the second unit's serial alone.
    const auto readTwo = RunSimUnit({"exec", "--name", two, "--", "cat", "/tmp/whose", "/etc/sn"});
    const auto pwd = RunSimUnit({"exec", "--name", two, "--", "pwd"});
    const auto status = RunSimUnit({"status"});

    // Both units are stopped before any result is judged; an exec in a stopped unit must then
    // fail.
    EXPECT_EQ(RunSimUnit({"stop", "--name", one}).status, 0);
    EXPECT_EQ(RunSimUnit({"stop", "--name", two}).status, 0);
    EXPECT_NE(RunSimUnit({"exec", "--name", one, "--", "true"}).status, 0) << "a stopped unit is gone";

    EXPECT_EQ(readOne.status, 0) << readOne.err;
    // No newline after the serial: /etc/sn ends without one.
    EXPECT_EQ(readOne.out, "one\n" + DefaultWorld()["identity"]["sn"].get<std::string>());
    EXPECT_NE(readTwo.status, 0) << "the second unit has its own /tmp";
    EXPECT_EQ(readTwo.out, "QG3310K000222") << "and its own world";
    EXPECT_EQ(pwd.out, "/home/admin/apps\n");
    EXPECT_NE(status.out.find(one + ": running"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(two + ": running"), std::string::npos) << status.out;
}

TEST(SimUnit, ProcessesEndWithTheRun)
{
    // Ends normally while a background process still runs.
    const std::vector<std::string> lingering = {"sleep", "987651"};
    // The background sleep keeps running after the script ends; the run must still finish, and
    // that sleep must leave the host within 5 s.
    const auto res = RunShellInUnit("sleep 987651 & echo started");
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(5), [&] { return CountHostProcesses(lingering) == 0; }));

    // sim/unit run itself is killed while its command runs.
    std::vector<std::string> args = {kg::test::SimUnitPath(), "run", "--build", kg::test::BuildDir(), "--",
                                     "sh", "-c", "sleep 987652 & sleep 987653"};
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t run = -1;
    // Spawned directly rather than through RunSimUnit, so the test holds the pid it must kill.
    ASSERT_EQ(::posix_spawn(&run, cargv[0], nullptr, nullptr, cargv.data(), environ), 0);
    const std::vector<std::string> inner = {"sleep", "987653"}, background = {"sleep", "987652"};
    // seen is asserted only after the kill and waitpid, so the spawned run is killed and reaped
    // even when its command never appeared.
    const bool seen = kg::test::WaitFor(std::chrono::seconds(10), [&] { return CountHostProcesses(inner) == 1; });
    ::kill(run, SIGKILL);
    int status = 0;
    ::waitpid(run, &status, 0);
    ASSERT_TRUE(seen) << "the unit's command never started";
    // Both the foreground and the background sleep must be gone within 5 s of the kill.
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(5),
                                  [&] { return CountHostProcesses(inner) + CountHostProcesses(background) == 0; }))
        << "the unit's processes outlived its run";
}

TEST(SimUnit, ExitStatusPassesThrough)
{
    // Death by a signal is reported as a shell reports it, 128 plus the signal (143 for SIGTERM on
    // Linux); an unknown program gives 127.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"no-such-program-in-the-unit"}, 127},
    };
    for (const auto &[argv, expected] : cases) {
        SCOPED_TRACE(argv.back());
        const auto res = RunInUnit(argv);
        // The skip check sits inside the loop, so a missing unit ends the whole test at the first
        // case.
        KG_SKIP_WITHOUT_UNIT(res);
        EXPECT_EQ(res.status, expected) << res.err;
    }
}

} // namespace

TEST(SimUnit, StartedUnitsRestServiceIsForwardedToTheHostLoopback)
{
    const std::string name = "e2e-fwd-" + std::to_string(::getpid());
    // The port depends on the pid and stays in 20000–39999: pid 123456 gives 20000 + 3456 = 23456.
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    const auto started = RunSimUnit({"start", "--name", name, "--build", kg::test::BuildDir(), "--https-port", port});
    KG_SKIP_WITHOUT_UNIT(started);
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_NE(started.out.find("https://127.0.0.1:" + port + "/api/1.0"), std::string::npos) << started.out;

    // The unit's unique default password is "Kg7" and the serial number; curl runs on the host.
    const std::string password = "Kg7" + DefaultWorld()["identity"]["sn"].get<std::string>().substr(0, 13);
    std::string code;
    // Up to 100 tries 100 ms apart, about 10 s, while the REST service starts; code keeps the last
    // answer, which is curl's "000" when nothing answered.
    for (int i = 0; i < 100 && code != "200"; ++i) {
        const auto res = kg::ProgRun({"/usr/bin/curl", "-s", "-k", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                      "admin:" + password, "https://127.0.0.1:" + port + "/api/1.0"},
                                     {}, true);
        code = res.out;
        if (code != "200")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The unit is stopped before the code is judged.
    EXPECT_EQ(RunSimUnit({"stop", "--name", name}).status, 0);
    EXPECT_EQ(code, "200");
}
