// Diag: packs the unit's logs, databases, a configuration dump and the core dumps into /home/sftp/sftp/diag.tgz for
// the SFTP account to fetch, one run at a time (the diagnostics' turn, shared with the REST service's report).
//
// The folders the run works in are other accounts' (the administrator's /home/admin/apps and
// /home/admin/diagnostics, the SFTP account's /home/sftp/sftp), who can swap any name in them for a link at any
// moment. So the run works in a private folder of its own (fileat.h), which holds its own copy of those three
// folders: <private>/home/admin/apps and so on. Every line of the run's lists is done there: the outside programs
// (journalctl, ethtool, the dump's cmdpost, tar, gzip) write only there, the unit's databases are taken in through
// their folder's descriptor (StageAt), and the archive's members are read from there under the names the unit gives
// them. In the unit's own folders the run only makes the work folder, removes names, leaves the dump's input and, at
// the end, moves the archive into place, each through a descriptor of the folder.
#include "commands/records.h"
#include "diagturn.h"
#include "engine/cli.h"
#include "fileat.h"
#include "progutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kHomeAdmin = "/home/admin";
constexpr const char *kApps = "/home/admin/apps";
constexpr const char *kDiagWorkDir = "/home/admin/diagnostics";
constexpr const char *kSftpDir = "/home/sftp/sftp";
constexpr const char *kCmdpost = "/home/admin/apps/cmdpost.elf";
constexpr const char *kDiagTar = "/home/sftp/sftp/diag.tar";
constexpr const char *kAppendLine = "tar -h --absolute-names --append --file=/home/sftp/sftp/diag.tar %s";
constexpr std::string_view kWorkFolders[] = {kApps, kDiagWorkDir, kSftpDir};

// One run's private folder and its copy of the unit's three folders.
struct DiagRun {
    kg::PrivateFolder work;
    kg::UniqueFd apps, diag, sftp;
    std::string out; // what the step just run printed, logged with its response tag

    // Where a path of the unit's three folders is in this run.
    std::string At(std::string_view unitPath) const { return work.path() + std::string(unitPath); }
    int FolderOf(std::string_view unitFolder) const
    {
        return unitFolder == kApps ? apps.get() : unitFolder == kDiagWorkDir ? diag.get() : sftp.get();
    }
};

DiagRun StartRun()
{
    DiagRun run;
    run.work = kg::PrivateFolder::Make(kg::kPrivateRoot, "diag.");
    if (!run.work) {
        cmdpostdebug1("Diag: no private folder in %s: %s\r\n", kg::kPrivateRoot, strerror(errno));
        return run;
    }
    kg::UniqueFd *folders[] = {&run.apps, &run.diag, &run.sftp};
    for (size_t i = 0; i < std::size(kWorkFolders); ++i)
        *folders[i] = kg::MakeFolder(run.At(kWorkFolders[i]), 0755);
    return run;
}

// Removes a name from one of the unit's folders (rm -f): the name alone, through the folder's descriptor.
void RemoveFromUnit(const char *pcFolder, const char *pcName)
{
    const kg::UniqueFd dir = kg::OpenFolder(pcFolder);
    if (dir && unlinkat(dir.get(), pcName, 0) != 0 && errno != ENOENT && errno != EISDIR)
        cmdpostdebug1("Diag: unable to remove %s/%s: %s\r\n", pcFolder, pcName, strerror(errno));
}

// A work file's rm -f: the run's own (its space is free again for what follows, on a full /home too) and whatever has
// the name in the unit's folder.
void RemoveWorkFile(const DiagRun &run, const char *pcFolder, const char *pcName)
{
    RemoveFromUnit(pcFolder, pcName);
    const int dir = run.FolderOf(pcFolder);
    if (dir >= 0)
        unlinkat(dir, pcName, 0);
}

// A file of the run's copy of a folder (its own: no other account can change it), for writing from its beginning
// (>) or at its end (>>).
kg::UniqueFd OpenRunFile(const DiagRun &run, std::string_view unitFolder, const char *pcName, bool bAppend)
{
    const int dir = run.FolderOf(unitFolder);
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (bAppend ? O_APPEND : O_TRUNC);
    return kg::UniqueFd(dir < 0 ? -1 : openat(dir, pcName, flags, 0644));
}

