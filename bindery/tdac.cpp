// Tape status: the field templates, the tool runs whose text output they are parsed from, the cartridge and
// log-page requests and the cleaning check.
#include "tdac.h"

#include "fileat.h"
#include "progutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct TEMPLATE {
    const char *pcSearch;
    const char *pcJson;
};

// The field block in order: cartridge 0-6, TapeAlert 7-56, device statistics 57-62, sequential access 63-64,
// read errors 65-69, write errors 70-74, data compression 75-85.
constexpr int kCart = 0, kTa = 7, kDevStats = 57, kSeqAcc = 63, kRdErr = 65, kWrErr = 70, kDataComp = 75;

constexpr TEMPLATE aCart[] = {{"Load count:", ""},          {"written in medium life:", ""},
                              {"read in medium life:", ""}, {"Medium manufacturer:", ""},
                              {"Medium serial number:", ""}, {"Medium density code:", ""},
                              {"Barcode:", ""}};

constexpr TEMPLATE aTapeAlert[] = {
    {"Read warning:", "Read Warning (W)"},
    {"Write warning:", "Write Warning (W)"},
    {"Hard error:", "Hard Error (W)"},
    {"Media:", "Medium (C)"},
    {"Read failure:", "Read Failure (C)"},
    {"Write failure:", "Write Failure (C)"},
    {"Media life:", "Medium Life (W)"},
    {"Not data grade:", "Not Data Grade (W)"},
    {"Write protect:", "Write Protect (C)"},
    {"No removal:", "Volume Removal Prevented (I)"},
    {"Cleaning media:", "Cleaning Volume (I)"},
    {"Unsupported format:", "Unsupported Format (I)"},
    {"Recoverable mechanical cartridge failure:", "Recoverable Mechanical Cartridge Failure (C)"},
    {"Unrecoverable mechanical cartridge failure:", "Unrecoverable Mechanical Cartridge Failure (C)"},
    {"Memory chip in cartridge failure:", "Memory Chip in Cartridge Failure (W)"},
    {"Forced eject:", "Forced Eject (C)"},
    {"Read only format:", "Read Only Format (W)"},
    {"Tape directory corrupted on load:", "Tape Directory Corrupted on Load (W)"},
    {"Nearing media life:", "Nearing Medium Life (I)"},
    {"Cleaning required:", "Cleaning Required (C)"},
    {"Cleaning requested:", "Cleaning Requested (W)"},
    {"Expired cleaning media:", "Expired Cleaning Volume (C)"},
    {"Invalid cleaning tape:", "Invalid Cleaning Volume (C)"},
    {"Retension requested:", "Retension Requested (W)"},
    {"Dual port interface error:", "Dual Port Interface Error (W)"},
    {"Cooling fan failing:", "Cooling Fan Failure (W)"},
    {"Power supply failure:", "Power Supply Failure (W)"},
    {"Power consumption:", "Power Consumption (W)"},
    {"Drive maintenance:", "Drive Preventive Maintenance Required (W)"},
    {"Hardware A:", "Hardware A (C)"},
    {"Hardware B:", "Hardware B (C)"},
    {"Interface:", "Primary Interface (W)"},
    {"Eject media:", "Eject Volume (C)"},
    {"Microcode update fail:", "Microcode Update Fail (W)"},
    {"Drive humidity:", "Drive Humidity (W)"},
    {"Drive temperature:", "Drive Temperature (W)"},
    {"Drive voltage:", "Drive Voltage (W)"},
    {"Predictive failure:", "Predictive Failure (C)"},
    {"Diagnostics required:", "Diagnostics Required (W)"},
    {"Lost statistics:", "Lost Statistics (W)"},
    {"Tape directory invalid at unload:", "Tape Directory Invalid at Unload (W)"},
    {"Tape system area write failure:", "Tape System Area Write Failure (C)"},
    {"Tape system area read failure:", "Tape System Area Read Failure (C)"},
    {"No start of data:", "No Start of Data (C)"},
    {"Loading failure:", "Loading or Threading Failure (C)"},
    {"Unrecoverable unload failure:", "Unrecoverable Unload Failure (C)"},
    {"Automation interface failure:", "Automation Interface Failure (C)"},
    {"Firmware failure:", "Firmware Failure (W)"},
    {"WORM medium - integrity check failed:", "WORM Volume - Integrity Check Failed (W)"},
    {"WORM medium - overwrite attempted:", "WORM Volume - Overwrite Attempted (W)"},
};

