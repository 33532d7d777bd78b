// HTTPS certificates and web services: CertInfo, CertGen, SSDPServer. The REST service loads one PKCS#12 file per
// interface address from /home/admin/apps/webgui/restgate; the outside network monitor (vexonetmon.service) makes
// the missing ones when it starts. A lock file keeps certificate commands of different sessions apart.
#include "commands/https.h"
#include "board/clirestore.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "cfgvault.h"
#include "progutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char *kLockFile = "/home/admin/apps/cert_gen.lck";
constexpr const char *kCertDir = "/home/admin/apps/webgui/restgate";
constexpr const char *kTempCert = "cli_temp.crt";  // in the programs' folder, the working directory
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
// flock counts. Invalid after ten refused attempts one second apart.
kg::UniqueFd CLILockFileAcquire(PCLIDATA pThis)
{
    for (int i = 1; i <= kLockAttempts; ++i) {
        kg::UniqueFd fd(open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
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
// signature and public key. A failure prints its line; the temporary file goes in any case.
void PrintCertificate(PCLIDATA pThis, const std::string &path)
{
    const kg::ProgResult extract = kg::ProgRun(
        {"openssl", "pkcs12", "-info", "-in", path, "-passin", kCertPass, "-noenc", "-nokeys", "-out", kTempCert}, {},
        true);
    LogLines("[CertDC] %s\r\n", extract.out);
    if (!extract.bStarted) {
        pThis->SrlPrintf("%s", "Could not get certificate info.\r\n");
    } else if (extract.iStatus != 0) {
        pThis->SrlPrintf("%s", "Could not extract the certificate file.\r\n");
    } else {
        cmdpostdebug3("Executing [openssl x509 -in %s -text -certopt no_sigdump,no_pubkey]\r\n", kTempCert);
        const kg::ProgResult show =
            kg::ProgRun({"openssl", "x509", "-in", kTempCert, "-text", "-certopt", "no_sigdump,no_pubkey"}, {}, true);
        if (!show.out.empty())
            pThis->SrlPrintf("%s", show.out.c_str());
        if (!show.Ok())
            pThis->SrlPrintf("%s", "Could not get certificate info.\r\n");
    }
    if (unlink(kTempCert) != 0 && errno != ENOENT)
        cmdpostdebug3("[rmTempCert] %s\r\n", strerror(errno));
}

// A unit service restarted; false when systemctl did not succeed.
bool RestartService(const char *pcUnit)
{
    return kg::ProgRun({"systemctl", "restart", pcUnit}).Ok();
}

} // namespace

int CLIDeleteAllCerts(PCLIDATA pThis)
{
    std::error_code ec;
    bool bOk = true;
    for (const auto &entry : std::filesystem::directory_iterator(kCertDir, ec)) {
        if (entry.path().extension() == ".p12" && unlink(entry.path().c_str()) != 0 && errno != ENOENT)
            bOk = false;
    }
    if (!bOk || (ec && ec != std::errc::no_such_file_or_directory)) {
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
    for (const std::string &address : PortAddresses(pThis)) {
        const std::string path = std::string(kCertDir) + "/" + address + ".p12";
        if (!CLIIsIPV4Address(address.c_str(), pThis) || access(path.c_str(), F_OK) != 0) {
            pThis->SrlPrintf("\r\n--- No certificate for IP address %s ---\r\n", address.c_str());
            continue;
        }
        pThis->SrlPrintf("\r\n--- Certificate for IP address %s ---\r\n", address.c_str());
        PrintCertificate(pThis, path);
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
