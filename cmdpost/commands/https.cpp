// HTTPS certificates and web services: CertInfo, CertGen, SSDPServer. The REST service loads one PKCS#12 file per
// interface address from /home/admin/apps/webgui/restgate; the outside network monitor (vexonetmon.service) makes
// the missing ones when it starts. A lock file keeps certificate commands of different sessions apart.
#include "commands/https.h"
#include "board/clirestore.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "cfgvault.h"
#include "fileat.h"
#include "progutil.h"
#include "uniquefd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kAppsDir = "/home/admin/apps"; // the lock file's folder
constexpr const char *kLockName = "cert_gen.lck";
constexpr const char *kCertDir = "/home/admin/apps/webgui/restgate";
constexpr const char *kTempCert = "cli_temp.crt";  // in the command's private folder
constexpr const char *kCertPass = "pass:!RK5m2wd"; // the passphrase restgate loads the certificates with
constexpr int kLockAttempts = 10;
constexpr int kGenerateDots = 16; // one every 5 seconds while the monitor makes the certificates
constexpr unsigned kGenerateDotSeconds = 5;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// The certificate lock: an exclusive flock on the lock file, held while the returned descriptor lives, so that
// every way out of a command, and the end of a process that dies, releases it. The file itself stays: only the
// flock counts. It lies in the administrator's folder: it is reached through the folder's descriptor and is never a
// link (nor a FIFO, which would hold the open). Invalid after ten refused attempts one second apart.
kg::UniqueFd CLILockFileAcquire(PCLIDATA pThis)
{
    for (int i = 1; i <= kLockAttempts; ++i) {
        const kg::UniqueFd apps = kg::OpenFolder(kAppsDir);
        kg::UniqueFd fd(apps ? openat(apps.get(), kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                      0600)
                             : -1);
        struct stat st {};
        if (fd && fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode))
            errno = EINVAL;
        else if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        pThis->SrlPrintf("Cannot acquire certificate lock file attempt %d of 10: %s.\r\n", i, strerror(errno));
        sleep(1);
    }
    pThis->SrlPrintf("%s", "Could not acquire certificate lock file, giving up.\r\n");
    return {};
}

// The address of each network port, in classifier order; a stored text that is no IPv4 address never becomes a
// file name.
std::vector<std::string> PortAddresses(PCLIDATA pThis)
{
    std::vector<std::string> addresses;
    sqlite3 *pDb = CLIDb(pThis);
    if (pDb == nullptr)
        return addresses;
    CLIForEachPort(pDb, [&](const char *pcPort) {
        CString address{NVRDBGetStrNoCr(pDb, "ipaddress", pcPort)};
        addresses.emplace_back(address ? address.get() : "");
        return true;
    });
    return addresses;
}

void LogLines(const char *pcFormat, const std::string &text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        cmdpostdebug3(pcFormat, line.c_str());
}

// One certificate: openssl takes it out of the PKCS#12 file into the temporary PEM file, then prints it without
// signature and public key. Both files are in a private folder (fileat.h), the certificate taken there through its
// folder's descriptor: openssl never sees a name in the administrator's folders. A failure prints its line; the
// folder goes in any case.
void PrintCertificate(PCLIDATA pThis, int certDir, const std::string &name)
{
    const kg::PrivateFolder work = kg::PrivateFolder::Make(kg::kPrivateRoot, "cert.");
    if (!work || !kg::StageAt(certDir, name, work.fd(), name)) {
        cmdpostdebug3("[CertDC] %s\r\n", strerror(errno));
        pThis->SrlPrintf("%s", "Could not extract the certificate file.\r\n");
        return;
    }
    const std::string temp = work / kTempCert;
    const kg::ProgResult extract = kg::ProgRun(
        {"openssl", "pkcs12", "-info", "-in", work / name, "-passin", kCertPass, "-noenc", "-nokeys", "-out", temp}, {},
        true);
    LogLines("[CertDC] %s\r\n", extract.out);
    if (!extract.bStarted) {
        pThis->SrlPrintf("%s", "Could not get certificate info.\r\n");
    } else if (extract.iStatus != 0) {
        pThis->SrlPrintf("%s", "Could not extract the certificate file.\r\n");
    } else {
        cmdpostdebug3("Executing [openssl x509 -in %s -text -certopt no_sigdump,no_pubkey]\r\n", kTempCert);
        const kg::ProgResult show =
            kg::ProgRun({"openssl", "x509", "-in", temp, "-text", "-certopt", "no_sigdump,no_pubkey"}, {}, true);
        if (!show.out.empty())
            pThis->SrlPrintf("%s", show.out.c_str());
        if (!show.Ok())
            pThis->SrlPrintf("%s", "Could not get certificate info.\r\n");
    }
}

// A unit service restarted; false when systemctl did not succeed.
bool RestartService(const char *pcUnit)
{
    return kg::ProgRun({"systemctl", "restart", pcUnit}).Ok();
}

} // namespace

