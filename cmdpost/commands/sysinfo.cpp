// System information: Info, Temperature, SFPInfo, the SAS reports, Licenses, OemId, SN, CmTest, Uptime and the
// identity keys the REST service reads at its start (VendorID, ProductID, ModelNumber). They read the parameter
// table, thermwatch's tempdb, the identity files under /etc, the version files and the board's attributes; OemId
// writes /etc/oem, SN the serial number.
#include "commands/records.h"
#include "engine/cli.h"

#include "board/clirestart.h"
#include "commands/ethports.h"
#include "commands/https.h"
#include "commands/licenses.h"
#include "util/general.h"
#include "util/version.h"
#include "cfgvault.h"
#include "progutil.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds eight hex digits: the upper 16 bits are the OEM id and the lower 16 the OEM version.
// CLIOemId writes it, CLIGetOemId reads it, and every identity-file read checks first that it
// exists.
constexpr const char *kOemFile = "/etc/oem";
// CLIGetCPLDVersion reads one decimal integer from this file. CLIInfo shows its high and low
// nibbles as major.minor.
constexpr const char *kCpldVersion = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/version";
// Ends in a slash because CmdpostVersions appends each entry name to it directly.
constexpr const char *kVersionDir = "/etc/vexoversions/";
// Indexed by the OEM id. kMaxOemId is the last index, and both ValidateOemId and CLIGetOemId bound
// ids by it, so the two must change together.
constexpr const char *OemNames[] = {"NONE", "VEXO", "ORVANT", "ORVANTEXT", "KORVALE"};
constexpr unsigned kMaxOemId = 4;
// ValidateSerialNumber accepts a serial number of exactly this many characters.
constexpr size_t kSerialLen = 13;

// Pairs an Info label with the parameter key that is read under each interface's classifier. The
// table ends with a null label, which stops the loop in PrintNetworkSettings.
struct NetItem {
    const char *pcLabel;
    const char *pcKey;
};
// Labels and keys of the per-interface lines of the Info screen, in screen order.
constexpr NetItem aCliNetCmdList[] = {
    {"IPv4_Address", "ipaddress"},       {"IPv4_SubnetMask", "ipsubnetmask"}, {"IPv4_Gateway", "ipgateway"},
    {"IPv4_DHCP", "ipdhcprev1"},         {"IPv6_Address", "ipaddressv6"},     {"IPv6_Gateway", "ipgatewayv6"},
    {"IPv6_IPDHCP", "ipdhcpv6rev1"},     {"EthPortUpDown", "ethportupdownrev2"}, {"EthPortSpeed", "ethportspeed"},
    {"EthMTU", "ethmtu"},                {"EthHwAddr", "ethhwaddr"},          {nullptr, nullptr},
};

// These deleters let unique_ptr free the parameter strings, close FILE handles and close
// directories on every return path, early error returns included.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

using cmdpost::net::Db;

// Returns the stored text for the key under the classifier, freed with std::free when the CString
// goes. Without a database handle it returns an empty pointer, which callers treat like a missing
// key.
CString Param(PCLIDATA pThis, const char *pcKey, const char *pcClassifier = NVR_NOQUALIFIER)
{
    return CString{Db(pThis) ? NVRDBGetStr(pThis->pDbHandle, pcKey, pcClassifier) : nullptr};
}

// "<label> = <value>" with the stored value's own line end, or the label's Unknown line.
void PrintParam(PCLIDATA pThis, const char *pcKey, const char *pcLine, const char *pcUnknown)
{
    if (CString v = Param(pThis, pcKey))
        CLIPrintf(pThis, pcLine, v.get());
    else
        CLIPrintf(pThis, "%s", pcUnknown);
}

// Prints a program's output line by line.
void PrintProgramOutput(PCLIDATA pThis, const std::vector<std::string> &argv)
{
    // Each captured line is printed as it stands; no line end is added.
    for (const std::string &line : cmdpost::net::OutputLines(argv))
        pThis->SrlPrintf("%s", line.c_str());
}