constexpr TEMPLATE aDevStats[] = {
    {"Lifetime media loads:", "Lifetime Media Loads"},
    {"Lifetime cleaning operations:", "Lifetime Cleaning Operations"},
    {"Lifetime power on hours:", "Lifetime Power On Hours"},
    {"Lifetime media motion (head) hours:", "Lifetime Media Motion (Head) Hours"},
    {"last successful cleaning operation:", "Media Motion (Head) Hours Since Last Successful Cleaning"},
    {"Lifetime metres of tape processed:", "Lifetime Metres of Tape Processed"},
};

constexpr TEMPLATE aSeqAcc[] = {{"Cleaning action required", ""}, {"Cleaning action not required", ""}};

constexpr TEMPLATE aRdErr[] = {
    {"without substantial delay =", "Read Errors Corrected Without Substantial Delay"},
    {"with possible delays =", "Read Errors Corrected With Possible Delays"},
    {"rewrites or rereads =", "Total Rereads"},
    {"errors corrected =", "Total Read Errors Corrected"},
    {"uncorrected errors =", "Total Read Errors Uncorrected"},
};

constexpr TEMPLATE aWrErr[] = {
    {"without substantial delay =", "Write Errors Corrected Without Substantial Delay"},
    {"with possible delays =", "Write Errors Corrected With Possible Delays"},
    {"rewrites or rereads =", "Total Rewrites"},
    {"errors corrected =", "Total Write Errors Corrected"},
    {"uncorrected errors =", "Total Write Errors Uncorrected"},
};

// The JSON name is the search string without its final colon.
constexpr const char *aDataComp[] = {
    "Read compression ratio x100:",       "Write compression ratio x100:", "Megabytes transferred to server:",
    "Bytes transferred to server:",       "Megabytes read from tape:",     "Bytes read from tape:",
    "Megabytes transferred from server:", "Bytes transferred from server:", "Megabytes written to tape:",
    "Bytes written to tape:",             "Data compression enabled:",
};

constexpr std::pair<const char *, const char *> aDensity[] = {
    {"0x62", "LTO-10"}, {"0x60", "LTO-9"}, {"0x5e", "LTO-8"}, {"0x5d", "LTO-8M"}, {"0x5c", "LTO-7"},
    {"0x5a", "LTO-6"},  {"0x58", "LTO-5"}, {"0x46", "LTO-4"}, {"0x44", "LTO-3"},
};

struct KINDINFO {
    const char *pcName;
    std::array<const char *, 3> tool; // program and its options, before the device
};
constexpr KINDINFO aKinds[kTdacKinds] = {
    {"cleaning", {"sg_logs", "-p", "0x0C"}}, {"cartinfo", {"sg_read_attr", "-s", "av"}},
    {"werr", {"sg_logs", "-p", "0x2"}},      {"rerr", {"sg_logs", "-p", "0x3"}},
    {"ta", {"sg_logs", "-p", "0x2e"}},       {"devstats", {"sg_logs", "-p", "0x14"}},
    {"datacmp", {"sg_logs", "-p", "0x1b"}},
};

// The tool line and the exit-code line of one run, in a shell that gets the tool and the device as arguments (no name
// is ever part of the script's text) and its output file as its standard output and error.
constexpr const char *kRunScript = "\"$@\"; echo \"Exit Code: $?\"";

// A tool's whole output: the few lines of one log page or of the cartridge's attributes, a few KiB at most (the
// longest, TapeAlert's 64 flags or a drive's statistics, about 3 KiB). A larger file is no output of a tool.
constexpr size_t kMaxToolOutput = 16 * 1024;

// The output files are in the working folder (the programs' folder, the administrator's), which the process holds
// as its working directory: each is reached by its name in that folder (AT_FDCWD), never through a link, and read
// only when it is a regular file that this process made (fileat.h), and no larger than a tool's output: whatever
// the administrator put in its place is not read.
std::optional<std::string> ReadOutput(const std::string &file)
{
    const kg::UniqueFd fd = kg::OpenReadAt(AT_FDCWD, file);
    struct stat sb {};
    std::string text;
    if (!fd || fstat(fd.get(), &sb) != 0 || sb.st_uid != geteuid() || sb.st_size > static_cast<off_t>(kMaxToolOutput) ||
        !kg::ReadAll(fd.get(), text, kMaxToolOutput + 1) || text.size() > kMaxToolOutput) {
        return std::nullopt;
    }
    return text;
}

