// The stored firmware images (FlashImages, BootOldestImage), run through the engine by a session with engineering
// access, on the unit's flash partitions: /dev/mtdblockN files made from the world, whose partition table is kept
// at /run/sim/proc/mtd (bound over /proc/mtd only where the kernel has one).
#include "golden.h"
#include "unitsession.h"
#include "board/clirestart.h"
#include "board/flash.h"
#include "engine/cli.h"

#include "simunit.h"
#include "vexoubootenv.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using kg::test::ReadFile;
using kg::test::WriteFile;

constexpr DWORD kEngineering = CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG;
constexpr const char *kTable = "/run/sim/proc/mtd";
constexpr const char *kCmdline = "/run/sim/proc/cmdline";
constexpr const char *kEvents = "/home/admin/apps/vexoevlogdb.sqlite";
constexpr const char *kDebugLog = "/var/log/sysrec/cmdpost.log";
// The default world's partitions.
constexpr const char *kBVersions = "/dev/mtdblock3";
constexpr const char *kAMetadata = "/dev/mtdblock4";
constexpr const char *kBMetadata = "/dev/mtdblock5";
constexpr const char *kBootStatus = "/dev/mtdblock6";
constexpr const char *kMarkerA = "/usr/apps_tar_a/install_required";
constexpr const char *kMarkerB = "/usr/apps_tar_b/install_required";