// "40" -> "4 external \n"; a value of another length stays "unassigned".
std::string SasConfiguration(const char *pcValue)
{
    // A missing value (no database or no key) or one not exactly two characters long gives
    // "unassigned". For "04" the result is "4 internal \n", for "44" it is "4 external 4 internal
    // \n", and for "00" only "\n".
    if (pcValue == nullptr || std::strlen(pcValue) != 2)
        return "unassigned\n";
    std::string text;
    if (pcValue[0] != '0')
        text += std::string(1, pcValue[0]) + " external ";
    if (pcValue[1] != '0')
        text += std::string(1, pcValue[1]) + " internal ";
    return text + "\n";
}

// Walks the "net" classifiers in sorted order. For each named interface it prints every listed key
// that has a value, with label and padding only in verbose mode.
void PrintNetworkSettings(PCLIDATA pThis)
{
    if (Db(pThis) == nullptr)
        return;
    char acName[4096];
    for (sqlite3_stmt *it = NVRDBGetFirstClassifierSorted(pThis->pDbHandle, "net"); it != nullptr;
         it = NVRDBGetNextClassifier(pThis->pDbHandle, it)) {
        // Cleared before each fetch, so a classifier whose name cannot be read is skipped rather
        // than printed under the previous interface's name.
        acName[0] = '\0';
        NVRDBGetClassifierStr(pThis->pDbHandle, it, acName, sizeof acName);
        if (acName[0] == '\0')
            continue;
        for (const NetItem *p = aCliNetCmdList; p->pcLabel != nullptr; ++p) {
            CString v = Param(pThis, p->pcKey, acName);
            // Values that are empty or only a line end are left out, so an unset setting prints no
            // line at all.
            if (!v || v.get()[0] == '\0' || std::strcmp(v.get(), "\n") == 0)
                continue;
            if (pThis->bVerboseFlag) {
                // Pads so the "=" lands where the other Info lines put it: name, blank, label and
                // pad always total 22 characters. For "eth0" and "IPv4_Address", 21 - (4 + 12)
                // gives 5 blanks. A negative pad is clamped to 0 because a negative "%*s" width
                // would left-justify instead.
                const int pad = 21 - static_cast<int>(std::strlen(acName) + std::strlen(p->pcLabel));
                CLIPrintf(pThis, "%q %q%*s= ", acName, p->pcLabel, pad > 0 ? pad : 0, "");
            }
            // Only a carriage return is added here; the line end comes from the stored value.
            CLIPrintf(pThis, "%s\r", v.get());
        }
    }
}

bool OemFileExists()
{
    struct stat st;
    // Only existence is tested here; whether the file can be read shows up at the later fopen.
    return stat(kOemFile, &st) == 0;
}

} // namespace

extern "C" {

int CLIGetCPLDVersion(void)
{
    File f{std::fopen(kCpldVersion, "r")};
    int v = 0;
    // Returns -1 when the file cannot be opened or holds no leading integer. CLIInfo prints
    // "ERROR" for -1.
    return f && std::fscanf(f.get(), "%d", &v) == 1 ? v : -1;
}

int CLIDetermineKernelType(char *pcKernelType)
{
    // Scans the kernel command line's blank-separated words for the first "ProductionKnl" or
    // "AlternateKnl" and copies "Production" or "Alternate" into pcKernelType, which must hold 11
    // bytes. On -1 the buffer is left untouched, so the caller's default text stays.
    kg::ProgResult r = kg::ProgRun({"cat", "/proc/cmdline"}, {}, true);
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        end = end == std::string::npos ? r.out.size() : end;
        // Each line is cut to 1023 characters; a marker word placed beyond that is not seen.
        const std::string line = r.out.substr(pos, std::min<size_t>(end - pos, 1023));
        for (size_t at = 0; at < line.size();) {
            size_t word = line.find_first_not_of(' ', at);
            if (word == std::string::npos)
                break;
            size_t stop = line.find(' ', word);
            const std::string token = line.substr(word, stop == std::string::npos ? std::string::npos : stop - word);
            if (token == "ProductionKnl" || token == "AlternateKnl") {
                std::strcpy(pcKernelType, token == "ProductionKnl" ? "Production" : "Alternate");
                return 0;
            }
            at = stop == std::string::npos ? line.size() : stop;
        }
        // When the last line has no line end, end equals the size, so pos passes the size and the
        // loop stops.
        pos = end + 1;
    }
    return -1;
}