// A program's standard output (and error, with bErrToo) into a file of the run's copy of a folder.
void RunInto(const DiagRun &run, const std::vector<std::string> &argv, std::string_view unitFolder, const char *pcName,
             bool bAppend, bool bErrToo)
{
    if (const kg::UniqueFd fd = OpenRunFile(run, unitFolder, pcName, bAppend))
        kg::ProgRunInto(argv, fd.get(), bErrToo);
}

// Writes a text into the run's dump input.
void WriteDumpInput(const DiagRun &run, std::string_view text, bool bAppend)
{
    if (const kg::UniqueFd fd = OpenRunFile(run, kApps, "dumpcfg.in", bAppend))
        kg::WriteAll(fd.get(), text);
}

// The unit's file of that path put into the run's copy of its folder, for the archive to take (fileat.h's StageAt).
void StageFromUnit(const DiagRun &run, std::string_view unitPath)
{
    const kg::InFolder from = kg::OpenIn(unitPath);
    const std::string folder(unitPath.substr(0, unitPath.rfind('/')));
    const int to = run.FolderOf(folder);
    if (!from || to < 0)
        return;
    unlinkat(to, from.name.c_str(), 0);
    if (!kg::StageAt(from.dir.get(), from.name, to, from.name))
        cmdpostdebug1("Diag: unable to take %s: %s\r\n", std::string(unitPath).c_str(), strerror(errno));
}

// tar with the archive and a member of the run's copy named as the unit names it (-C into the private folder, the
// member's path relative to it, given its leading '/' back). A member takes in the archive what its file holds on
// the disk (--sparse: a file's holes are not written out as zeros), so a database the administrator made sparse, of
// any length, costs the archive no more than its allocated blocks.
void TarMember(const DiagRun &run, const char *pcMode, std::string_view unitPath)
{
    if (!run.work)
        return;
    kg::ProgRun({"tar", pcMode, "-h", "--sparse", "--absolute-names", "--file=" + run.At(kDiagTar),
                 "--transform=s,^,/,", "-C", run.work.path(), std::string(unitPath.substr(1))});
}

// A step of the lists: the line it stands for (its log text) and what it does.
struct DiagStep {
    const char *pcLine;
    void (*Act)(DiagRun &run);
};

void Ethtool(const DiagRun &run, const char *pcIf, bool bStatistics, const char *pcName)
{
    std::vector<std::string> argv = {"ethtool"};
    if (bStatistics)
        argv.emplace_back("--statistics");
    argv.emplace_back(pcIf);
    RunInto(run, argv, kDiagWorkDir, pcName, true, true);
}

const DiagStep pcDiagCmdsPre[] = {
    {"mkdir -p /home/admin/diagnostics", [](DiagRun &) { kg::MakeFolder(kDiagWorkDir, 0755); }},
    {"journalctl --no-pager > /home/admin/apps/journalctl.log",
     [](DiagRun &r) { RunInto(r, {"journalctl", "--no-pager"}, kApps, "journalctl.log", false, false); }},
    {"ethtool eth0 >> /home/admin/diagnostics/ethtool_mp1.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth0", false, "ethtool_mp1.txt"); }},
    {"ethtool --statistics eth0 >> /home/admin/diagnostics/ethtool_mp1.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth0", true, "ethtool_mp1.txt"); }},
    {"ethtool eth1 >> /home/admin/diagnostics/ethtool_dp1.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth1", false, "ethtool_dp1.txt"); }},
    {"ethtool --statistics eth1 >> /home/admin/diagnostics/ethtool_dp1.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth1", true, "ethtool_dp1.txt"); }},
    {"ethtool eth2 >> /home/admin/diagnostics/ethtool_dp2.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth2", false, "ethtool_dp2.txt"); }},
    {"ethtool --statistics eth2 >> /home/admin/diagnostics/ethtool_dp2.txt 2>&1",
     [](DiagRun &r) { Ethtool(r, "eth2", true, "ethtool_dp2.txt"); }},
    {"rm -f /home/admin/diagnostics/dumpcfg.txt", [](DiagRun &r) { RemoveWorkFile(r, kDiagWorkDir, "dumpcfg.txt"); }},
    {"echo \"[DumpCfg]\" > /home/admin/apps/dumpcfg.in", [](DiagRun &r) { WriteDumpInput(r, "[DumpCfg]\n", false); }},
    // The dump's input is left in the programs' folder too, where the run leaves it.
    {"echo \"dumpconfiguration\" >> /home/admin/apps/dumpcfg.in",
     [](DiagRun &r) {
         WriteDumpInput(r, "dumpconfiguration\n", true);
         std::string input;
         const kg::UniqueFd apps = kg::OpenFolder(kApps);
         if (apps && r.apps && kg::ReadAt(r.apps.get(), "dumpcfg.in", input))
             kg::ReplaceAt(apps.get(), "dumpcfg.in", input, 0644);
     }},
    // The configuration-file run reads its input and makes its output in the run's own folders; reading all it
    // prints waits for its end.
    {"/home/admin/apps/cmdpost.elf -c /home/admin/apps -i /home/admin/apps/dumpcfg.in -o "
     "/home/admin/diagnostics/dumpcfg.txt &",
     [](DiagRun &r) {
         if (r.work)
             r.out = kg::ProgRun({kCmdpost, "-c", kApps, "-i", r.At("/home/admin/apps/dumpcfg.in"), "-o",
                                  r.At("/home/admin/diagnostics/dumpcfg.txt")},
                                 {}, true)
                         .out;
     }},
    {"wait", [](DiagRun &) {}},
    {"rm -f /home/sftp/sftp/diag.tar", [](DiagRun &) { RemoveFromUnit(kSftpDir, "diag.tar"); }},
    {"rm -f /home/sftp/sftp/diag.tar.gz", [](DiagRun &) { RemoveFromUnit(kSftpDir, "diag.tar.gz"); }},
    {"rm -f /home/sftp/sftp/diag.tgz", [](DiagRun &) { RemoveFromUnit(kSftpDir, "diag.tgz"); }},
    {"tar cfhP /home/sftp/sftp/diag.tar /home/admin/apps/vexonvrdb.sqlite",
     [](DiagRun &r) {
         StageFromUnit(r, "/home/admin/apps/vexonvrdb.sqlite");
         TarMember(r, "--create", "/home/admin/apps/vexonvrdb.sqlite");
     }},
};