// The certificates' folder is the administrator's: its entries are listed and removed through its descriptor.
int CLIDeleteAllCerts(PCLIDATA pThis)
{
    const kg::UniqueFd dir = kg::OpenFolder(kCertDir);
    bool bOk = dir || errno == ENOENT;
    std::vector<std::string> certs;
    kg::UniqueFd listFd(dir ? openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (DIR *d = listFd ? fdopendir(listFd.get()) : nullptr) {
        listFd.release();
        while (const dirent *e = readdir(d)) {
            const std::string_view name(e->d_name);
            if (name.size() > 4 && name.ends_with(".p12"))
                certs.emplace_back(name);
        }
        closedir(d);
    } else if (dir) {
        bOk = false;
    }
    for (const std::string &name : certs) {
        if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            bOk = false;
    }
    if (!bOk) {
        pThis->SrlPrintf("%s", "Failed to delete certificates");
        return -1;
    }
    return 0;
}

// The certificate of each interface address; a missing file is named and the next address follows.
int CLICertInfo(int, char **, const char *, PCLIDATA pThis)
{
    const kg::UniqueFd lock = CLILockFileAcquire(pThis);
    if (!lock) {
        pThis->SrlPrintf("%s", "Failed to lock certificate file\r\n");
        return -1;
    }
    const kg::UniqueFd certDir = kg::OpenFolder(kCertDir);
    for (const std::string &address : PortAddresses(pThis)) {
        const std::string name = address + ".p12";
        struct stat st {};
        if (!CLIIsIPV4Address(address.c_str(), pThis) || !certDir ||
            fstatat(certDir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            pThis->SrlPrintf("\r\n--- No certificate for IP address %s ---\r\n", address.c_str());
            continue;
        }
        pThis->SrlPrintf("\r\n--- Certificate for IP address %s ---\r\n", address.c_str());
        PrintCertificate(pThis, certDir.get(), name);
    }
    return 0;
}

CLI_CMD_TBL CliCmdCertInfo = {CLICertInfo, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "CertInfo", nullptr, "", "",
    "Displays information about the current HTTPS certificates.", CLI_CERTINFO};

// Throws the certificates away and has the network monitor make new ones, then restarts the web server. The
// monitor gets 80 seconds; any service that does not restart fails the command.
int CLICertGen(int, char **, const char *, PCLIDATA pThis)
{
    const kg::UniqueFd lock = CLILockFileAcquire(pThis);
    if (!lock) {
        pThis->SrlPrintf("%s", "Failed to lock certificate file\r\n");
        return -1;
    }
    if (CLIDeleteAllCerts(pThis) != 0) {
        pThis->SrlPrintf("%s", "Failed to delete certificates\r\n");
        return -1;
    }
    if (!RestartService("vexonetmon.service")) {
        pThis->SrlPrintf("%s", "Failed to restart netmon. Please reboot.\r\n");
        return -1;
    }
    pThis->SrlPrintf("%s", "Generating certificates. This operation will take several minutes.\r\n");
    pThis->SrlPrintf("%s", "Please wait");
    for (int i = 0; i < kGenerateDots; ++i) {
        sleep(kGenerateDotSeconds);
        pThis->SrlPrintf("%s", ".");
    }
    pThis->SrlPrintf("%s", "\r\n");
    if (!RestartService("vexo_gui.service")) {
        pThis->SrlPrintf("%s", "Failed to restart web server. Please reboot.\r\n");
        return -1;
    }
    return 0;
}

CLI_CMD_TBL CliCmdCertGen = {CLICertGen, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "CertGen", nullptr, "", "",
    "Deletes existing self-signed HTTPS certificates and generates new\r\nself-signed HTTPS certificates. This "
    "operation could take several\r\nminutes to complete.\r\n",
    CLI_CERTGEN};

// The set form is CLISSDPServer (the configuration restore enables the server through it too).
void CLIGetSSDPServer(int, char **, const char *, PCLIDATA pThis)
{
    const kg::ProgResult r = kg::ProgRun({"systemctl", "is-enabled", "vexo_ssdp_server.service"}, {}, true);
    const std::string line = r.out.substr(0, r.out.find_first_of("\r\n")).substr(0, 19);
    if (line.empty()) {
        pThis->SrlPrintf("%s", "Failed to get SSDP server status.\r\n");
        return;
    }
    pThis->SrlPrintf("%s\r\n", line.c_str());
}

CLI_CMD_TBL CliCmdSSDPServer = {CLISSDPServer, ValidateEnableDisable, ValidateNoArgs, CLIGetSSDPServer,
    HiddenCmd | DumpConfig, "SSDPServer", nullptr, "[enabled | disabled]", "",
    "Enables/disables the SSDP server functionality on MP1.", CLI_SSDP_SERVER};