// Takes the first report line that contains pcString at all, even as part of another word. It
// writes that line's second field plus "\n", cut to 79 characters, so pcVal needs 80 bytes. When
// no line matches, it returns 0 with pcVal unchanged if the report started, else -1.
int CliGetVerFromVersionJson(char *pcString, char *pcVal)
{
    bool bStarted = false;
    for (const std::string &line : VersionReport(&bStarted)) {
        if (line.find(pcString) == std::string::npos)
            continue;
        // The second blank-separated field, as awk prints it: with its line end.
        size_t a = line.find_first_not_of(' ');
        a = a == std::string::npos ? std::string::npos : line.find(' ', a);
        a = a == std::string::npos ? std::string::npos : line.find_first_not_of(' ', a);
        // For "  guiversion 1.2.3 beta" the field found is "1.2.3". A line with one field yields
        // an empty value, so pcVal becomes "\n".
        std::string value = a == std::string::npos ? std::string() : line.substr(a, line.find(' ', a) - a);
        value = (value + "\n").substr(0, 79);
        std::strcpy(pcVal, value.c_str());
        return 0;
    }
    return bStarted ? 0 : -1;
}

void CmdpostVersions(PCLIDATA pThis)
{
    // Prints the first line (at most 127 characters) of each regular file in the directory, in
    // readdir order, each followed by "\r". The "." and ".." entries fail the regular-file test.
    std::unique_ptr<DIR, DirCloser> dir{opendir(kVersionDir)};
    if (!dir)
        return;
    while (const dirent *e = readdir(dir.get())) {
        // The joined path is cut to 39 characters; for a longer name, the cut path is what is
        // stat'ed and opened.
        std::string path = (std::string(kVersionDir) + e->d_name).substr(0, 39);
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        File f{std::fopen(path.c_str(), "r")};
        char acLine[128];
        if (f && std::fgets(acLine, sizeof acLine, f.get()) != nullptr)
            CLIPrintf(pThis, "%s\r", acLine);
    }
}

// Prints a fixed sequence of lines. Each lookup that fails prints its own Unknown or ERROR text
// and the rest still follows, so the command always returns 0.
int CLIInfo(int argc, char **argv, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "Device Status         = %s\r\n", "Good");
    CLIPrintf(pThis, "Device                = \"%s %s\"\r\n", kCmdpostProductId, kCmdpostModelId);
    PrintParam(pThis, "sernum", "Serial Number         = %s", "Serial Number Unknown\r\n");
    // The NoCr read drops the stored line end, so the two-character test in SasConfiguration sees
    // only the digits.
    CString conn{Db(pThis) ? NVRDBGetStrNoCr(pThis->pDbHandle, "connconfigrev1", NVR_NOQUALIFIER) : nullptr};
    CLIPrintf(pThis, "SAS Configuration     = %s", SasConfiguration(conn.get()).c_str());
    PrintParam(pThis, "controllername", "Controller Name       = %s", "Controller Name Unknown\r\n");
    CLIPrintf(pThis, "Device Version        = %s\r\nBuild Number          = %s\r\n", acFbVersion,
              acFbBuildN);
    CLIPrintf(pThis, "Build Type            = %s\r\n", acFbBuildType);
    char acDate[21];
    CLIGetBuildDate(acDate, sizeof acDate);
    CLIPrintf(pThis, "Build Date            = %s\r\n", acDate);
    const int v = CLIGetCPLDVersion();
    if (v == -1)
        CLIPrintf(pThis, "%s", "CPLD Version          = ERROR\r\n");
    else
        CLIPrintf(pThis, "CPLD Version          = %d.%d\r\n", (v >> 4) & 0xF, v & 0xF);
    PrintParam(pThis, "sasfwversion", "SAS FW Revision       = %s", "SAS FW Revision Unknown\r\n");
    char acKey[] = "guiversion";
    char acGui[80] = "";
    // The version's own line end ends the line; a report without the version prints the label alone.
    if (CliGetVerFromVersionJson(acKey, acGui) == 0)
        CLIPrintf(pThis, "Gui Version           = %s", acGui);
    else
        CLIPrintf(pThis, "%s", "Gui Version           = Unknown");
    // The default survives when no kernel marker is found on the command line.
    char acKernel[16] = "Unknown";
    CLIDetermineKernelType(acKernel);
    CLIPrintf(pThis, "Kernel Type           = %s\r\n", acKernel);
    PrintNetworkSettings(pThis);
    PrintParam(pThis, "speedwrite", "SpeedWrite            = %s", "SpeedWrite            = Unknown\r\n");
    PrintParam(pThis, "speedread", "SpeedRead             = %s", "SpeedRead             = Unknown\r\n");
    // Hands on Info's own arguments, which ValidateNoArgs has already required to be none, so the
    // mapping-mode getter prints its line here.
    CliCmdiSCSIMappingMode.GetCmd(argc, argv, nullptr, pThis);
    CLIPrintf(pThis, "%s", "\r\nApp Versions:\r\n");
    CmdpostVersions(pThis);
    return 0;
}