// The archive's files: those the run made itself are in its folder already, the unit's are taken in.
struct DiagFile {
    const char *pcPath;
    bool bUnits;
};
const DiagFile pcDiagFiles[] = {
    {"/home/admin/apps/journalctl.log", false},
    {"/home/admin/diagnostics/ethtool_mp1.txt", false},
    {"/home/admin/diagnostics/ethtool_dp1.txt", false},
    {"/home/admin/diagnostics/ethtool_dp2.txt", false},
    {"/home/admin/diagnostics/dumpcfg.txt", false},
    {"/home/admin/apps/vexoevlogdb.sqlite", true},
    {"/home/admin/apps/vexologin.sqlite", true},
    {"/home/admin/apps/vexomap.sqlite", true},
};
// Root's own folders: tar takes them where they are.
const char *const pcDiagDirs[] = {"/var/log/sysrec", "/var/lib/systemd/coredump"};

const DiagStep pcDiagCmdsPost[] = {
    {"rm -f /home/admin/apps/journalctl.log", [](DiagRun &r) { RemoveWorkFile(r, kApps, "journalctl.log"); }},
    {"rm -f /home/admin/diagnostics/ethtool_mp1.txt",
     [](DiagRun &r) { RemoveWorkFile(r, kDiagWorkDir, "ethtool_mp1.txt"); }},
    {"rm -f /home/admin/diagnostics/ethtool_dp1.txt",
     [](DiagRun &r) { RemoveWorkFile(r, kDiagWorkDir, "ethtool_dp1.txt"); }},
    {"rm -f /home/admin/diagnostics/ethtool_dp2.txt",
     [](DiagRun &r) { RemoveWorkFile(r, kDiagWorkDir, "ethtool_dp2.txt"); }},
    {"rm -f /home/admin/diagnostics/dumpcfg.txt", [](DiagRun &r) { RemoveWorkFile(r, kDiagWorkDir, "dumpcfg.txt"); }},
    {"gzip /home/sftp/sftp/diag.tar",
     [](DiagRun &r) {
         if (r.work)
             kg::ProgRun({"gzip", r.At(kDiagTar)});
     }},
    {"mv /home/sftp/sftp/diag.tar.gz /home/sftp/sftp/diag.tgz",
     [](DiagRun &r) {
         const kg::UniqueFd sftp = kg::OpenFolder(kSftpDir);
         if (sftp && r.sftp && !kg::MoveAt(r.sftp.get(), "diag.tar.gz", sftp.get(), "diag.tgz"))
             cmdpostdebug1("Diag: unable to move the archive into %s: %s\r\n", kSftpDir, strerror(errno));
     }},
    {"/home/admin/apps/coredump/deletecores.sh all",
     [](DiagRun &) { kg::ProgRunShell("/home/admin/apps/coredump/deletecores.sh all"); }},
};

