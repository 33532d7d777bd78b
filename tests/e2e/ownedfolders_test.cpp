// The places where the unit's programs, as root, make, write or remove files in a folder that another account may
// write: the administrator's folders (/home/admin/diagnostics, /home/admin/apps and its webgui/restgate), the SFTP
// account's /home/sftp/sftp, and /tmp and /var/tmp. For each, in a booted unit, the account that may write there
// (setpriv, as that account's uid) puts a link to a file or folder of root's under the name before the step and keeps
// swapping the name between the link and what is really there while the step runs (tests/support/swapper.cpp).
// root's file and folder stay exactly as they were, and the step still does its own work or fails with its own
// error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fullhome.h"
#include "progutil.h"
#include "simunit.h"
#include "waitfor.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kg::test::ReadFile;

constexpr uid_t kAdmin = 1000;
constexpr uid_t kSftp = 1002;
constexpr const char *kVictim = "/root/victim";        // root's folder (0700)
constexpr const char *kVictimFile = "/root/victim.txt"; // root's file (0600): a whole gzip-compressed tar archive
constexpr const char *kVictimTree = "/root/victim2";   // root's folder as webgui is: restgate/ and its files
constexpr const char *kSwapper = "/tmp/kg_swapper";
constexpr const char *kArchive = "/home/sftp/sftp/diag.tgz";
constexpr const char *kImage = "/tmp/image.zbd";

const std::string kDiagOut = "\r\nPreparing diagnostics information...\r\nCollecting diagnostics files...\r\n"
                             "Collecting diagnostics folders...\r\nDiagnostics cleanup...\r\n"
                             "Done. Retrieve diag.tgz via sftp now.\r\n";

// A shell line, within 5 minutes (what it started is killed then).
kg::ProgResult Sh(const std::string &script)
{
    return kg::ProgRun({"timeout", "-s", "KILL", "300", "/bin/sh", "-c", script}, {}, true);
}

// Everything of root's that a followed link could reach: the folders' names and contents, the file's content,
// mode and owner.
std::map<std::string, std::string> Snapshot()
{
    std::map<std::string, std::string> snap;
    for (const char *pcDir : {kVictim, kVictimTree}) {
        for (const auto &e : fs::recursive_directory_iterator(pcDir))
            snap[e.path().string()] = e.is_directory() ? "(folder)" : ReadFile(e.path());
    }
    struct stat st {};
    lstat(kVictimFile, &st);
    snap[kVictimFile] = ReadFile(kVictimFile) + " mode " + std::to_string(st.st_mode) + " uid " +
                        std::to_string(st.st_uid);
    return snap;
}

// What differs between two snapshots: the names of root's files and folders that were made, removed or changed.
std::string Changes(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &after)
{
    std::string out;
    size_t n = 0;
    auto note = [&](const std::string &what, const std::string &name) {
        if (++n <= 8)
            out += "\n  " + what + " " + name;
    };
    for (const auto &[name, text] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            note("removed", name);
        else if (it->second != text)
            note("changed", name);
    }
    for (const auto &[name, text] : after) {
        if (!before.contains(name))
            note("made", name);
    }
    return n == 0 ? out : std::to_string(n) + " of root's files changed:" + out;
}

// The owner's process that swaps a name for a link (or, with the target "fifo:", a FIFO), as long as it lives.
class Swapper {
public:
    Swapper(uid_t uid, const std::string &name, const std::string &target)
    {
        const std::string id = std::to_string(uid);
        m_pid = kg::ProgStart({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", kSwapper, name,
                               target, "600"},
                              true);
        const bool planted = kg::test::WaitFor(10s, [&] {
            const fs::file_status st = fs::symlink_status(name);
            return fs::is_symlink(st) || fs::is_fifo(st);
        });
        EXPECT_TRUE(planted) << "the link (or FIFO) is in place before the step: " << name;
    }
    ~Swapper()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        if (!kg::test::WaitFor(10s, [&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; })) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Swapper(const Swapper &) = delete;
    Swapper &operator=(const Swapper &) = delete;

private:
    pid_t m_pid = -1;
};

enum class Step {
    Diag, Report, Upload, CertInfo, SerialNumber, CritTemp, VerboseLog, TokenKey, ToolOutput, OverTemp, Boot
};

struct Place {
    const char *pcWhat;   // the place, as the test's name
    uid_t uid;            // the account that may write the folder
    const char *pcName;   // the name it swaps for a link
    const char *pcTarget; // what of root's the link points at
    Step step;
    int repeats;          // the step's runs while the name is swapped
};