// Uses the row's columns by position: 0 the sensor name, 1 a shell command that prints the raw
// reading, 2 the divisor, 3 and 4 the warning and critical levels, 5 the status. The header is
// printed even when there is no database or the query cannot be prepared.
void CLIGetTemperature(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s", "Sensor (Degrees C)            Current   Warn      Crit      Status\r\n");
    CLIPrintf(pThis, "%s\r\n", std::string(70, '=').c_str());
    sqlite3_stmt *pStmt = nullptr;
    if (Db(pThis) == nullptr ||
        sqlite3_prepare_v2(pThis->pDbHandle, "SELECT * FROM tempdb ;", -1, &pStmt, nullptr) != SQLITE_OK)
        return;
    while (sqlite3_step(pStmt) == SQLITE_ROW) {
        auto text = [pStmt](int i) {
            const unsigned char *p = sqlite3_column_text(pStmt, i);
            return std::string(p ? reinterpret_cast<const char *>(p) : "");
        };
        const std::string status = text(5);
        // Rows whose status thermwatch does not accept are skipped completely.
        if (!ThermwatchSensorStatusValid(status.c_str()))
            continue;
        CLIPrintf(pThis, "%-30s", text(0).c_str());
        // The command is cut to 255 characters, run through the shell, and the first integer it
        // prints is taken as the raw reading.
        const std::string readCmd = text(1).substr(0, 255);
        cmdpostdebug3("Executing %s", readCmd.c_str());
        kg::ProgResult r = kg::ProgRunShell(readCmd);
        int iRaw = 0;
        const bool bRead = r.bStarted && std::sscanf(r.out.c_str(), "%d", &iRaw) == 1;
        if (!r.bStarted)
            cmdpostdebug1("Unable to execute %s", readCmd.c_str());
        else if (!bRead)
            cmdpostdebug1("Error reading Alert state");
        const int iDivisor = sqlite3_column_int(pStmt, 2);
        // A divisor of 0 shows 0 instead of dividing by zero. A raw 45678 with divisor 1000 shows
        // 45, because integer division truncates.
        auto scaled = [iDivisor](int v) { return iDivisor == 0 ? 0 : v / iDivisor; };
        // A sensor that gave no reading shows none: never the value of the row before it.
        if (bRead)
            CLIPrintf(pThis, "%-10d", scaled(iRaw));
        else
            CLIPrintf(pThis, "%-10s", "Unknown");
        CLIPrintf(pThis, "%-10d", scaled(sqlite3_column_int(pStmt, 3)));
        CLIPrintf(pThis, "%-10d", scaled(sqlite3_column_int(pStmt, 4)));
        CLIPrintf(pThis, "%-10s", status.c_str());
        CLIPrintf(pThis, "%s", "\r\n");
    }
    // Reached whether stepping ended on the last row or on an error, so the statement is always
    // finalized after a successful prepare.
    sqlite3_finalize(pStmt);
}

int ValidateSfpInfo(int argc, char **argv, PCLIDATA pThis)
{
    // Requires exactly one argument: "all" in any case, or a port name that CheckEthPortName
    // accepts.
    return argc == 2 && (strcasecmp(argv[1], "all") == 0 || CheckEthPortName(pThis, argv[1]));
}