bool IsEmptyFile(const std::string &file)
{
    struct stat sb {};
    return fstatat(AT_FDCWD, file.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 0 &&
           sb.st_uid == geteuid();
}

std::string OutFile(TDACKIND kind, const ST &st)
{
    return std::string("tapelog_") + aKinds[kind].pcName + "_" + st.acSgName;
}

// True while the run is going; a run that ended is reaped here.
bool Running(pid_t &pid)
{
    if (pid <= 0) {
        return false;
    }
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) {
        return true;
    }
    pid = 0;
    return false;
}

bool Finished(const std::string &file)
{
    std::istringstream in(ReadOutput(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Exit Code: ")) {
            return true;
        }
    }
    return false;
}

// Parses the output file into the fields, as the previous values allow: a run still going, an empty file or a
// tape command in progress keep them (0).
int TdacGetFieldsFromFile(const ST &st, const std::string &file, std::span<TDACFIELD> fields)
{
    for (auto &f : fields) {
        f.iFound = 0;
    }
    if (st.dwFlags & ST_TC_RUNNING) {
        mappingdebug(4, "in progress so skip");
        return 0;
    }
    if (IsEmptyFile(file)) {
        mappingdebug(4, "(ext) in progress so skip");
        return 0;
    }
    const std::optional<std::string> text = ReadOutput(file);
    if (!text) {
        mappingdebug(1, "Failed read attributes file");
        return -1;
    }
    std::istringstream in(*text);
    int rc = TdacParseFields(in, fields);
    if (rc == -1) {
        mappingdebug(1, "|%s| failed, leave existing vals", file.c_str());
    } else if (rc != 0) {
        mappingdebug(1, "|%s| exit code %d, leave existing vals", file.c_str(), rc);
    }
    return rc;
}