const Place kPlaces[] = {
    // Diag: its work folder (which it empties, full of the administrator's files), its work files, its archive.
    {"DiagWorkFolder", kAdmin, "/home/admin/diagnostics", kVictim, Step::Diag, 8},
    {"DiagJournal", kAdmin, "/home/admin/apps/journalctl.log", kVictimFile, Step::Diag, 1},
    {"DiagPortReport", kAdmin, "/home/admin/diagnostics/ethtool_mp1.txt", kVictimFile, Step::Diag, 1},
    {"DiagDumpInput", kAdmin, "/home/admin/apps/dumpcfg.in", kVictimFile, Step::Diag, 1},
    {"DiagArchive", kSftp, "/home/sftp/sftp/diag.tar", kVictimFile, Step::Diag, 1},
    {"DiagArchiveFolder", kSftp, "/home/sftp/sftp", kVictim, Step::Diag, 3},
    // The REST service's report: the archive it removes, opens and sends.
    {"ReportArchive", kSftp, "/home/sftp/sftp/diag.tgz", kVictimFile, Step::Report, 6},
    {"ReportArchiveFolder", kSftp, "/home/sftp/sftp", kVictim, Step::Report, 6},
    // The REST service's firmware upload: the image written, copied and handed on.
    {"UploadWorkFile", kAdmin, "/home/admin/apps/newFw.zbd", kVictimFile, Step::Upload, 20},
    {"UploadImage", kSftp, "/home/sftp/sftp/newFw.zbd", kVictimFile, Step::Upload, 3},
    // The certificate commands: the lock file, the temporary PEM file, the certificates deleted (set SN).
    {"CertificateLock", kAdmin, "/home/admin/apps/cert_gen.lck", "/root/victim/cert_gen.lck", Step::CertInfo, 1},
    {"CertificateTemporary", kAdmin, "/home/admin/apps/cli_temp.crt", kVictimFile, Step::CertInfo, 1},
    // (webgui is root's, in the administrator's folder: he can swap it, not the restgate folder in it.)
    {"CertificateFolder", kAdmin, "/home/admin/apps/webgui", kVictimTree, Step::SerialNumber, 10},
    // The engineering test command's markers in the folders every account may write.
    {"CritTempMarker", kAdmin, "/tmp/crittemp", "/root/victim/crittemp", Step::CritTemp, 1},
    {"VerboseMarker", kAdmin, "/var/tmp/verboselog", "/root/victim/verboselog", Step::VerboseLog, 1},
    // The REST service's bearer-token key and its binding, written again when the administrator's password changes.
    {"TokenKeyFolder", kAdmin, "/home/admin/apps/webgui", kVictimTree, Step::TokenKey, 10},
    // bindery's tape tool outputs in the programs' folder.
    {"ToolOutput", kAdmin, "/home/admin/apps/tapelog_devstats_sg0", kVictimFile, Step::ToolOutput, 5},
    // The temperature monitor's self-test marker, written on its critical path (the /tmp/crittemp test hook).
    {"SelftestMarker", kAdmin, "/var/tmp/selftest", "/root/victim/selftest", Step::OverTemp, 2},
    // The boot's removal of a firmware update's progress marker, which cannot survive a restart.
    {"FirmwareUpdateMarker", kAdmin, "/home/admin/ftp", kVictim, Step::Boot, 5},
};

void PrintTo(const Place &p, std::ostream *os)
{
    *os << p.pcWhat;
}

// A booted unit with root's files that a followed link could reach (Snapshot).
class UnitWithRootsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const kg::test::UnitResult boot = kg::test::BootThisUnit();
        ASSERT_NE(ReadFile("/var/log/kgsim/boot.log").find("service restgate started"), std::string::npos)
            << ReadFile("/var/log/kgsim/boot.log");
        m_auth = "admin:Kg7" + ReadFile("/etc/sn").substr(0, 13);
        ASSERT_TRUE(kg::test::WaitFor(30s, [&] { return Curl("-o /dev/null", "GET", "/api/1.0") == "200"; }));
        // root's own: a folder of 2,000 files and names the steps use, and a file that is a whole archive.
        ASSERT_TRUE(Sh(std::string("set -e; umask 077; mkdir ") + kVictim + "; cd " + kVictim +
                       "; i=0; while [ $i -lt 2000 ]; do echo \"root's f$i\" > f$i; i=$((i+1)); done; "
                       "for n in diag.tgz diag.tar newFw.zbd 192.168.0.1.p12 token.key selftest fwupdating; do echo \"root's $n\" > $n; "
                       "done; echo 'root secret' > /root/secret; tar czf " + kVictimFile + " -C /root secret; "
                       "mkdir -p " + kVictimTree + "/restgate; cd " + kVictimTree + "/restgate; "
                       "for n in 192.168.0.1.p12 10.0.0.1.p12 token.key token.key.bind; do echo \"root's $n\" > $n; "
                       "done")
                        .Ok());
        ASSERT_TRUE(Sh(std::string("cp '") + KG_SWAPPER + "' " + kSwapper + " && chmod 755 " + kSwapper).Ok());
        ASSERT_TRUE(Sh(std::string("head -c 65536 /dev/urandom > ") + kImage).Ok());
        m_before = Snapshot();
        ASSERT_EQ(m_before.size(), 2013u);
    }

    // curl inside the unit against the REST service; the status code.
    std::string Curl(const std::string &args, const std::string &method, const std::string &path) const
    {
        return Sh("curl -s -k --max-time 120 -u '" + m_auth + "' -X " + method + " " + args +
                  " -w '%{http_code}' 'https://192.168.0.1" + path + "'")
            .out;
    }

    // The temperature monitor's critical path, through its test hook: done once it has told the board controller.
    static void OverTemperature()
    {
        const std::string overTemp = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/over_temp";
        ASSERT_TRUE(Sh("echo 0 > " + overTemp + " && touch /tmp/crittemp").Ok());
        EXPECT_TRUE(kg::test::WaitFor(90s, [&] { return ReadFile(overTemp).substr(0, 1) == "1"; }))
            << "the temperature monitor took the test hook and told the board controller";
    }
    std::string m_auth;
    std::map<std::string, std::string> m_before;
};

class OwnedFolder : public UnitWithRootsFiles, public ::testing::WithParamInterface<Place> {
protected:
    // The step, run while the name is swapped, with its own checks.
    void RunStep(const Place &p);
};