void CLIGetSfpInfo(int, char **argv, const char *, PCLIDATA pThis)
{
    // The port word reaches the script as its own argument, not through a shell.
    PrintProgramOutput(pThis, {"python3", "/home/admin/apps/system/sfpinfo.py", "--dataport", argv[1], "--eeprom"});
}

int CLISasConnectorStats(int argc, char **argv, const char *, PCLIDATA pThis)
{
    std::vector<std::string> args = {"/usr/bin/python", "/home/admin/apps/system/storcli.py", "show", "stats"};
    // The optional word, which ValidateVerboseOrNoArgs has checked, is passed on to the script.
    if (argc == 2)
        args.emplace_back(argv[1]);
    PrintProgramOutput(pThis, args);
    return 0;
}

int CLISASPortList(int, char **, const char *, PCLIDATA pThis)
{
    PrintProgramOutput(pThis, {"python", "system/storcli.py", "show", "phys"});
    return 0;
}

int CLILicenses(int, char **, const char *, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag) {
        CLIPrintf(pThis, "%s", "; Name               Type\r\n");
        CLIPrintf(pThis, ";%s\r\n", std::string(79, '=').c_str());
    }
    // The table ends with a row whose component is "EOT"; that row is not printed.
    for (const LICENSE_ROW *p = aLicenses; std::strcmp(p->pcComponent, "EOT") != 0; ++p)
        CLIPrintf(pThis, "  %-18s %-14s %s\r\n", p->pcComponent, p->pcLicense, p->pcNote);
    return 0;
}

// Fills pcString, which needs 80 bytes, with the file's first line, keeping its line end. On any
// failure it stores "Unknown" and returns -1. Every file read requires /etc/oem to exist first.
// Messages go to the session, or to stdout when there is none.
int CliGetOemString(PCLIDATA pThis, const char *pcFileName, char *pcString)
{
    auto say = [pThis](const char *pcFmt, const char *pcArg) {
        if (pThis != nullptr)
            pThis->SrlPrintf(pcFmt, pcArg);
        else
            std::printf(pcFmt, pcArg);
    };
    if (!OemFileExists()) {
        say("ERROR: File not found => %s\n", kOemFile);
        std::strcpy(pcString, "Unknown");
        return -1;
    }
    File f{std::fopen(pcFileName, "r")};
    if (!f) {
        say("ERROR: Unable to open %s\r\n", pcFileName);
        std::strcpy(pcString, "Unknown");
        return -1;
    }
    if (std::fgets(pcString, 80, f.get()) == nullptr) {
        say("ERROR: Unable to read from %s\r\n", pcFileName);
        std::strcpy(pcString, "Unknown");
        return -1;
    }
    return 0;
}

void CLIGetOemId(int, char **, const char *, PCLIDATA pThis)
{
    if (!OemFileExists()) {
        CLIPrintf(pThis, "OEM ID:      %s\r\n", "NONE");
        CLIPrintf(pThis, "OEM VERSION: %d\r\n", 0);
    } else {
        File f{std::fopen(kOemFile, "r")};
        if (!f) {
            CLIPrintf(pThis, "ERROR: Unable to open %s\r\n", kOemFile);
            return;
        }
        unsigned int dwOem = 0;
        // Reads up to eight hex digits. "00010005" gives id 1, shown as "VEXO", and version 5.
        if (std::fscanf(f.get(), "%08x", &dwOem) != 1) {
            CLIPrintf(pThis, "ERROR: Unable to read from %s\r\n", kOemFile);
            return;
        }
        const unsigned id = dwOem >> 16;
        CLIPrintf(pThis, "RAW:         %08x\r\n", dwOem);
        // An id the name table does not know is shown as unknown, never read past the table.
        CLIPrintf(pThis, "OEM NAME:    %s\r\n", id <= kMaxOemId ? OemNames[id] : "UNKNOWN");
        CLIPrintf(pThis, "OEM VERSION: %d\r\n", static_cast<int>(dwOem & 0xFFFF));
    }
    const struct {
        const char *pcFmt, *pcFile;
    } lines[] = {{"OEM Vendor:  %s\r\n", "/etc/vendorid"},
                 {"OEM Product: %s\r\n", "/etc/productid"},
                 {"OEM Model:   %s\r\n", "/etc/model"}};
    for (const auto &l : lines) {
        char acText[80];
        // An identity file that cannot be read prints its error and its line is left out.
        if (CliGetOemString(pThis, l.pcFile, acText) == 0)
            CLIPrintf(pThis, l.pcFmt, acText);
    }
}

