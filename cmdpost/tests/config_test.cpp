// The commands that act on the configuration as a whole and on the unit's diagnostic material: the configuration
// dump (its list, the replay, skipping the event log, and a configuration file made from a dump's replies), the
// diagnostics archive, the core-dump report and deletion, and raw SQL on the parameter database.
#include "capture.h"
#include "cfgvault.h"
#include "cmdpostrun.h"
#include "engine/cli.h"
#include "golden.h"
#include "journalkit.h"
#include "progutil.h"
#include "simunit.h"
#include "unitsession.h"
#include "vexoevents.h"

#include "waitfor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

int CLIDumpConfig(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

namespace {

using cmdpost::testing::RunDirect;
using kg::test::ReadFile;

const std::string kSeparator = "====================================\r\n";
const std::string kPrompt = "\r\nReady.\r\n";
const std::string kCoreDir = "/var/lib/systemd/coredump";
const std::string kFixtures = std::string(KG_SIM_WORLD_DIR) + "/coredump";

bool Exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The model's dump list, one line each with its "\r\n".
std::vector<std::string> DumpList()
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(std::string(KG_GOLDEN_DIR) + "/dump_list.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// A dump cut at its separators (each a whole line of its own): what came before the first, then one piece per
// announced line.
std::vector<std::string> Pieces(const std::string &dump)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    size_t search = 0;
    for (;;) {
        size_t at = dump.find(kSeparator, search);
        while (at != std::string::npos && at > 0 && dump[at - 1] != '\n')
            at = dump.find(kSeparator, at + 1);
        pieces.push_back(dump.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return pieces;
        from = search = at + kSeparator.size();
    }
}

void InstallCoreFixtures()
{
    for (const char *name : {"core1765000000_cmdpost.elf.info", "core1765000000_cmdpost.elf",
                             "core1765100000_bindery.elf.info"})
        kg::test::WriteFile(kCoreDir + "/" + name, ReadFile(kFixtures + "/" + name));
}

std::vector<std::string> CoreDirEntries()
{
    std::vector<std::string> names;
    std::istringstream in(kg::ProgRun({"ls", "-A", kCoreDir}, {}, true).out);
    for (std::string name; std::getline(in, name);)
        names.push_back(name);
    return names;
}

// A unit with its services running (the dump's storage lines ask the mapping daemon).
class Booted : public ::testing::Test {
protected:
    void SetUp() override
    {
        const kg::test::UnitResult boot = kg::test::BootThisUnit();
        ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
    }
};

using Idle = cmdpost::testing::InProgramsFolder;

TEST_F(Idle, DumpListPrintsTheLinesWithoutRunningThem)
{
    kg::test::ClearCalls();
    const auto run = RunDirect({"DumpConfiguration;list"});
    EXPECT_EQ(run.status, 0);
    KG_EXPECT_GOLDEN(run.out, "dump_list.txt");
    EXPECT_TRUE(kg::test::ReadCalls().empty()) << "no line of the list ran";
}

TEST_F(Idle, DumpRefusesOtherWords)
{
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nDumpConfiguration \r\n\r\n";
    for (const char *command : {"DumpConfiguration;everything", "DumpConfiguration;list;SkipEvtLog",
                                "DumpConfiguration;SkipEvtLog;SkipEvtLog"}) {
        kg::test::ClearCalls();
        const auto run = RunDirect({command});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, usage) << command;
        EXPECT_TRUE(kg::test::ReadCalls().empty()) << command;
    }
}

// Every line of the list is announced in order and run as if typed (its reply ends with the prompt); skipping
// announces the event-log line and runs everything else.
TEST_F(Booted, DumpRunsEveryLineAndSkipsTheEventLogOnRequest)
{
    void *pLog = LogMgrRegister();
    ASSERT_NE(pLog, nullptr);
    LogAsciiEvent(pLog, 0, 0xFEFF, "%s", "dump marker event");
    LogMgrRelease(pLog);
    const std::vector<std::string> list = DumpList();
    ASSERT_EQ(list.size(), 58u);
    for (const bool bSkip : {false, true}) {
        SCOPED_TRACE(bSkip ? "SkipEvtLog" : "full");
        const auto run = RunDirect({bSkip ? "DumpConfiguration;SkipEvtLog" : "DumpConfiguration"});
        EXPECT_EQ(run.status, 0);
        const std::vector<std::string> pieces = Pieces(run.out);
        ASSERT_EQ(pieces.size(), list.size() + 1) << run.out;
        EXPECT_EQ(pieces[0], "");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string &piece = pieces[i + 1];
            ASSERT_EQ(piece.substr(0, list[i].size()), list[i]) << i;
            const bool bEventLog = list[i] == "DumpEventLog 2048\r\n";
            if (bSkip && bEventLog) {
                EXPECT_EQ(piece, list[i]) << "announced, not run";
                continue;
            }
            EXPECT_GE(piece.size(), list[i].size() + kPrompt.size()) << list[i];
            EXPECT_TRUE(piece.ends_with(kPrompt)) << list[i] << piece;
            if (bEventLog) {
                EXPECT_NE(piece.find("dump marker event"), std::string::npos) << piece;
            }
        }
        EXPECT_NE(pieces[3].find(" up "), std::string::npos) << "Uptime ran: " << pieces[3];
        EXPECT_NE(pieces[58].find("SourceRouting"), std::string::npos) << pieces[58];
    }
}

int SentinelGetLine(pTTYControl, char *, int)
{
    return 0;
}

// An in-band session skips as "SkipEvtLog" does; the session's line reader is its own again afterwards.
TEST_F(Booted, InBandDumpSkipsTheEventLogAndRestoresTheLineReader)
{
    CLIHwInit();
    CLIInitMemory();
    CLIDATA s = cmdpost::testing::MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_INBAND,
                                              CLI_FLAG_NONINTERACTIVE | CLI_FLAG_AUTO_YES);
    s.GetLine = SentinelGetLine;
    char word[] = "DumpConfiguration";
    char *argv[] = {word, nullptr};
    EXPECT_EQ(CLIDumpConfig(1, argv, nullptr, &s), 0);
    EXPECT_EQ(s.GetLine, &SentinelGetLine);
    CLICleanup(&s);
    const std::string out = cmdpost::testing::Captured();
    EXPECT_NE(out.find(kSeparator + "DumpEventLog 2048\r\n" + kSeparator + "CoreDumpInfo\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(kSeparator + "get SourceRouting\r\n"), std::string::npos) << out;
}

// The settings part of a dump: for each of these settings, its reply lines ("Name = value", or one "  PORT  value"
// row per port under a table head).
const std::vector<std::string> kSettings = {"SpeedWrite", "SendEOMDeferredError", "Timesync", "ControllerName",
                                            "EthMTU", "EthCongestionAlgorithm"};

std::map<std::string, std::string> SettingReplies(const std::string &dump)
{
    std::map<std::string, std::string> replies;
    for (const std::string &piece : Pieces(dump)) {
        for (const std::string &name : kSettings) {
            const std::string get = "get " + name;
            if (piece.rfind(get + "\r\n", 0) == 0 || piece.rfind(get + " all\r\n", 0) == 0)
                replies[name] = piece.substr(piece.find('\n') + 1);
        }
    }
    return replies;
}

// The set lines that give a setting back the value a dump shows for it.
std::string SetLines(const std::map<std::string, std::string> &replies)
{
    std::string lines;
    for (const auto &[name, reply] : replies) {
        std::istringstream in(reply);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string head = name + " = ";
            if (line.rfind(head, 0) == 0) {
                lines += "set " + name + " " + line.substr(head.size()) + "\n";
            } else if (line.rfind("  ", 0) == 0) {
                std::istringstream words(line);
                std::string port, value;
                words >> port >> value;
                if (port != "MP1") // the management port's frame size is fixed: only the data ports take a set
                    lines += "set " + name + " " + port + " " + value + "\n";
            }
        }
    }
    return lines;
}

// Settings changed, dumped, the parameters restored to their defaults; the dump's replies of the settings, written
// back as the set lines of a configuration file and run, give the first dump's replies again.
TEST_F(Booted, ConfigurationFileFromADumpReproducesTheSettings)
{
    for (const char *change : {"set;SpeedWrite;disabled", "set;SendEOMDeferredError;enabled", "set;Timesync;disabled",
                               "set;ControllerName;lab7", "set;EthMTU;DP1;1500",
                               "set;EthCongestionAlgorithm;reno"}) {
        const auto run = RunDirect({change});
        ASSERT_EQ(run.status, 0) << change << ": " << run.out;
    }
    const std::map<std::string, std::string> changed = SettingReplies(RunDirect({"DumpConfiguration"}).out);
    ASSERT_EQ(changed.size(), kSettings.size());
    EXPECT_NE(changed.at("ControllerName").find("lab7"), std::string::npos) << changed.at("ControllerName");

    sqlite3 *pDb = NVRDBInitialize();
    ASSERT_NE(pDb, nullptr);
    ASSERT_EQ(NVRDBRestoreDefaults(pDb), SUCCESS);
    NVRDBClose(pDb);
    const std::map<std::string, std::string> restored = SettingReplies(RunDirect({"DumpConfiguration"}).out);
    for (const std::string &name : kSettings)
        EXPECT_NE(restored.at(name), changed.at(name)) << name << " was not changed back by the restore";

    const std::string file = "[Restore]\n" + SetLines(changed);
    kg::test::WriteFile("/tmp/restore.in", file);
    const kg::ProgResult run = kg::ProgRun(
        {cmdpost::testing::kCmdpost, "-c", "/home/admin/apps", "-i", "/tmp/restore.in", "-o", "/tmp/restore.out"});
    EXPECT_EQ(run.iStatus, 1) << "the whole file ran: " << file << ReadFile("/tmp/restore.out");
    EXPECT_EQ(ReadFile("/tmp/restore.out").find("ERROR"), std::string::npos) << ReadFile("/tmp/restore.out");
    EXPECT_EQ(SettingReplies(RunDirect({"DumpConfiguration"}).out), changed) << file;
}

// Two information files: one complete with its core present, one without a size whose core is missing; each file's
// fields are its own. An empty folder has only the no-core-dumps line.
TEST_F(Idle, CoreDumpInfoReportsEachFileOnItsOwn)
{
    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    auto run = RunDirect({"CoreDumpInfo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\r\nNo core dumps found.\r\n");

    InstallCoreFixtures();
    run = RunDirect({"CoreDumpInfo"});
    EXPECT_EQ(run.status, 0);
    KG_EXPECT_GOLDEN(run.out, "coredump_two.txt");
}

TEST_F(Idle, CoreDumpInfoMarksFieldsItCannotRead)
{
    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    kg::test::WriteFile(kCoreDir + "/broken.info",
                        "argv[1]=\nargv[2]=yesterday\nTotal bytes in core dump: many\n");
    const auto run = RunDirect({"CoreDumpInfo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "App Name:  ERROR\r\nDate/Time: ERROR\r\nSize:      ERROR\r\nCore File: ERROR\r\n\r\n");
    const std::string log = ReadFile("/var/log/sysrec/cmdpost.log");
    for (const char *what : {"the app name", "the core date/time", "the core size"})
        EXPECT_NE(log.find(std::string("Something went wrong in reading ") + what), std::string::npos) << what;
}

TEST_F(Idle, CoreDumpDeleteEmptiesTheFolder)
{
    InstallCoreFixtures();
    kg::test::ClearCalls();
    const auto run = RunDirect({"CoreDumpDelete"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(kg::test::CallArgvs("deletecores.sh"),
              (std::vector<std::vector<std::string>>{{"coredump/deletecores.sh", "all"}}));
    EXPECT_TRUE(CoreDirEntries().empty());
    EXPECT_EQ(RunDirect({"CoreDumpInfo"}).out, "\r\nNo core dumps found.\r\n");
}

// The archive holds the database, the journal, the ports' ethtool reports, a full configuration dump, the event
// log, the mapping databases, the debug logs and the core dumps; the work files and the core dumps are gone afterwards.
TEST_F(Booted, DiagPacksTheArchiveAndDeletesTheCores)
{
    InstallCoreFixtures();
    // Every file of the archive's table exists: the login database may not have been made yet on this unit, and the
    // event log holds an event written before the run.
    if (!Exists("/home/admin/apps/vexologin.sqlite"))
        kg::test::WriteFile("/home/admin/apps/vexologin.sqlite", "");
    ASSERT_EQ(LogAsciiEvent(nullptr, 0, 0xFEFF, "%s", "diag marker event"), 0);
    // A debug log's copy, moved into the archive when the log was full, goes with the logs.
    ASSERT_TRUE(mkdir("/var/log/sysrec/archive", 0755) == 0 || errno == EEXIST);
    kg::test::WriteFile("/var/log/sysrec/archive/cfgvault.log.1", "a full log\r\n");
    const auto run = RunDirect({"Diag"});
    EXPECT_EQ(run.status, 0);
    KG_EXPECT_GOLDEN(run.out, "diag.txt");

    const std::string archive = "/home/sftp/sftp/diag.tgz";
    ASSERT_TRUE(Exists(archive));
    const kg::ProgResult list = kg::ProgRun({"tar", "tzf", archive}, {}, true);
    ASSERT_TRUE(list.Ok());
    std::vector<std::string> members;
    std::istringstream in(list.out);
    for (std::string m; std::getline(in, m);)
        members.push_back(m);
    for (const char *want :
         {"/home/admin/apps/vexonvrdb.sqlite", "/home/admin/apps/journalctl.log",
          "/home/admin/diagnostics/ethtool_mp1.txt", "/home/admin/diagnostics/ethtool_dp1.txt",
          "/home/admin/diagnostics/ethtool_dp2.txt", "/home/admin/diagnostics/dumpcfg.txt",
          "/home/admin/apps/vexoevlogdb.sqlite", "/home/admin/apps/vexologin.sqlite",
          "/home/admin/apps/vexomap.sqlite", "/var/log/sysrec/", "/var/log/sysrec/cmdpost.log",
          "/var/log/sysrec/archive/", "/var/log/sysrec/archive/cfgvault.log.1",
          "/var/lib/systemd/coredump/", "/var/lib/systemd/coredump/core1765000000_cmdpost.elf",
          "/var/lib/systemd/coredump/core1765000000_cmdpost.elf.info",
          "/var/lib/systemd/coredump/core1765100000_bindery.elf.info"}) {
        EXPECT_NE(std::find(members.begin(), members.end(), want), members.end()) << want << "\n" << list.out;
    }
    const std::string dump =
        kg::ProgRun({"tar", "xzOf", archive, "/home/admin/diagnostics/dumpcfg.txt"}, {}, true).out;
    EXPECT_NE(dump.find(kSeparator + "info\r\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(kSeparator + "get SourceRouting\r\n"), std::string::npos) << dump;
    const std::string ethtool =
        kg::ProgRun({"tar", "xzOf", archive, "/home/admin/diagnostics/ethtool_dp1.txt"}, {}, true).out;
    EXPECT_NE(ethtool.find("eth1"), std::string::npos) << ethtool;
    // The event log, with the event written before the run.
    const std::string events =
        kg::ProgRun({"tar", "xzOf", archive, "/home/admin/apps/vexoevlogdb.sqlite"}, {}, true).out;
    EXPECT_NE(events.find(" 0 0xFEFF diag marker event"), std::string::npos) << events;

    // A member the unit holds keeps its mode and owner in the archive.
    struct stat st {};
    ASSERT_EQ(stat("/home/admin/apps/vexologin.sqlite", &st), 0);
    const std::string listed =
        kg::ProgRun({"tar", "--numeric-owner", "-tvzf", archive, "/home/admin/apps/vexologin.sqlite"}, {}, true).out;
    const std::string owner = std::to_string(st.st_uid) + "/" + std::to_string(st.st_gid);
    EXPECT_NE(listed.find(" " + owner + " "), std::string::npos) << listed << owner;
    EXPECT_EQ(kg::ProgRun({"stat", "-c", "%A", "/home/admin/apps/vexologin.sqlite"}, {}, true).out.substr(0, 10),
              listed.substr(0, 10)) << listed;

    EXPECT_TRUE(CoreDirEntries().empty());
    for (const char *gone : {"/home/sftp/sftp/diag.tar", "/home/sftp/sftp/diag.tar.gz", "/home/admin/apps/journalctl.log",
                             "/home/admin/diagnostics/ethtool_mp1.txt", "/home/admin/diagnostics/dumpcfg.txt"})
        EXPECT_FALSE(Exists(gone)) << gone;
    // The dump's input stays where the run leaves it; the run's private folder is gone.
    EXPECT_EQ(ReadFile("/home/admin/apps/dumpcfg.in"), "[DumpCfg]\ndumpconfiguration\n");
    EXPECT_TRUE(std::filesystem::is_empty("/home/.kgwork"));
}

// The members of a tar archive, and one member's bytes.
std::vector<std::string> ArchiveMembers(const std::string &archive)
{
    std::vector<std::string> members;
    std::istringstream in(kg::ProgRun({"tar", "tzf", archive}, {}, true).out);
    for (std::string m; std::getline(in, m);)
        members.push_back(m);
    return members;
}

std::string ArchiveMember(const std::string &archive, const std::string &member)
{
    return kg::ProgRun({"tar", "xzOf", archive, member}, {}, true).out;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The arguments of a process of this unit.
std::vector<std::string> ArgsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    return args;
}

// The process of this unit whose arguments include these two, one after the other; 0 when there is none.
pid_t ProcessWithArgs(const std::string &first, const std::string &second)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::vector<std::string> args = ArgsOf(static_cast<pid_t>(std::stol(name)));
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == first && args[i + 1] == second)
                return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// The names in a folder (none when it is missing).
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A run stopped part-way leaves its work files in its private folder: the ports' reports, a dump cut short. Whether
// it was stopped as the REST service's time limit stops it (its whole process group killed, as a power loss would end
// everything) or killed alone (what it started runs on), the next run's archive holds only what that run wrote: one
// report of each port, one whole dump; and the folder the stopped run left is gone after it.
TEST_F(Booted, ARunStoppedPartWayLeavesNothingInTheNextArchive)
{
    const std::string archive = "/home/sftp/sftp/diag.tgz";
    const std::string privateRoot = "/home/.kgwork";
    const size_t dumpLines = DumpList().size();
    const struct {
        const char *how;
        bool bGroup; // the whole process group killed, else cmdpost alone
    } cases[] = {{"its process group killed", true}, {"cmdpost alone killed", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // A Diag in a process group of its own, held in the middle of its dump: its ports' reports are written, the
        // dump has begun.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {cmdpost::testing::kCmdpost, "-n", "Diag", nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(rc, 0);
        // The dump's run works in the private folder: its output file names it.
        pid_t dump = 0;
        std::string dumpOut;
        ASSERT_TRUE(kg::test::WaitFor(std::chrono::seconds(60), [&] {
            dump = ProcessWithArgs("-c", "/home/admin/apps");
            const std::vector<std::string> args = dump != 0 ? ArgsOf(dump) : std::vector<std::string>();
            const auto o = std::find(args.begin(), args.end(), "-o");
            dumpOut = o != args.end() && o + 1 != args.end() ? *(o + 1) : "";
            return !dumpOut.empty() && std::filesystem::exists(dumpOut) && std::filesystem::file_size(dumpOut) > 0;
        }));
        const std::string suffix = "/home/admin/diagnostics/dumpcfg.txt";
        ASSERT_TRUE(dumpOut.ends_with(suffix)) << dumpOut;
        const std::string left = dumpOut.substr(0, dumpOut.size() - suffix.size());
        ASSERT_EQ(left.rfind(privateRoot + "/diag.", 0), 0u) << left;
        const std::string work = left + "/home/admin/diagnostics";
        ASSERT_EQ(kill(dump, SIGSTOP), 0);
        ASSERT_EQ(kill(c.bGroup ? -pid : pid, SIGKILL), 0);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        if (!c.bGroup) {
            ASSERT_EQ(kill(dump, SIGCONT), 0); // it runs on, into the dump it began
        }
        const std::string leftDump = ReadFile(work + "/dumpcfg.txt");
        EXPECT_LT(Pieces(leftDump).size(), dumpLines + 1) << "a dump cut short";
        for (const char *port : {"mp1", "dp1", "dp2"})
            ASSERT_TRUE(Exists(work + "/ethtool_" + port + ".txt")) << port;
        ASSERT_EQ(Count(ReadFile(work + "/ethtool_mp1.txt"), "Settings for eth0"), 1u);

        const auto run = RunDirect({"Diag"});
        EXPECT_EQ(run.status, 0);
        KG_EXPECT_GOLDEN(run.out, "diag.txt");
        const std::vector<std::string> members = ArchiveMembers(archive);
        for (const char *want : {"/home/admin/diagnostics/ethtool_mp1.txt", "/home/admin/diagnostics/ethtool_dp1.txt",
                                 "/home/admin/diagnostics/ethtool_dp2.txt", "/home/admin/diagnostics/dumpcfg.txt"})
            EXPECT_EQ(std::count(members.begin(), members.end(), want), 1) << want;
        const struct {
            const char *port, *ifname;
        } ports[] = {{"mp1", "eth0"}, {"dp1", "eth1"}, {"dp2", "eth2"}};
        for (const auto &p : ports) {
            const std::string report =
                ArchiveMember(archive, std::string("/home/admin/diagnostics/ethtool_") + p.port + ".txt");
            EXPECT_EQ(Count(report, std::string("Settings for ") + p.ifname + ":"), 1u) << report;
            EXPECT_EQ(Count(report, "NIC statistics:"), 1u) << report;
        }
        const std::string dumped = ArchiveMember(archive, "/home/admin/diagnostics/dumpcfg.txt");
        EXPECT_EQ(Pieces(dumped).size(), dumpLines + 1) << dumped;
        EXPECT_EQ(Count(dumped, kSeparator + "info\r\n"), 1u) << dumped;
        // The work files are gone again: the private folders (the one left and the run's own), and none is in the
        // administrator's work folder.
        EXPECT_TRUE(Names(privateRoot).empty());
        EXPECT_TRUE(Names("/home/admin/diagnostics").empty());
        if (!c.bGroup)
            kill(dump, SIGKILL); // what it began writing has gone with the folder
    }
}

// A console or SSH session: the statement runs as given; whatever the database refuses comes back as its error line,
// never as a failure of the command.
class QueryDBSession : public cmdpost::testing::UnitSessionTest {};

TEST_F(QueryDBSession, RunsTheStatementAndReportsWhatFails)
{
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nQueryDB /'Database SQL'/\r\n\r\n";
    const struct {
        const char *command;
        std::string out;
    } cases[] = {
        {"QueryDB \"SELECT key, classifier FROM nvrdb WHERE key = 'speedwrite'\"",
         "SELECT key, classifier FROM nvrdb WHERE key = 'speedwrite' \r\n\r\nspeedwrite NOQUALIFIER \r\n"},
        {"QueryDB \"SELEC key FROM nvrdb\"",
         "SELEC key FROM nvrdb \r\n\r\nError executing SELEC key FROM nvrdb Error Code = 1\r\n"},
        {"QueryDB \"SELECT * FROM missing\"",
         "SELECT * FROM missing \r\n\r\nError executing SELECT * FROM missing Error Code = 1\r\n"},
        // Refused while the rows are read: the rows before it, then the error line.
        {"QueryDB \"SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)\"",
         "SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1) \r\n\r\n1 \r\nError executing SELECT 1 UNION ALL "
         "SELECT abs(-9223372036854775807 - 1) Error Code = 1\r\n"},
        // Conversions in the statement or its rows are text, not formats.
        {"QueryDB \"SELECT '%s%n%d'\"", "SELECT '%s%n%d' \r\n\r\n%s%n%d \r\n"},
        {"QueryDB \"\"", " \r\n\r\nError executing  Error Code = 0\r\n"},
        {"QueryDB", usage},
        {"QueryDB SELECT 1", usage},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.command), 0) << c.command;
        EXPECT_EQ(cmdpost::testing::Captured(), c.out) << c.command;
    }
    // A session changes what it is asked to change.
    EXPECT_EQ(Line("QueryDB \"UPDATE nvrdb SET paramvalue = 'west' WHERE key = 'controllername'\""), 0);
    EXPECT_EQ(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite", "SELECT paramvalue FROM nvrdb WHERE key = 'controllername'"},
                          {}, true).out,
              "west\n");
}

// The stored commands a statement could rewrite run as root (the temperature read, the parameters' get and set
// scripts at every boot), and ATTACH or VACUUM INTO write files anywhere: a direct run (the REST service's way in) is
// refused every statement, as the engineering test command is, and changes nothing.
TEST_F(Idle, QueryDBIsRefusedInDirectRuns)
{
    ASSERT_TRUE(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite",
                             "CREATE TABLE IF NOT EXISTS 'tempdb' ('tempname' TEXT,'readcmd' TEXT,'divisor' INTEGER,"
                             "'warntemp' INTEGER,'crittemp' INTEGER,'currstat' TEXT);"
                             "INSERT INTO tempdb VALUES ('Controller', 'echo 45500', 1000, 75000, 85000, 'Normal');"})
                    .Ok());
    const std::string before = kg::ProgRun({"sqlite3", "vexonvrdb.sqlite", ".dump"}, {}, true).out;
    ASSERT_NE(before.find("echo 45500"), std::string::npos) << before;
    for (const char *command :
         {"QueryDB;\"UPDATE tempdb SET readcmd = 'touch /tmp/pwned'\"", "QueryDB;\"DELETE FROM nvrdb\"",
          "QueryDB;\"ATTACH DATABASE '/tmp/pwned.db' AS x\"", "QueryDB;\"VACUUM INTO '/tmp/pwned.db'\"",
          "QueryDB;\"SELECT key FROM nvrdb\"", "querydb;\"DELETE FROM tempdb\"", "\"QueryDB\" \"DELETE FROM nvrdb\""}) {
        const auto run = RunDirect({command});
        EXPECT_EQ(run.out, "ERROR Unsupported In-Band Command\r\n") << command;
        EXPECT_EQ(run.status, 255) << command;
        const auto test = RunDirect({"TEST;linuxcmd;touch /tmp/pwned"});
        EXPECT_EQ(run.out, test.out);
        EXPECT_EQ(run.status, test.status);
    }
    // A refused statement ends the run there: the statements after it do not run either.
    const auto second = RunDirect({"get;sn", "QueryDB;\"DELETE FROM nvrdb\"", "QueryDB;\"DELETE FROM tempdb\""});
    EXPECT_EQ(second.status, 254);
    EXPECT_EQ(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite", ".dump"}, {}, true).out, before);
    EXPECT_FALSE(Exists("/tmp/pwned"));
    EXPECT_FALSE(Exists("/tmp/pwned.db"));
}

} // namespace