// Starts the kind's tool on the device with its output in the file (made anew: whatever had the name goes first),
// then waits up to 100 ms for its answer; most tools give it well within that, so the wait ends as soon as this one
// has. 0, or -1 when the tool could not be started.
int TdacRunBgProcess(PTGTMGR pTm, const ST &st, TDACKIND kind, const std::string &file)
{
    pid_t &pid = pTm->aToolPid[st.iId][kind];
    unlinkat(AT_FDCWD, file.c_str(), 0);
    const kg::UniqueFd out = kg::CreateAt(AT_FDCWD, file, 0644);
    const KINDINFO &k = aKinds[kind];
    pid = out ? kg::ProgStart({"/bin/sh", "-c", kRunScript, "sh", k.tool[0], k.tool[1], k.tool[2], "/dev/" + st.acSgName},
                              true, out.get())
              : -1;
    if (pid < 0) {
        pid = 0;
        mappingdebug(1, "Failed to start %s", k.tool[0]);
        return -1;
    }
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (Running(pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    return 0;
}

// One kind's values for a device, fresh when the tool allows: a finished output is parsed whole before a new run
// replaces it (a tool slower than TdacRunBgProcess's short wait is read at the next request instead of being lost), and
// nothing runs while a tape command is in progress or a run of the same kind is still going. The file of a run that
// is still going is never read: the tool and then the exit-code line are still being written into it, and a reader
// would take a half-written output for a failed run; the last finished run's answer stands until the next one ends.
int TdacQueryForLogPage(PTGTMGR pTm, ST &st, TDACKIND kind, std::span<TDACFIELD> fields)
{
    std::string file = OutFile(kind, st);
    pid_t &pid = pTm->aToolPid[st.iId][kind];
    int &lastRc = pTm->aToolRc[st.iId][kind];
    bool bTc = st.dwFlags & ST_TC_RUNNING;
    struct stat sb {};
    bool bExists = fstatat(AT_FDCWD, file.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
    if (bTc) {
        if (bExists && sb.st_size > 0) {
            unlink(file.c_str());
        }
        return TdacGetFieldsFromFile(st, file, fields);
    }
    if (Running(pid)) {
        mappingdebug(4, "(ext) in progress so skip");
        for (auto &f : fields) {
            f.iFound = 0;
        }
        return lastRc;
    }
    if (!TdacValidSgName(st.acSgName)) {
        return bExists ? TdacGetFieldsFromFile(st, file, fields) : -1;
    }
    int rc = -1;
    if (bExists && Finished(file)) {
        rc = lastRc = TdacGetFieldsFromFile(st, file, fields);
    }
    if (TdacRunBgProcess(pTm, st, kind, file) == 0 && !Running(pid) && Finished(file)) {
        rc = lastRc = TdacGetFieldsFromFile(st, file, fields);
    }
    return rc;
}

const std::string &Value(const TDACFIELD *p, int i) { return p[i].acStrValue; }

template <size_t N> void Copy(char (&dst)[N], const std::string &src) { snprintf(dst, N, "%s", src.c_str()); }

} // namespace

void TdacInitializeFields(PTGTMGR pTm, ST *pSt)
{
    pSt->pTdacBlock = std::make_unique<std::array<TDACFIELD, kTdacFields>>();
    TDACFIELD *p = pSt->pTdacBlock->data();
    auto fill = [&](int base, std::span<const TEMPLATE> t) {
        for (size_t i = 0; i < t.size(); ++i) {
            p[base + i] = TDACFIELD{static_cast<int>(i), t[i].pcSearch, "unknown", t[i].pcJson, 0};
        }
    };
    fill(kCart, aCart);
    fill(kTa, aTapeAlert);
    fill(kDevStats, aDevStats);
    fill(kSeqAcc, aSeqAcc);
    fill(kRdErr, aRdErr);
    fill(kWrErr, aWrErr);
    for (size_t i = 0; i < std::size(aDataComp); ++i) {
        std::string s = aDataComp[i];
        p[kDataComp + i] = TDACFIELD{static_cast<int>(i), s, "unknown", s.substr(0, s.size() - 1), 0};
    }
    pSt->cart = CART{false, p + kCart};
    pSt->pTapeAlert = p + kTa;
    pSt->pDevStats = p + kDevStats;
    pSt->pSeqAccDev = p + kSeqAcc;
    pSt->pRdErrCounts = p + kRdErr;
    pSt->pWrErrCounts = p + kWrErr;
    pSt->pDataComp = p + kDataComp;
    pSt->dwTcUid = pTm->dwNextTcUid;
    pTm->dwNextTcUid = (pTm->dwNextTcUid + 1) & 0x7fffffffu;
    if (pSt->iId >= 0 && pSt->iId < kMaxDevices) {
        pTm->aToolRc[pSt->iId].fill(0);
    }
}

void TdacDeleteFields(ST *pSt)
{
    pSt->pTdacBlock.reset();
    pSt->cart = CART{};
    pSt->pTapeAlert = pSt->pDevStats = pSt->pSeqAccDev = pSt->pRdErrCounts = pSt->pWrErrCounts = pSt->pDataComp =
        nullptr;
}

int TdacParseFields(std::istream &in, std::span<TDACFIELD> fields)
{
    for (auto &f : fields) {
        f.iFound = 0;
    }
    bool bExit = false;
    int iExit = 0;
    std::string line;
    while (std::getline(in, line)) {
        for (auto &f : fields) {
            size_t pos;
            if (f.iFound || (pos = line.find(f.acSearchStr)) == std::string::npos) {
                continue;
            }
            size_t end = pos + f.acSearchStr.size();
            // The value starts one character after the search string. A line that ends with the search string
            // reports that the text is there (as "Cleaning action required" does), with an empty value.
            std::string value = end + 1 <= line.size() ? line.substr(end + 1) : std::string();
            if (value.size() > 63) {
                mappingdebug(4, "value overflow %ld Run checkArray", static_cast<long>(value.size()));
                continue;
            }
            f.acStrValue = value;
            f.iFound = 1;
        }
        int code;
        if (!bExit && sscanf(line.c_str(), "Exit Code: %d", &code) == 1 && line.starts_with("Exit Code: ")) {
            bExit = true;
            iExit = code;
        }
    }
    if (!bExit) {
        return -1;
    }
    if (iExit == 0) {
        for (auto &f : fields) {
            if (!f.iFound) {
                f.acStrValue = "unknown";
            }
        }
    }
    return iExit;
}

std::string TdacDensityToType(const std::string &code)
{
    std::string lower(code);
    TgtMgrStrToLower(lower);
    for (const auto &[pcCode, pcType] : aDensity) {
        if (lower == pcCode) {
            return pcType;
        }
    }
    return "density code " + code;
}

void TdacCopyFieldsToLogPage(LOGPAGE *pLp, std::span<const TDACFIELD> fields, int iJson)
{
    for (const auto &f : fields) {
        if (pLp->iNumEntries >= MAP_LOGPAGE_ENTRIES || (iJson && f.acJsonStr.empty())) {
            continue;
        }
        LPE &e = pLp->lpe[pLp->iNumEntries++];
        Copy(e.acName, iJson ? f.acJsonStr : f.acSearchStr);
        Copy(e.acValue, f.acStrValue);
    }
}

bool TdacValidSgName(std::string_view name)
{
    return name.size() >= 3 && name.size() <= 5 && name.starts_with("sg") &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int TdacIsDeviceReady(ST *pSt)
{
    if (!TdacValidSgName(pSt->acSgName)) {
        mappingdebug(1, "Failed open %s", pSt->acSgName.c_str());
        return -1;
    }
    for (int i = 0; i < 2; ++i) {
        kg::ProgResult r = kg::ProgRun({"sg_turs", "/dev/" + pSt->acSgName}, {}, true);
        if (!r.bStarted) {
            mappingdebug(1, "Failed open %s", "sg_turs");
            return -1;
        }
        if (r.out.empty()) {
            return 1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

int TdacGetCartridgeInfo(PTGTMGR pTm, CARTRIDGE *pCart)
{
    std::lock_guard lock(pTm->devTblMutex);
    TdacReapTools(pTm);
    pCart->iPresent = 0;
    ST *pSt = TgtMgrGetDevFromId(pTm, pCart->iId, ST_IN_USE | ST_PRESENT, true, "Invalid device", nullptr);
    if (pSt == nullptr) {
        return pCart->iId < 0 || pCart->iId >= kMaxDevices ? -1 : 0;
    }
    if (!pSt->pTdacBlock || TdacIsDeviceReady(pSt) != 1) {
        return 0;
    }
    int rc = TdacQueryForLogPage(pTm, *pSt, TDAC_CARTINFO, {pSt->cart.pFields, 7});
    pSt->cart.bPresent = rc == 0;
    pCart->iPresent = rc == 0 ? 1 : 0;
    const TDACFIELD *f = pSt->cart.pFields;
    if (rc != 0) {
        Copy(pCart->acType, Value(f, 5));
        mappingdebug(1, "Failed %s cartridge attrs", pSt->acSgName.c_str());
        return 0;
    }
    Copy(pCart->acLoadCount, Value(f, 0));
    Copy(pCart->acLifeWritten, Value(f, 1));
    Copy(pCart->acLifeRead, Value(f, 2));
    Copy(pCart->acVendor, Value(f, 3));
    Copy(pCart->acSn, Value(f, 4));
    Copy(pCart->acType, TdacDensityToType(Value(f, 5)));
    Copy(pCart->acBarcode, Value(f, 6));
    return 0;
}

int TdacGetLogPage(PTGTMGR pTm, LOGPAGE *pLp)
{
    std::lock_guard lock(pTm->devTblMutex);
    TdacReapTools(pTm);
    ST *pSt = TgtMgrGetDevFromId(pTm, pLp->iId, ST_IN_USE | ST_PRESENT, true, "Invalid device", "Invalid device");
    if (pSt == nullptr || !pSt->pTdacBlock) {
        return -1;
    }
    pLp->iNumEntries = 0;
    auto page = [&](TDACKIND kind, TDACFIELD *p, size_t n) {
        TdacQueryForLogPage(pTm, *pSt, kind, {p, n});
        TdacCopyFieldsToLogPage(pLp, {p, n}, pLp->iJson);
    };
    switch (pLp->iLpSelection) {
    case 0:
        page(TDAC_WERR, pSt->pWrErrCounts, 5);
        page(TDAC_RERR, pSt->pRdErrCounts, 5);
        break;
    case 1: page(TDAC_TA, pSt->pTapeAlert, 50); break;
    case 2: page(TDAC_DEVSTATS, pSt->pDevStats, 6); break;
    case 3: page(TDAC_DATACMP, pSt->pDataComp, 11); break;
    default: TgtMgrSetRsp(pTm, 1, "Invalid selection"); return -1;
    }
    return 0;
}

void TdacGetCleaning(PTGTMGR pTm, ST *pSt)
{
    if (pSt->type != TYPE_TAPE_DRIVE || !(pSt->dwFlags & ST_PRESENT) || !pSt->pTdacBlock) {
        pSt->dwFlags &= ~ST_CLEANING;
        return;
    }
    if (TdacQueryForLogPage(pTm, *pSt, TDAC_CLEANING, {pSt->pSeqAccDev, 2}) != 0) {
        return;
    }
    // By value, not by this parse's found marks: a parse skipped while a tape command runs keeps the last answer.
    if (pSt->pSeqAccDev[0].acStrValue != "unknown") {
        pSt->dwFlags |= ST_CLEANING;
    } else {
        pSt->dwFlags &= ~ST_CLEANING;
    }
}

void TdacReapTools(PTGTMGR pTm)
{
    for (auto &kinds : pTm->aToolPid) {
        for (pid_t &pid : kinds) {
            Running(pid);
        }
    }
}