int ValidateOemId(int argc, char **argv, PCLIDATA pThis)
{
    // Three words are the command, the id and the version; only the id is range-checked, and
    // CLIOemId keeps the version's low 16 bits.
    if (argc != 3) {
        pThis->SrlPrintf("ERROR: Wrong number of arguments, expecting 2, received %d\r\n", argc);
        return 0;
    }
    // A word that is not a number is a usage error. The id is judged before it is cut to 16 bits: 65541 is too
    // large, not 5.
    char *end = nullptr;
    errno = 0;
    // Base 0 takes decimal, "0x" hex and leading-zero octal, so "0x4" and "4" are the same id.
    const unsigned long ulId = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0')
        return 0;
    if (errno != 0 || ulId > kMaxOemId) {
        pThis->SrlPrintf("ERROR: OemIdArg invalid: Too Large, Max is %d\r\n", static_cast<int>(kMaxOemId));
        return 0;
    }
    return 1;
}

int CLIOemId(int, char **argv, const char *, PCLIDATA pThis)
{
    // Relies on ValidateOemId having checked the word count and the id. Id 2 with version 0x10
    // makes the word 00020010.
    const unsigned id = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) & 0xFFFF;
    const unsigned ver = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) & 0xFFFF;
    const unsigned word = id << 16 | ver;
    cmdpostdebug1("INFO OemIdArg is:    %04x\r\n", id);
    cmdpostdebug1("INFO OemIdVerArg is: %04x\r\n", ver);
    cmdpostdebug1("INFO New OemId is:   %08x\r\n", word);
    File f{std::fopen(kOemFile, "w")};
    if (!f) {
        CLIPrintf(pThis, "ERROR: Unable to open %s\r\n", kOemFile);
        return -1;
    }
    const int n = std::fprintf(f.get(), "%08x", word);
    cmdpostdebug1("INFO: fprintf returned %d\r\n", n);
    // A count other than 8 is a short write. Otherwise the file is released and closed here so
    // that a failed close is caught; on a short write the File still owns the handle and closes it
    // on return.
    if (n != 8 || std::fclose(f.release()) != 0) {
        CLIPrintf(pThis, "ERROR: Unable to write %08x to %s\r\n", word, kOemFile);
        return -1;
    }
    CLIPrintf(pThis, "INFO: New Oem Id is: %08x\r\n", word);
    return 0;
}

int ValidateSerialNumber(int argc, char **argv, PCLIDATA)
{
    // Requires exactly one argument of kSerialLen characters.
    if (argc != 2 || std::strlen(argv[1]) != kSerialLen)
        return 0;
    // The serial number ends every target's IQN ("...sn-<serial>.<n>", a configfs directory name) and the unique
    // default password: only the characters an iSCSI name may hold (letters, digits, '-' and '.'; not ':', which
    // the password of an HTTP Basic login cannot carry). Anything else would make the IQN no iSCSI name, a '/' a
    // path.
    for (const char *p = argv[1]; *p != '\0'; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
              *p == '.'))
            return 0;
    return 1;
}

int CLISetSn(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    // All certificates are deleted only when storing the serial number succeeded; a refused set
    // leaves them in place.
    const int iResult = CLIGenericSetUnit(argc, argv, pcDbKey, pThis);
    if (iResult == 0)
        CLIDeleteAllCerts(pThis);
    return iResult;
}

void CLIGetCmTest(int, char **, const char *, PCLIDATA pThis)
{
    CLIPerformCMTest(pThis);
}

int CLIGetUptime(int, char **, const char *, PCLIDATA pThis)
{
    // Keeps the uptime output up to its first comma, and cuts each line to 79 characters.
    for (const std::string &line : cmdpost::net::OutputLines({"/bin/sh", "-c", "uptime | cut -d , -f 1"}))
        pThis->SrlPrintf("%s", line.substr(0, 79).c_str());
    return 0;
}

} // extern "C"