void OwnedFolder::RunStep(const Place &p)
{
    const std::string victim = ReadFile(kVictimFile);
    for (int i = 0; i < p.repeats; ++i) {
        switch (p.step) {
        case Step::Diag: {
            // Diag never fails: its text is always the same.
            const kg::ProgResult r = Sh("cd /home/admin/apps && ./cmdpost.elf -n Diag");
            EXPECT_EQ(r.iStatus, 0);
            EXPECT_EQ(r.out, kDiagOut);
            break;
        }
        case Step::Report: {
            const std::string status =
                Curl("-H 'Content-Type: application/json' -o /tmp/report.out --data-binary "
                     "'{\"Url\":\"r\",\"Commands\":[\"download\"],\"Format\":\"tgz\",\"Enabled\":true,"
                     "\"InProg\":false}'",
                     "POST", "/api/1.0/Systems/0/Report");
            const std::string body = ReadFile("/tmp/report.out");
            EXPECT_NE(body, victim) << "root's file was sent";
            if (status == "200") {
                EXPECT_NE(Sh("tar tzf /tmp/report.out").out.find("/home/admin/apps/vexonvrdb.sqlite"),
                          std::string::npos);
            } else {
                EXPECT_EQ(status, "500");
                EXPECT_NE(body.find("Diagnostic file does not exist."), std::string::npos) << body;
            }
            break;
        }
        case Step::Upload: {
            const std::string status = Curl(
                "-o /tmp/upload.out -F 'JsonData={\"Url\":\"f\",\"Commands\":[\"upload\"],\"Command\":\"upload\"};"
                "type=application/json' -F 'FileData=@" + std::string(kImage) + ";type=application/octet-stream'",
                "POST", "/api/1.0/Systems/0/FlashManagement");
            const std::string body = ReadFile("/tmp/upload.out");
            if (p.uid == kAdmin) {
                // Nothing of the administrator's is used any more: every upload hands its image on.
                EXPECT_EQ(status, "200") << body;
                EXPECT_EQ(ReadFile("/home/sftp/sftp/newFw.zbd"), ReadFile(kImage));
            } else if (status != "200") {
                EXPECT_EQ(status, "500");
                EXPECT_NE(body.find("Failed to save firmware file for update."), std::string::npos) << body;
            }
            break;
        }
        case Step::CertInfo: {
            const kg::ProgResult r = Sh("cd /home/admin/apps && ./cmdpost.elf -n CertInfo");
            if (r.out.find("Failed to lock certificate file") == std::string::npos) {
                EXPECT_NE(r.out.find("--- Certificate for IP address 192.168.0.1 ---"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("Certificate:"), std::string::npos) << r.out;
            } else {
                EXPECT_NE(r.out.find("Could not acquire certificate lock file, giving up."), std::string::npos)
                    << r.out;
            }
            break;
        }
        case Step::SerialNumber: {
            const std::string sn = ReadFile("/etc/sn");
            const kg::ProgResult r = Sh("cd /home/admin/apps && ./cmdpost.elf -n 'set;SN;" + sn + "'");
            EXPECT_EQ(r.iStatus, 0) << r.out;
            EXPECT_TRUE(r.out.empty() || r.out == "Failed to delete certificates") << r.out;
            break;
        }
        case Step::CritTemp:
        case Step::VerboseLog: {
            const char *pcLine = p.step == Step::CritTemp ? "TEST crittemp" : "TEST VerboseLogging enabled";
            const kg::ProgResult r =
                Sh(std::string("cd /home/admin/apps && printf '") + pcLine + "\\r\\nExit\\r\\n' | ./cmdpost.elf");
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
            break;
        }
        case Step::TokenKey: {
            // A new hash of the same password changes what the key stands for: the next bearer token checked
            // renews the key and rewrites both files.
            const std::string password = m_auth.substr(6);
            EXPECT_TRUE(Sh("usermod -p \"$(openssl passwd -6 '" + password + "')\" admin").Ok());
            EXPECT_EQ(Curl("-o /dev/null -H 'Authorization: Bearer a.b.c'", "GET", "/api/1.0/Systems/0"), "401");
            break;
        }
        case Step::OverTemp:
            OverTemperature();
            break;
        case Step::Boot:
            EXPECT_TRUE(Sh("cd /home/admin/apps && ./firstlight.elf").Ok());
            break;
        case Step::ToolOutput: {
            // Each request for a drive's log page runs the tool into its output file (or, while the name is not
            // bindery's to take, reads what the last run left).
            const kg::ProgResult r = Sh("cd /home/admin/apps && ./cmdpost.elf -n 'TapeLogPage;0;DevStats'");
            EXPECT_EQ(r.iStatus, 0) << r.out;
            break;
        }
        }
    }
}

TEST_P(OwnedFolder, RootsFilesStayAsTheyWere)
{
    const Place &p = GetParam();
    if (p.step == Step::ToolOutput) {
        // bindery looks for devices once a session has started (the boot-complete request); then it lists the drives.
        ASSERT_TRUE(Sh("cd /home/admin/apps && printf 'Exit\\r\\n' | ./cmdpost.elf").Ok());
        ASSERT_TRUE(kg::test::WaitFor(60s, [] {
            return Sh("cd /home/admin/apps && ./cmdpost.elf -n ShowDevices").out.find("LTO9-HH") != std::string::npos;
        }));
    }
    if (p.step == Step::Diag && std::string(p.pcName) == "/home/admin/diagnostics") {
        // The administrator's own files fill the work folder (the run empties it).
        ASSERT_TRUE(Sh("setpriv --reuid=1000 --regid=1000 --clear-groups sh -c 'cd /home/admin/diagnostics && i=0; "
                       "while [ $i -lt 2000 ]; do : > f$i; i=$((i+1)); done'")
                        .Ok());
    }
    if (p.step == Step::OverTemp) {
        // The marker is root's where the unit keeps one (the sticky /var/tmp keeps it from the others); a unit without
        // it leaves the name to whoever takes it first.
        ASSERT_TRUE(Sh("rm -f /var/tmp/selftest").Ok());
    }
    {
        Swapper swapper(p.uid, p.pcName, p.pcTarget);
        RunStep(p);
    }
    EXPECT_EQ(Changes(m_before, Snapshot()), "");
    switch (p.step) {
    case Step::Diag:
        // Its own work: the archive, wherever the SFTP folder is now.
        if (std::string(p.pcName) != "/home/sftp/sftp") {
            EXPECT_NE(Sh(std::string("tar tzf ") + kArchive).out.find("/home/admin/diagnostics/dumpcfg.txt"),
                      std::string::npos);
        }
        break;
    case Step::ToolOutput:
        EXPECT_TRUE(Sh("pidof bindery.elf").Ok());
        break;
    case Step::OverTemp: {
        // Its own work, once nobody swaps the name: the marker is a file of its own that says BAD.
        Sh("rm -f /var/tmp/selftest /var/tmp/.kgswap.selftest*");
        OverTemperature();
        struct stat st {};
        EXPECT_TRUE(lstat("/var/tmp/selftest", &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0);
        EXPECT_EQ(ReadFile("/var/tmp/selftest"), "BAD");
        break;
    }
    case Step::Boot:
        // Its own work: an update's marker left in the administrator's folder is gone after the boot (the folder put
        // back in its place first, should the swapper have ended with the link there).
        ASSERT_TRUE(Sh("cd /home/admin && if [ -L ftp ]; then rm ftp && mv .kgswap.ftp ftp; fi && [ -d ftp ] && [ ! -L ftp ]").Ok());
        ASSERT_TRUE(Sh("setpriv --reuid=1000 --regid=1000 --clear-groups sh -c 'echo 40 > /home/admin/ftp/fwupdating'")
                        .Ok());
        EXPECT_TRUE(Sh("cd /home/admin/apps && ./firstlight.elf").Ok());
        EXPECT_FALSE(fs::exists(fs::symlink_status("/home/admin/ftp/fwupdating")));
        break;
    default:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, OwnedFolder, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place> &info) { return std::string(info.param.pcWhat); });

// What another account makes, before root's step, under a name root reads, serves or acts on: the folder's owner a
// link, a FIFO or (where a size matters) a sparse file of his; any account a marker file in /tmp or /var/tmp. root
// takes none of them as its own: it serves, loads, reads and obeys only what it made, answers within its usual time
// (never waiting on a FIFO), and reads no more of a file than such a file holds.
class MadeByOthers : public UnitWithRootsFiles, public ::testing::WithParamInterface<struct Made> {
protected:
    // A shell line as the account, within 5 minutes.
    static kg::ProgResult As(uid_t uid, const std::string &script)
    {
        const std::string id = std::to_string(uid);
        return kg::ProgRun({"timeout", "-s", "KILL", "300", "setpriv", "--reuid=" + id, "--regid=" + id,
                            "--clear-groups", "/bin/sh", "-c", script},
                           {}, true);
    }
    // A shell line that must be answered within its usual time: killed after 60 s (status -1).
    static kg::ProgResult Within60s(const std::string &script)
    {
        return kg::ProgRun({"timeout", "-s", "KILL", "60", "/bin/sh", "-c", script}, {}, true);
    }
    // A console session that only ends.
    static kg::ProgResult Session() { return Within60s("cd /home/admin/apps && printf 'Exit\\r\\n' | ./cmdpost.elf"); }
    static std::string TypeOf(const char *pcPath)
    {
        struct stat st {};
        if (lstat(pcPath, &st) != 0)
            return "missing";
        const std::string owner = " of uid " + std::to_string(st.st_uid);
        return (S_ISLNK(st.st_mode) ? "link" : S_ISFIFO(st.st_mode) ? "fifo" : S_ISREG(st.st_mode) ? "file" : "other") +
               owner;
    }
    // How many lines of the log hold the text.
    static int Count(const std::string &log, const std::string &text)
    {
        const std::string all = ReadFile(log);
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // The largest resident size (KiB) a process has had.
    static long PeakKib(const std::string &pid)
    {
        const std::string status = ReadFile("/proc/" + pid + "/status");
        const size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
    }
    // A service of the unit ended and started again, as its service would be, from the programs' folder.
    static void StartedAgain(const std::string &program)
    {
        const std::string name = fs::path(program).filename().string();
        Sh("kill -9 $(pidof " + name + ")");
        EXPECT_TRUE(kg::test::WaitFor(30s, [&] { return !Sh("pidof " + name).Ok(); })) << name << " ended";
        ASSERT_TRUE(Sh("cd /home/admin/apps && (" + program + " > /dev/null 2>&1 &)").Ok());
    }
    // What each kind of thing is made with, as the other account, under the name (a link to root's file beside it).
    static std::vector<std::pair<std::string, std::string>> Kinds(const std::string &name, const std::string &text)
    {
        return {{"file", "printf '" + text + "' > " + name},
                {"fifo", "mkfifo " + name},
                {"link", "ln -s /root/victim/" + fs::path(name).filename().string() + " " + name}};
    }

public:
    // The places, each with its own checks.
    void StaticFiles();
    void CritTempMarker();
    void RebootRequiredMarker();
    void SelftestMarker();
    void VerboseMarker();
    void NvrdbUpdatedMarker();
    void UpdateResultMarkers();
    void ReportArchiveFifo();
    void EventLog();
    void Certificates();
    void ToolOutputSize();
    void DiagDatabaseSize();
};

struct Made {
    const char *pcWhat;
    void (MadeByOthers::*run)();
};

void PrintTo(const Made &m, std::ostream *os)
{
    *os << m.pcWhat;
}

const Made kMade[] = {
    {"StaticFiles", &MadeByOthers::StaticFiles},
    {"CritTempMarker", &MadeByOthers::CritTempMarker},
    {"RebootRequiredMarker", &MadeByOthers::RebootRequiredMarker},
    {"SelftestMarker", &MadeByOthers::SelftestMarker},
    {"VerboseMarker", &MadeByOthers::VerboseMarker},
    {"NvrdbUpdatedMarker", &MadeByOthers::NvrdbUpdatedMarker},
    {"UpdateResultMarkers", &MadeByOthers::UpdateResultMarkers},
    {"ReportArchiveFifo", &MadeByOthers::ReportArchiveFifo},
    {"EventLog", &MadeByOthers::EventLog},
    {"Certificates", &MadeByOthers::Certificates},
    {"ToolOutputSize", &MadeByOthers::ToolOutputSize},
    {"DiagDatabaseSize", &MadeByOthers::DiagDatabaseSize},
};

// The browser interface's folder is the administrator's: a name of his that leads out of it (to the password file,
// to the bearer-token key, into a folder of root's, a folder of his own reached through a link, the folder itself
// reached through a link) or a FIFO is a missing file, answered at once, without credentials as with them.
void MadeByOthers::StaticFiles()
{
    ASSERT_TRUE(As(kAdmin, "cd /home/admin/apps/webgui/web && echo page > page.html && mkdir css && echo c > css/a.css "
                           "&& ln -s /etc/shadow s.txt && ln -s ../restgate/token.key k.txt && ln -s /root/victim v && "
                           "ln -s css css2 && mkfifo f.txt")
                    .Ok());
    auto get = [](const std::string &path) {
        return Within60s("curl -s -k --max-time 30 -o /tmp/static.out -w '%{http_code}' 'https://192.168.0.1" + path +
                         "'")
            .out;
    };
    EXPECT_EQ(get("/page.html"), "200");
    EXPECT_EQ(ReadFile("/tmp/static.out"), "page\n");
    EXPECT_EQ(get("/css/a.css"), "200");
    EXPECT_EQ(get("/nothing.txt"), "404");
    const std::string missing = ReadFile("/tmp/static.out");
    for (const char *pcPath : {"/s.txt", "/k.txt", "/v/f1", "/css2/a.css", "/f.txt"}) {
        EXPECT_EQ(get(pcPath), "404") << pcPath;
        EXPECT_EQ(ReadFile("/tmp/static.out"), missing) << pcPath;
    }
    ASSERT_TRUE(As(kAdmin, "cd /home/admin/apps && mv webgui webgui.real && ln -s webgui.real webgui").Ok());
    EXPECT_EQ(get("/page.html"), "404");
    ASSERT_TRUE(As(kAdmin, "cd /home/admin/apps && rm webgui && mv webgui.real webgui").Ok());
    EXPECT_EQ(get("/page.html"), "200");
}

// thermwatch's test hook: a /tmp/crittemp of another account's is no request for the critical path. Each kind is
// met by a thermwatch that starts with it there (one line in its log, once).
void MadeByOthers::CritTempMarker()
{
    const std::string overTemp = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/over_temp";
    const std::string log = "/var/log/sysrec/thermwatch.log";
    const std::string ignored = "Marker /tmp/crittemp ignored: not a regular file of root's";
    ASSERT_TRUE(Sh("echo 0 > " + overTemp).Ok());
    int n = 0;
    for (const auto &[kind, make] : Kinds("/tmp/crittemp", "")) {
        ASSERT_TRUE(As(kSftp, "rm -f /tmp/crittemp && " + make).Ok()) << kind;
        if (++n > 1)
            StartedAgain("/home/admin/apps/thermwatch.elf");
        EXPECT_TRUE(kg::test::WaitFor(60s, [&] { return Count(log, ignored) == n; })) << kind << "\n" << ReadFile(log);
        EXPECT_EQ(ReadFile(overTemp).substr(0, 1), "0") << kind;
        EXPECT_EQ(ReadFile("/var/tmp/selftest"), "Good") << kind;
        EXPECT_EQ(TypeOf("/tmp/crittemp"), kind + " of uid 1002") << "never removed";
    }
}

// The console's restart when the boot left /var/tmp/reboot_required: another account's is no such request, and it
// stays where it is.
void MadeByOthers::RebootRequiredMarker()
{
    for (const auto &[kind, make] : Kinds("/var/tmp/reboot_required", "")) {
        ASSERT_TRUE(As(kSftp, "rm -f /var/tmp/reboot_required && " + make).Ok()) << kind;
        const kg::ProgResult r = Session();
        EXPECT_EQ(r.iStatus, 0) << kind << r.out;
        EXPECT_EQ(r.out.find("A reboot is required"), std::string::npos) << kind << r.out;
        EXPECT_NE(r.out.find("Ready."), std::string::npos) << kind << r.out;
        EXPECT_EQ(TypeOf("/var/tmp/reboot_required"), kind + " of uid 1002") << "never removed";
    }
    EXPECT_EQ(Count("/var/log/sysrec/cmdpost.log", "Marker /var/tmp/reboot_required ignored"), 3);
}

// The self-test marker that the console shows at its start: without root's, another account's FIFO holds no
// session, and no file of another account's (nor a link to one of root's) makes the self-test good.
void MadeByOthers::SelftestMarker()
{
    ASSERT_TRUE(Sh("rm -f /var/tmp/selftest && printf Good > /root/victim/selftest").Ok());
    m_before = Snapshot();
    for (const auto &[kind, make] : Kinds("/var/tmp/selftest", "Good")) {
        ASSERT_TRUE(As(kSftp, "rm -f /var/tmp/selftest && " + make).Ok()) << kind;
        const kg::ProgResult r = Session();
        EXPECT_EQ(r.iStatus, 0) << kind << " (a session killed at 60 s has -1)\n" << r.out;
        EXPECT_NE(r.out.find("Completion Status:\033[31m BAD \033[0m"), std::string::npos) << kind << r.out;
        EXPECT_NE(r.out.find("Ready."), std::string::npos) << kind << r.out;
    }
    // root's own still counts.
    ASSERT_TRUE(Sh("rm -f /var/tmp/selftest && printf Good > /var/tmp/selftest").Ok());
    EXPECT_NE(Session().out.find("Completion Status:\033[34m GOOD \033[0m"), std::string::npos);
}

// The verbose marker raises every program's debug log to level 4: another account's raises nothing.
void MadeByOthers::VerboseMarker()
{
    const std::string logs = "/var/log/sysrec/cfgvault.log /var/log/sysrec/cmdpost.log";
    auto levelFour = [&] {
        Sh("truncate -s 0 " + logs);
        EXPECT_TRUE(Sh("cd /home/admin/apps && ./cmdpost.elf -n 'get;sn'").Ok());
        return Count("/var/log/sysrec/cfgvault.log", "[4][") + Count("/var/log/sysrec/cmdpost.log", "[4][");
    };
    for (const auto &[kind, make] : Kinds("/var/tmp/verboselog", "")) {
        ASSERT_TRUE(As(kSftp, "rm -f /var/tmp/verboselog && " + make).Ok()) << kind;
        EXPECT_EQ(levelFour(), 0) << kind;
        EXPECT_EQ(Count("/var/log/sysrec/cfgvault.log", "Marker /var/tmp/verboselog ignored"), 1) << kind;
    }
    // root's own raises them.
    ASSERT_TRUE(Sh("rm -f /var/tmp/verboselog && touch /var/tmp/verboselog").Ok());
    EXPECT_GT(levelFour(), 0);
}

// The parameter table's reconcile, asked for by /var/tmp/nvrdb_updated: another account's asks for nothing and is
// not removed.
void MadeByOthers::NvrdbUpdatedMarker()
{
    const std::string log = "/var/log/sysrec/cfgvault.log";
    for (const auto &[kind, make] : Kinds("/var/tmp/nvrdb_updated", "")) {
        ASSERT_TRUE(As(kSftp, "rm -f /var/tmp/nvrdb_updated && " + make).Ok()) << kind;
        Sh("truncate -s 0 " + log);
        EXPECT_EQ(Within60s("/usr/libexec/kgsim/nvrdbcheck").out, "pass\n") << kind;
        EXPECT_EQ(Count(log, "NVRDBReconcile Begin"), 0) << kind;
        EXPECT_EQ(TypeOf("/var/tmp/nvrdb_updated"), kind + " of uid 1002") << "never removed";
    }
    // root's own asks for it, and goes.
    ASSERT_TRUE(Sh("rm -f /var/tmp/nvrdb_updated && touch /var/tmp/nvrdb_updated").Ok());
    EXPECT_EQ(Within60s("/usr/libexec/kgsim/nvrdbcheck").out, "pass\n");
    EXPECT_EQ(Count(log, "NVRDBReconcile Begin"), 1);
    EXPECT_EQ(TypeOf("/var/tmp/nvrdb_updated"), "missing");
}

// A firmware update's result markers: another account's tell neither FlashStatus, nor the identity options, nor the
// REST service's firmware state that an update has ended.
void MadeByOthers::UpdateResultMarkers()
{
    ASSERT_TRUE(Sh("printf 'TESTMODEL' > /etc/model").Ok());
    auto state = [&] {
        const std::string status = Within60s("cd /home/admin/apps && ./cmdpost.elf -n FlashStatus").out;
        const std::string model = Within60s("cd /home/admin/apps && ./cmdpost.elf -M").out;
        Curl("-o /tmp/flash.out", "GET", "/api/1.0/Systems/0/FlashManagement");
        std::string seen;
        for (const char *pcText : {"No firmware or rootfs update is in progress.",
                                   "A firmware update has completed and a restart is required.",
                                   "The firmware update was unsuccessful."}) {
            if (status.find(pcText) != std::string::npos)
                seen += pcText;
        }
        seen += " | " + model + " |";
        for (const char *pcState : {"idle", "success", "failure", "flashing"}) {
            if (ReadFile("/tmp/flash.out").find(std::string("\"FlashStatus\":\"") + pcState + "\"") != std::string::npos)
                seen += std::string(" ") + pcState;
        }
        return seen;
    };
    const std::string idle = "No firmware or rootfs update is in progress. | TESTMODEL | idle";
    ASSERT_EQ(state(), idle);
    for (const char *pcName : {"/tmp/zbd_success", "/tmp/zbd_failure"}) {
        for (const auto &[kind, make] : Kinds(pcName, "")) {
            ASSERT_TRUE(As(kSftp, std::string("rm -f ") + pcName + " && " + make).Ok()) << kind;
            EXPECT_EQ(state(), idle) << pcName << " " << kind;
            EXPECT_EQ(TypeOf(pcName), kind + " of uid 1002") << "never removed";
        }
        ASSERT_TRUE(Sh(std::string("rm -f ") + pcName).Ok());
    }
    // root's own tells it.
    ASSERT_TRUE(Sh("touch /tmp/zbd_success").Ok());
    EXPECT_EQ(state(), "A firmware update has completed and a restart is required. | 3310K | success");
}

// The report's archive in the SFTP account's folder, made a FIFO by its owner as fast as he can while reports run:
// each report is answered within the time the same report took without it (the archive is checked on the very
// file that is sent, never by its name).
void MadeByOthers::ReportArchiveFifo()
{
    auto report = [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::string status =
            Curl("-H 'Content-Type: application/json' -o /tmp/report.out --data-binary "
                 "'{\"Url\":\"r\",\"Commands\":[\"download\"],\"Format\":\"tgz\",\"Enabled\":true,\"InProg\":false}'",
                 "POST", "/api/1.0/Systems/0/Report");
        return std::make_pair(status, std::chrono::steady_clock::now() - start);
    };
    const auto [usualStatus, usual] = report();
    ASSERT_EQ(usualStatus, "200");
    Swapper swapper(kSftp, kArchive, "fifo:");
    for (int i = 0; i < 3; ++i) {
        const auto [status, took] = report();
        EXPECT_LT(took, usual + 45s) << "report " << i << " held by the FIFO";
        if (status == "200")
            EXPECT_NE(Sh("tar tzf /tmp/report.out").out.find("/home/admin/apps/vexonvrdb.sqlite"), std::string::npos);
        else
            EXPECT_NE(ReadFile("/tmp/report.out").find("Diagnostic file does not exist."), std::string::npos);
    }
}

// The event log in the programs' folder: a FIFO there holds neither a clear nor a dump, a link there is never
// written through (root's file stays as it was: the fixture's snapshot), and a sparse file of 512 MiB is not read.
void MadeByOthers::EventLog()
{
    const std::string cd = "cd /home/admin/apps && ";
    ASSERT_TRUE(As(kAdmin, cd + "mv vexoevlogdb.sqlite events.keep && mkfifo vexoevlogdb.sqlite").Ok());
    kg::ProgResult r = Within60s(cd + "./cmdpost.elf -n ClearEventLog");
    EXPECT_EQ(r.out, "Error Clearing Event Log\r\n") << r.iStatus;
    r = Within60s(cd + "./cmdpost.elf -n 'DumpEventLog;5'");
    EXPECT_EQ(r.out, "Dump Log Failed\r\n") << r.iStatus;
    ASSERT_TRUE(As(kAdmin, cd + "rm vexoevlogdb.sqlite && ln -s " + kVictimFile + " vexoevlogdb.sqlite").Ok());
    r = Within60s(cd + "./cmdpost.elf -n ClearEventLog");
    EXPECT_EQ(r.out, "Error Clearing Event Log\r\n") << r.iStatus;
    // What a dump and an event's append take with the log as it was, and with a sparse file there instead: no more
    // than a few MiB above it (the file's 512 MiB would show; the sanitizers' own memory is the same in both).
    auto peakKib = [&](const std::string &command) {
        const kg::ProgResult run = Within60s(cd + "/usr/bin/time -f 'peak %M' ./cmdpost.elf -n '" + command + "' 2>&1");
        const size_t at = run.out.rfind("peak ");
        return std::make_pair(run.out, at == std::string::npos ? -1L : std::strtol(run.out.c_str() + at + 5, nullptr, 10));
    };
    ASSERT_TRUE(As(kAdmin, cd + "rm vexoevlogdb.sqlite && mv events.keep vexoevlogdb.sqlite").Ok());
    const long dumpUsual = peakKib("DumpEventLog;5").second, appendUsual = peakKib("ClearCliLog").second;
    ASSERT_TRUE(As(kAdmin, cd + "mv vexoevlogdb.sqlite events.keep && truncate -s 512M vexoevlogdb.sqlite").Ok());
    const auto [dump, dumpKib] = peakKib("DumpEventLog;5");
    EXPECT_EQ(dump.substr(0, 17), "Dump Log Failed\r\n") << dump;
    EXPECT_LT(dumpKib, dumpUsual + 8 * 1024) << dump;
    // An event appended meanwhile (ClearCliLog writes one) looks for the log's last number in its tail only.
    const auto [append, appendKib] = peakKib("ClearCliLog");
    EXPECT_LT(appendKib, appendUsual + 8 * 1024) << append;
    ASSERT_TRUE(As(kAdmin, cd + "rm vexoevlogdb.sqlite && mv events.keep vexoevlogdb.sqlite").Ok());
    EXPECT_EQ(Within60s(cd + "./cmdpost.elf -n ClearEventLog").out, "");
}

// The REST service's certificates in the administrator's folder: a FIFO there holds no start (the other addresses
// are served), a link there is not loaded, and CertInfo is answered.
void MadeByOthers::Certificates()
{
    const std::string cd = "cd /home/admin/apps/webgui/restgate && ";
    auto served = [](const char *pcAddress) {
        return Sh(std::string("curl -s -k --max-time 5 -o /dev/null -w '%{http_code}' https://") + pcAddress +
                  "/api/1.0")
            .out;
    };
    ASSERT_EQ(served("10.0.0.1"), "401");
    ASSERT_TRUE(Sh(cd + "cp 10.0.0.1.p12 /root/victim/10.0.0.1.p12").Ok());
    m_before = Snapshot();
    for (const char *pcMake : {"mkfifo 10.0.0.1.p12", "ln -s /root/victim/10.0.0.1.p12 10.0.0.1.p12"}) {
        ASSERT_TRUE(As(kAdmin, cd + "rm -f 10.0.0.1.p12 && " + pcMake).Ok());
        StartedAgain("/home/admin/apps/webgui/restgate/restgate.elf");
        EXPECT_TRUE(kg::test::WaitFor(60s, [&] { return served("192.168.0.1") == "401"; })) << pcMake;
        EXPECT_EQ(served("10.0.0.1"), "000") << pcMake;
        const kg::ProgResult info = Within60s("cd /home/admin/apps && ./cmdpost.elf -n CertInfo");
        EXPECT_NE(info.out.find("--- No certificate for IP address 10.0.0.1 ---"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("--- Certificate for IP address 192.168.0.1 ---"), std::string::npos) << info.out;
    }
}

// bindery's tape tool output in the programs' folder: a sparse file of 512 MiB put there by the administrator
// after a run is not read (bindery's memory stays small), a FIFO or a link there holds no request, and the next
// run makes the output anew.
void MadeByOthers::ToolOutputSize()
{
    const std::string cd = "cd /home/admin/apps && ";
    ASSERT_TRUE(Sh(cd + "printf 'Exit\\r\\n' | ./cmdpost.elf").Ok());
    ASSERT_TRUE(kg::test::WaitFor(60s, [&] {
        return Sh(cd + "./cmdpost.elf -n ShowDevices").out.find("LTO9-HH") != std::string::npos;
    }));
    const std::string page = cd + "./cmdpost.elf -n 'TapeLogPage;0;DevStats'";
    ASSERT_NE(Within60s(page).out.find("Lifetime media loads"), std::string::npos);
    std::string bindery = Sh("pidof -s bindery.elf").out;
    bindery = bindery.substr(0, bindery.find('\n'));
    const long usualKib = PeakKib(bindery);
    for (const char *pcMake : {"truncate -s 512M tapelog_devstats_sg0", "mkfifo tapelog_devstats_sg0",
                               "ln -s /root/victim.txt tapelog_devstats_sg0"}) {
        ASSERT_TRUE(As(kAdmin, cd + "rm -f tapelog_devstats_sg0 && " + pcMake).Ok());
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(Within60s(page).out.find("Lifetime media loads"), std::string::npos) << pcMake;
        EXPECT_EQ(TypeOf("/home/admin/apps/tapelog_devstats_sg0"), "file of uid 0") << pcMake;
    }
    // Its memory grew by no more than a few MiB (reading the file would have taken its 512 MiB).
    EXPECT_LT(PeakKib(bindery), usualKib + 8 * 1024);
}

// Diag takes the administrator's databases into its archive: a sparse one of 256 MiB takes no more room in /home
// than what it holds on the disk. /home is cut to what it holds and 32 MiB: the archive is still made whole, with
// everything after that database.
void MadeByOthers::DiagDatabaseSize()
{
    const long size = kg::test::FullHome::Kib("size");
    ASSERT_TRUE(As(kAdmin, "cd /home/admin/apps && rm -f vexologin.sqlite && truncate -s 256M vexologin.sqlite").Ok());
    ASSERT_TRUE(Sh("mount -o remount,size=$(($(df -k --output=used /home | tail -1) + 32768))k /home").Ok());
    const kg::ProgResult r = Within60s("cd /home/admin/apps && ./cmdpost.elf -n Diag");
    Sh("mount -o remount,size=" + std::to_string(size) + "k /home");
    EXPECT_EQ(r.out, kDiagOut);
    const std::string members = Sh(std::string("tar tvzf ") + kArchive).out;
    EXPECT_NE(members.find("268435456 "), std::string::npos) << members;
    EXPECT_NE(members.find("/home/admin/apps/vexomap.sqlite"), std::string::npos) << members;
    EXPECT_NE(members.find("/var/log/sysrec/cmdpost.log"), std::string::npos) << members;
}

TEST_P(MadeByOthers, RootTakesNoneOfItAsItsOwn)
{
    (this->*GetParam().run)();
    EXPECT_EQ(Changes(m_before, Snapshot()), "");
}

INSTANTIATE_TEST_SUITE_P(Places, MadeByOthers, ::testing::ValuesIn(kMade),
                         [](const ::testing::TestParamInfo<Made> &info) { return std::string(info.param.pcWhat); });

} // namespace
