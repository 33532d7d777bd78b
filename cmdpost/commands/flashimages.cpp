// The firmware images stored in flash: FlashImages lists what each side holds, BootOldestImage has the boot loader
// start the older image at the next boot and restarts the unit. Each side (A, B) has a versions partition, read by
// the image's version report, and a metadata partition whose cookie says whether the side holds an image; the
// "Boot Status" partition is shared with the boot loader.
#include "board/clirestart.h"
#include "board/flash.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "journalkit.h"
#include "progutil.h"
#include "uniquefd.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char *kVersionReport = "/home/admin/apps/support/parseversions.py";
constexpr const char *kBootStatus = "Boot Status";
constexpr size_t kReportPiece = 130; // characters of a report line taken at a time
constexpr int kTypeColumn = 24;

struct Side {
    char cName;
    const char *pcVersions;
    const char *pcMetadata;
};
constexpr Side kSides[] = {{'A', "A - Versions", "A - Metadata"}, {'B', "B - Versions", "B - Metadata"}};

std::string BlockDevice(int iMtd)
{
    return "/dev/mtdblock" + std::to_string(iMtd);
}

std::string_view WithoutLineEnd(std::string_view text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// One line of the version report: its type, then its version in the column after it.
void PrintVersionLine(PCLIDATA pThis, std::string_view piece)
{
    const size_t blank = piece.find(' ');
    const std::string type(WithoutLineEnd(piece.substr(0, blank)));
    const std::string version(blank == std::string_view::npos ? "" : WithoutLineEnd(piece.substr(blank + 1)));
    pThis->SrlPrintf("%s%*s%s\r\n", type.c_str(), kTypeColumn - static_cast<int>(type.size()), " ", version.c_str());
}

// The version report of one side, unless its metadata says the side holds no valid image.
void PrintSide(PCLIDATA pThis, const Side &side, int iVersions, int iMetadata)
{
    pThis->SrlPrintf(";Contents of Side %c:\r\n", side.cName);
    pThis->SrlPrintf(";%s\r\n", std::string(55, '=').c_str());
    const std::string device = BlockDevice(iVersions);
    const kg::ProgResult report = kg::ProgRun({"python", kVersionReport, device}, {}, true);
    if (!report.bStarted) {
        cmdpostdebug1("Could not access images data for [python %s %s].\r\n", kVersionReport, device.c_str());
        return;
    }
    if (CLIValidateMetadataCookies(iMetadata) != 0) {
        pThis->SrlPrintf("%s", "Stored version data is not valid\r\n");
        return;
    }
    std::string_view out = report.out;
    while (!out.empty()) {
        // A line is taken in pieces of at most 130 characters, its line end with the last.
        const size_t lineLen = std::min(out.find('\n'), out.size() - 1) + 1;
        const std::string_view piece = out.substr(0, std::min(lineLen, kReportPiece));
        out.remove_prefix(piece.size());
        if (piece.starts_with("ERROR:")) {
            cmdpostdebug3("Error found [%s].\r\n", std::string(piece).c_str());
            break;
        }
        PrintVersionLine(pThis, piece);
    }
}

// "1" into an installer marker; false when it cannot be written.
bool WriteInstallerMarker(char cSide)
{
    char acPath[40];
    snprintf(acPath, sizeof acPath, "/usr/apps_tar_%c/install_required", cSide);
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(acPath, "w"), fclose);
    if (!f)
        return false;
    const bool bWritten = fputs("1", f.get()) >= 0;
    return fclose(f.release()) == 0 && bWritten;
}

} // namespace

// FlashImages: the side the unit booted from, then each side's stored versions.
int CLIFlashImages(int, char **, const char *, PCLIDATA pThis)
{
    int aiMtd[4];
    const char *apcNames[4] = {kSides[0].pcVersions, kSides[1].pcVersions, kSides[0].pcMetadata,
                               kSides[1].pcMetadata};
    for (int i = 0; i < 4; ++i) {
        aiMtd[i] = FindMtdBlockNumber(pThis->pLMHandle, apcNames[i]);
        if (aiMtd[i] < 0) {
            LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "Unable to find MTD block named %s",
                          apcNames[i]);
            return -1;
        }
    }
    pThis->SrlPrintf("\r\nCurrent Boot Image Side = %c\r\n", std::toupper(GetCurrentSide("bootside=")));
    pThis->SrlPrintf("%s", ";  Type                 Version\r\n");
    for (int i = 0; i < 2; ++i)
        PrintSide(pThis, kSides[i], aiMtd[i], aiMtd[i + 2]);
    return 0;
}

// BootOldestImage: marks the boot status for the oldest image, asks both sides' applications to be installed again
// and restarts. Refused while a boot attempt is pending (the boot loader has not finished with the last one) and
// while an update runs.
int CLIBootOldestImage(int, char **, const char *, PCLIDATA pThis)
{
    const int iMtd = FindMtdBlockNumber(pThis->pLMHandle, kBootStatus);
    kg::UniqueFd fd(iMtd < 0 ? -1 : open(BlockDevice(iMtd).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Unable to find MTD block named %s", kBootStatus);
        return -1;
    }
    BYTE abyRecord[sizeof(BOOTSTATUS)];
    if (read(fd.get(), abyRecord, sizeof abyRecord) != static_cast<ssize_t>(sizeof abyRecord)) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to read current boot status in flash");
        return -1;
    }
    const DWORD dwBootState = LittleEndianWord(abyRecord + offsetof(BOOTSTATUS, boot_state));
    if (dwBootState != BOOT_STATE_IDLE) {
        pThis->SrlPrintf("Cannot boot oldest image. Unit may require restart first. Code: %d\r\n",
                         static_cast<int>(dwBootState));
        return -1;
    }
    if (CLIIsRestartAllowed(pThis, 0) != 0)
        return -1;
    const BYTE abyOne[4] = {1, 0, 0, 0}; // the word 1, little-endian
    const off_t seek = lseek(fd.get(), offsetof(BOOTSTATUS, boot_oldest_image), SEEK_SET);
    const ssize_t written = seek < 0 ? -1 : write(fd.get(), abyOne, sizeof abyOne);
    if (seek < 0 || written != static_cast<ssize_t>(sizeof abyOne) || fsync(fd.get()) != 0) {
        cmdpostdebug1("Seek:%d, Write:%d\r\n", static_cast<int>(seek), static_cast<int>(written));
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to write BootOldestImage flag to flash");
        return -1;
    }
    for (char cSide : {'a', 'b'}) {
        if (!WriteInstallerMarker(cSide)) {
            LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "Failed to open applications installer");
            return -1;
        }
    }
    fd.reset();
    IMDoFirmwareRestart(pThis, RESTART_BOOT_OLDEST_IMAGE, 0);
    return 0;
}

CLI_CMD_TBL CliCmdFlashImages = {CLIFlashImages, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "FlashImages", nullptr, "", "",
    "Displays the metadata information for software images currently \r\nstored in the Flash device.\r\n",
    CLI_FLASH_IMAGES};
CLI_CMD_TBL CliCmdBootOldestImage = {CLIBootOldestImage, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "BootOldestImage", nullptr, "", "",
    "Causes the unit to immediately reboot using the oldest stored flash\r\nimage.", CLI_BOOT_OLDEST_IMAGE};
