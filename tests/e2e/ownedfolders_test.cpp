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

// The owner's process that swaps a name for a link, as long as it lives.
class Swapper {
public:
    Swapper(uid_t uid, const std::string &name, const std::string &target)
    {
        const std::string id = std::to_string(uid);
        m_pid = kg::ProgStart({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", kSwapper, name,
                               target, "600"},
                              true);
        const bool planted = kg::test::WaitFor(10s, [&] { return fs::is_symlink(fs::symlink_status(name)); });
        EXPECT_TRUE(planted) << "the link is in place before the step: " << name;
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

class OwnedFolder : public ::testing::TestWithParam<Place> {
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

    // The step, run while the name is swapped, with its own checks.
    void RunStep(const Place &p);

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

} // namespace