// Runs one step, logged with its tag; with a response tag, what it printed is logged too, in pieces of at most 79
// characters a line.
void DiagDo(const char *pcTag, const DiagStep &step, DiagRun &run, const char *pcRspTag = nullptr)
{
    cmdpostdebug3("%s:[%s]\r\n", pcTag, step.pcLine);
    run.out.clear();
    step.Act(run);
    if (pcRspTag == nullptr)
        return;
    std::string_view rest = run.out;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        do {
            const std::string piece(line.substr(0, 79));
            cmdpostdebug3("%s:[%s]\r\n", pcRspTag, piece.c_str());
            line.remove_prefix(piece.size());
        } while (!line.empty());
    }
}

// A run that was stopped part-way (a time limit that killed it, a kill, a power loss) left what it had made in its
// private folder, which the next run clears; the work folder is emptied all the same, as runs always began from an
// empty one. It is the administrator's: only what he could remove himself goes, each entry through the folder's
// descriptor (fileat.h). Anything else in its place (a link, a file) goes, and the run makes the folder anew; a folder
// of another owner there (one of root's, renamed there) is not the work folder and stays as it is.
void DiagEmptyWorkDir()
{
    const kg::UniqueFd home = kg::OpenFolder(kHomeAdmin);
    struct stat homeSt {};
    struct stat st {};
    if (!home || fstat(home.get(), &homeSt) != 0 || fstatat(home.get(), "diagnostics", &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    kg::UniqueFd dir;
    if (S_ISDIR(st.st_mode))
        dir = kg::UniqueFd(openat(home.get(), "diagnostics", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (unlinkat(home.get(), "diagnostics", 0) != 0 && errno != ENOENT)
            cmdpostdebug1("Diag: unable to remove %s: %s\r\n", kDiagWorkDir, strerror(errno));
        return;
    }
    if (fstat(dir.get(), &st) != 0 || st.st_uid != homeSt.st_uid) {
        cmdpostdebug1("Diag: %s is not the administrator's: left as it is\r\n", kDiagWorkDir);
        return;
    }
    if (!kg::EmptyFolder(dir.get()))
        cmdpostdebug1("Diag: unable to empty %s: %s\r\n", kDiagWorkDir, strerror(errno));
}

} // namespace

int CLIDiag(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s", "\r\nPreparing diagnostics information...\r\n");
    // The work files and the archive have fixed names: a run that began elsewhere (another session, a REST report)
    // ends before this one begins. The turn is held to the end of this run.
    const kg::DiagTurn turn = kg::DiagTurnTake();
    if (!turn)
        cmdpostdebug1("Diag: no diagnostics turn (%s): running without it\r\n", kg::kDiagTurnFile);
    DiagEmptyWorkDir();
    DiagRun run = StartRun();
    for (const DiagStep &step : pcDiagCmdsPre)
        DiagDo("DiagPre", step, run, "DiagPreRsp");
    char acLine[256];
    CLIPrintf(pThis, "%s", "Collecting diagnostics files...\r\n");
    for (const DiagFile &file : pcDiagFiles) {
        snprintf(acLine, sizeof acLine, kAppendLine, file.pcPath);
        cmdpostdebug3("DiagFiles:[%s]\r\n", acLine);
        if (file.bUnits)
            StageFromUnit(run, file.pcPath);
        TarMember(run, "--append", file.pcPath);
    }
    CLIPrintf(pThis, "%s", "Collecting diagnostics folders...\r\n");
    for (const char *pcDir : pcDiagDirs) {
        snprintf(acLine, sizeof acLine, kAppendLine, pcDir);
        cmdpostdebug3("DiagDirs:[%s]\r\n", acLine);
        if (run.work)
            kg::ProgRun({"tar", "-h", "--absolute-names", "--append", "--file=" + run.At(kDiagTar), pcDir});
    }
    CLIPrintf(pThis, "%s", "Diagnostics cleanup...\r\n");
    for (const DiagStep &step : pcDiagCmdsPost)
        DiagDo("DiagPost", step, run);
    CLIPrintf(pThis, "%s", "Done. Retrieve diag.tgz via sftp now.\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdDiag = {CLIDiag, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | ImmediateROAllowed, "Diag", nullptr, "", "",
    "Generates a diag.tgz file to be SFTP-ed off the bridge.", CLI_DIAG};