// Only the first handler/validator pair is filled, so Info takes no arguments and runs at once.
CLI_CMD_TBL CliCmdInfo = {CLIInfo, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | OemConfigAllowed | ImmediateROAllowed | DumpConfig | InBandCmd, "Info", nullptr,
    "", "",
    "Displays version number and other system information for key\r\ncomponents of the unit.", CLI_INFO};
// Only the get pair is filled: Temperature can be read and never set.
CLI_CMD_TBL CliCmdTemperature = {nullptr, nullptr, ValidateNoArgs, CLIGetTemperature,
    NoReservation | DumpConfig | InBandCmd, "Temperature", nullptr, "", "",
    "Displays the current operating temperatures of the various\r\ntemperature sensors in degrees Celsius.",
    CLI_TEMPERATURE};
CLI_CMD_TBL CliCmdSFPInfo = {nullptr, nullptr, ValidateSfpInfo, CLIGetSfpInfo,
    NoReservation | DisableOnError | DumpConfig, "SFPInfo", nullptr, "", "[DP1 | DP2 | all]",
    "SFPInfo displays information about the specified SFP(s).", CLI_SFP_INFO};
CLI_CMD_TBL CliCmdSASConnectorStats = {CLISasConnectorStats, ValidateVerboseOrNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed | DumpConfig, "SASConnectorStats", nullptr,
    "<verbose>", "",
    "Displays SAS PHY error statistics. The argument \"verbose\"\r\nwill print out the legend for the header values.",
    CLI_SAS_CONNECTOR_STATS};
CLI_CMD_TBL CliCmdSASPortList = {CLISASPortList, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed | DumpConfig, "SASPortList", nullptr, "", "",
    "Displays SAS PHY link information.", CLI_SAS_PORT_LIST};
CLI_CMD_TBL CliCmdLicenses = {CLILicenses, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Licenses", nullptr, "", "",
    "Displays the collection of relevant open source licenses used by\r\nthe unit.", CLI_LICENSES};
// With arguments, ValidateOemId and CLIOemId write the id; with none, ValidateNoArgs and
// CLIGetOemId show it.
CLI_CMD_TBL CliCmdOemId = {CLIOemId, ValidateOemId, ValidateNoArgs, CLIGetOemId,
    HiddenCmd, "OemId", nullptr, "[Oem ID,OEM Version]", "",
    "Manipulates OEM information on the board.", CLI_OEM_ID};
// "sernum" is passed as pcDbKey to CLISetSn and CLIGenericGetUnit, and it is the same key the Info
// screen prints.
CLI_CMD_TBL CliCmdSN = {CLISetSn, ValidateSerialNumber, ValidateNoArgs, CLIGenericGetUnit,
    HiddenCmd, "SN", "sernum", "[ABCDEFG123456]", "",
    "SN is used to set the serial number. The serial number is a\r\n13 character field. The first seven "
    "alphanumeric characters\r\nare an abbreviation representing the product name. The remaining\r\nsix digits "
    "are the individual system's number.\r\n\r\nA reboot is required after assigning a new serial number.",
    CLI_SN};
CLI_CMD_TBL CliCmdCmTest = {nullptr, nullptr, ValidateNoArgs, CLIGetCmTest, HiddenCmd, "CmTest", nullptr, "", "",
    "Checks various components to ensure the board is functioning properly.", CLI_CM_TEST};
CLI_CMD_TBL CliCmdUptime = {CLIGetUptime, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "Uptime", nullptr, "", "",
    "Returns the time [days hrs:min:sec] since the last reboot.", CLI_UPTIME};
// Identity keys restgate reads at its start.
CLI_CMD_TBL CliCmdVendorID = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "VendorID", "vendorid", "", "", nullptr,
    CLI_VENDOR_ID};
// CLIGenericGetUnit prints the parameter named by the key column, here "productid".
CLI_CMD_TBL CliCmdProductID = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "ProductID", "productid", "", "", nullptr,
    CLI_PRODUCT_ID};
// Reads the "model" parameter through the same generic getter.
CLI_CMD_TBL CliCmdModelNumber = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "ModelNumber", "model", "", "", nullptr,
    CLI_MODEL_NUMBER};