std::string Bytes(const char *pcPath, size_t n)
{
    std::ifstream in(pcPath, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

void Overwrite(const char *pcPath, const std::string &bytes, long lOffset = 0)
{
    std::fstream f(pcPath, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(lOffset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Word(DWORD v)
{
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff), static_cast<char>(v >> 16 & 0xff),
        static_cast<char>(v >> 24)};
}

// The partition table without the line of one partition.
void DropFromTable(const std::string &name)
{
    const std::string table = ReadFile(kTable);
    WriteFile(kTable, std::regex_replace(table, std::regex("mtd[0-9]+: [0-9a-f ]+\"" + name + "\"\n"), ""));
    ASSERT_NE(ReadFile(kTable), table);
}

class FlashImages : public cmdpost::testing::UnitSessionTest {
protected:
    FlashImages() : UnitSessionTest(kEngineering) {}
    void SetUp() override
    {
        UnitSessionTest::SetUp();
        FlashSetPartitionTable(kTable);
        WriteFile(kEvents, "");
        WriteFile(kDebugLog, "");
    }
    void TearDown() override
    {
        FlashSetPartitionTable(nullptr);
        UnitSessionTest::TearDown();
    }
};

TEST_F(FlashImages, BothSidesListed)
{
    EXPECT_EQ(Line("FlashImages"), 0);
    KG_EXPECT_GOLDEN(Captured(), "flashimages-both.txt");
    EXPECT_EQ(ReadFile(kEvents), "");
}

TEST_F(FlashImages, InvalidCookieHidesThatSide)
{
    Overwrite(kBMetadata, Word(0xCAFECAFF));
    EXPECT_EQ(Line("FlashImages"), 0);
    KG_EXPECT_GOLDEN(Captured(), "flashimages-b-invalid.txt");
    EXPECT_NE(ReadFile(kDebugLog).find("Cookie in /dev/mtdblock5 contained cafecaff, expected cafecafe"),
        std::string::npos);
}

// The side letter comes from the first "bootside=" word of the kernel command line, upper-cased; anything but a
// or b shows X.
TEST_F(FlashImages, CurrentSide)
{
    const struct {
        const char *pcCmdline;
        char cSide;
    } cases[] = {
        {"console=ttyS0 bootside=b ro", 'b'},
        {"bootside=a", 'a'},
        {"console=ttyS0 bootside=A", 'x'},
        {"bootside=c bootside=a", 'x'},
        {"bootside= ro", 'x'},
        {"xbootside=a ro", 'x'},
        {"console=ttyS0 ro", 'x'},
        {"", 'x'},
    };
    for (const auto &c : cases) {
        WriteFile(kCmdline, std::string(c.pcCmdline) + "\n");
        EXPECT_EQ(GetCurrentSide("bootside="), c.cSide) << c.pcCmdline;
    }
    WriteFile(kCmdline, "root=/dev/mmcblk0p3 bootside=b\n");
    EXPECT_EQ(Line("FlashImages"), 0);
    EXPECT_EQ(Captured().rfind("\r\nCurrent Boot Image Side = B\r\n", 0), 0u) << Captured();
    WriteFile(kCmdline, "root=/dev/mmcblk0p3\n");
    EXPECT_EQ(Line("FlashImages"), 0);
    EXPECT_EQ(Captured().rfind("\r\nCurrent Boot Image Side = X\r\n", 0), 0u) << Captured();
}

TEST_F(FlashImages, MetadataCookies)
{
    EXPECT_EQ(CLIValidateMetadataCookies(4), 0);
    EXPECT_NE(ReadFile(kDebugLog).find("Validating cookie in:[/dev/mtdblock4]"), std::string::npos);
    Overwrite(kAMetadata, Word(0xFECAFECA));
    EXPECT_EQ(CLIValidateMetadataCookies(4), -1);
    EXPECT_NE(ReadFile(kDebugLog).find("Cookie in /dev/mtdblock4 contained fecafeca, expected cafecafe"),
        std::string::npos);
    ASSERT_EQ(truncate(kBMetadata, 11), 0);
    EXPECT_EQ(CLIValidateMetadataCookies(5), -1);
    EXPECT_NE(ReadFile(kDebugLog).find("Unable to read 12 bytes from /dev/mtdblock5, returned 11"), std::string::npos);
    ASSERT_EQ(truncate(kBMetadata, 12), 0); // the cookie is all the record needs to be whole
    EXPECT_EQ(CLIValidateMetadataCookies(5), 0);
    EXPECT_EQ(CLIValidateMetadataCookies(42), -1);
    EXPECT_NE(ReadFile(kDebugLog).find("Could not open /dev/mtdblock42"), std::string::npos);
}

// The first of the four partitions missing from the table, in their order, is named by the event; nothing is
// printed.
TEST_F(FlashImages, MissingPartitionIsAnEvent)
{
    const struct {
        std::vector<std::string> dropped;
        const char *pcNamed;
    } cases[] = {
        {{"B - Metadata"}, "B - Metadata"},
        {{"A - Metadata", "B - Versions"}, "B - Versions"},
        {{"B - Metadata", "A - Versions"}, "A - Versions"},
    };
    const std::string table = ReadFile(kTable);
    for (const auto &c : cases) {
        WriteFile(kTable, table);
        for (const auto &name : c.dropped)
            DropFromTable(name);
        WriteFile(kEvents, "");
        EXPECT_EQ(Line("FlashImages"), -1) << c.pcNamed;
        EXPECT_EQ(Captured(), "") << c.pcNamed;
        const std::string events = ReadFile(kEvents);
        EXPECT_NE(events.find(std::string(" 0 0xFEFF Unable to find MTD block named ") + c.pcNamed + "\n"),
            std::string::npos)
            << events;
        EXPECT_EQ(events.find("Unable to find MTD block named", events.find("Unable") + 1), std::string::npos)
            << events;
    }
}

// A version report that fails ends that side's list at its "ERROR:" line.
TEST_F(FlashImages, ReportErrorEndsTheSide)
{
    Overwrite(kBVersions, std::string("{\"firmware\" 2", 14)); // with its terminating zero
    EXPECT_EQ(Line("FlashImages"), 0);
    const std::string out = Captured();
    EXPECT_TRUE(out.ends_with(";Contents of Side B:\r\n;" + std::string(55, '=') + "\r\n")) << out;
    EXPECT_NE(ReadFile(kDebugLog).find("Error found [ERROR: /dev/mtdblock3:"), std::string::npos);
}

// BootOldestImage runs in a child: a restart that starts does not come back. The stand-in shutdown is made to fail
// so that a restart comes back too; the child leaves its result and output in a file.
class BootOldestImage : public FlashImages {
protected:
    int Run(std::string *pOut)
    {
        const char *pcResult = "/tmp/bootoldest-result";
        std::remove(pcResult);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(30);
            const int r = Line("BootOldestImage");
            std::ofstream(pcResult) << r << '\n' << Captured();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        const std::string result = ReadFile(pcResult);
        const size_t nl = result.find('\n');
        *pOut = nl == std::string::npos ? "" : result.substr(nl + 1);
        return nl == std::string::npos ? -100 : std::stoi(result.substr(0, nl));
    }
    void SetUp() override
    {
        FlashImages::SetUp();
        WriteFile("/run/sim/fail/shutdown", "");
        kg::test::ClearCalls();
    }
};

TEST_F(BootOldestImage, FlagMarkersAndRestart)
{
    const std::string before = Bytes(kBootStatus, 24);
    ASSERT_EQ(before, Word(0xFFFFFFFF) + std::string(20, '\0'));
    std::string out;
    EXPECT_EQ(Run(&out), 0);
    EXPECT_EQ(out, "");
    // boot_oldest_image (the second word) is 1; the other words are as they were.
    EXPECT_EQ(Bytes(kBootStatus, 24), Word(0xFFFFFFFF) + Word(1) + std::string(16, '\0'));
    EXPECT_EQ(ReadFile(kMarkerA), "1");
    EXPECT_EQ(ReadFile(kMarkerB), "1");
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFF Firmware restart requested, 32. Resetting unit."), std::string::npos);
    char acReason[UBOOTENV_VAL_MAX] = {};
    GetUbootEnvVal("RebootReason", acReason);
    EXPECT_STREQ(acReason, "FirmwareRestart");
    EXPECT_EQ(kg::test::CallArgvs("shutdown"), (std::vector<std::vector<std::string>>{{"shutdown", "-r", "now"}}));
}

// Refusals leave the flash, the markers and the unit as they were.
TEST_F(BootOldestImage, RefusalsChangeNothing)
{
    const std::string pending = Word(2) + Word(0) + Word(7) + Word(0) + Word(1) + Word(4096);
    const std::string updating = "\r\n\033[31mA firmware or rootfs update is in progress.\033[0m\r\n"
                                 "Run \"FlashStatus\" for more information.\r\n";
    const struct {
        const char *pcName;
        std::string status; // the boot status record before
        bool bUpdating;
        std::string printed;
    } cases[] = {
        {"pending", pending, false, "Cannot boot oldest image. Unit may require restart first. Code: 2\r\n"},
        {"pending_all_but_one_bit", Word(0xFFFFFFFE) + std::string(20, '\0'), false,
            "Cannot boot oldest image. Unit may require restart first. Code: -2\r\n"},
        {"update_running", Word(0xFFFFFFFF) + std::string(20, '\0'), true, updating},
    };
    for (const auto &c : cases) {
        Overwrite(kBootStatus, c.status);
        if (c.bUpdating)
            WriteFile(FW_UPDATING_MARKER, "");
        std::string out;
        EXPECT_EQ(Run(&out), -1) << c.pcName;
        EXPECT_EQ(out, c.printed) << c.pcName;
        EXPECT_EQ(Bytes(kBootStatus, 24), c.status) << c.pcName;
        EXPECT_NE(access(kMarkerA, F_OK), 0) << c.pcName;
        EXPECT_NE(access(kMarkerB, F_OK), 0) << c.pcName;
        EXPECT_EQ(ReadFile(kEvents).find("Firmware restart requested"), std::string::npos) << c.pcName;
        EXPECT_EQ(kg::test::CallArgvs("shutdown").size(), 0u) << c.pcName;
        std::remove(FW_UPDATING_MARKER);
    }
}

TEST_F(BootOldestImage, FlashFailuresAreEvents)
{
    std::string out;
    ASSERT_EQ(truncate(kBootStatus, 23), 0);
    EXPECT_EQ(Run(&out), -1);
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFE Failed to read current boot status in flash\n"), std::string::npos);

    // Listed in the partition table, but its block device cannot be opened.
    WriteFile(kEvents, "");
    ASSERT_EQ(unlink(kBootStatus), 0);
    EXPECT_EQ(Run(&out), -1);
    EXPECT_EQ(out, "");
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFE Unable to find MTD block named Boot Status\n"), std::string::npos);

    WriteFile(kEvents, "");
    DropFromTable("Boot Status");
    EXPECT_EQ(Run(&out), -1);
    EXPECT_EQ(out, "");
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFE Unable to find MTD block named Boot Status\n"), std::string::npos);
    EXPECT_EQ(ReadFile(kEvents).find("Firmware restart requested"), std::string::npos);
}

// The second installer marker cannot be written: the flag and the first marker are written, then the command fails
// without restarting.
TEST_F(BootOldestImage, InstallerMarkerThatCannotBeOpened)
{
    ASSERT_EQ(rmdir("/usr/apps_tar_b"), 0);
    std::string out;
    EXPECT_EQ(Run(&out), -1);
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFF Failed to open applications installer\n"), std::string::npos);
    EXPECT_EQ(Bytes(kBootStatus, 8), Word(0xFFFFFFFF) + Word(1));
    EXPECT_EQ(ReadFile(kMarkerA), "1");
    EXPECT_EQ(ReadFile(kEvents).find("Firmware restart requested"), std::string::npos);
}

// The first side's marker cannot be written: the command stops there, before the second side's.
TEST_F(BootOldestImage, FirstInstallerMarkerThatCannotBeOpened)
{
    ASSERT_EQ(rmdir("/usr/apps_tar_a"), 0);
    std::string out;
    EXPECT_EQ(Run(&out), -1);
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFEFF Failed to open applications installer\n"), std::string::npos);
    EXPECT_EQ(Bytes(kBootStatus, 8), Word(0xFFFFFFFF) + Word(1));
    EXPECT_NE(access(kMarkerB, F_OK), 0);
    EXPECT_EQ(ReadFile(kEvents).find("Firmware restart requested"), std::string::npos);
    EXPECT_EQ(kg::test::CallArgvs("shutdown").size(), 0u);
}

} // namespace
