// The boot environment as the programs use it. Writes UBOOTENV_DIR: every case runs inside a simulated unit.
#include "vexoubootenv.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadEnvFile()
{
    std::ifstream in(UBOOTENV_PATH, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteEnvFile(const std::string &text)
{
    fs::create_directories(UBOOTENV_DIR);
    std::ofstream(UBOOTENV_PATH, std::ios::binary) << text;
}

std::string Get(const char *pcName)
{
    char acValue[UBOOTENV_VAL_MAX];
    std::memset(acValue, '#', sizeof acValue);
    return GetUbootEnvVal(pcName, acValue) != 0 ? std::string(acValue) : std::string("<missing:") + acValue + ">";
}

ino_t Inode()
{
    struct stat st{};
    return stat(UBOOTENV_PATH, &st) == 0 ? st.st_ino : 0;
}

class UbootEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kg::testing::PrivateFolders({"/var/lib"})) {
            GTEST_SKIP() << "needs a private mount namespace (root)";
        }
        std::error_code ec;
        fs::remove_all(UBOOTENV_DIR, ec); // a case starts without the files of the one before
    }
};

} // namespace

// A missing environment makes every reader report absence. `dw` keeps 77 because a failed DWORD
// read does not write its output, and an empty search text finds nothing because the variable
// itself is absent, although it matches any present variable.
TEST_F(UbootEnvTest, MissingEnvironmentHasNoVariables)
{
    DWORD dw = 77;
    EXPECT_EQ(Get("RebootReason"), "<missing:>"); // the caller's buffer is left an empty text
    EXPECT_EQ(GetUbootEnvValDword("vexo_env_ver", &dw), 0);
    EXPECT_EQ(dw, 77u);
    EXPECT_EQ(ExistsInUbootEnvVar("RC", ""), 0);
}

// New names are appended in the order they are first set, while an existing name is replaced in
// its own line. RebootReason therefore stays first after being set to Unknown, and an empty value
// is stored as "AutobootHalt=".
TEST_F(UbootEnvTest, CreateReadAndUpdate)
{
    EXPECT_EQ(UpdateUbootEnv("RebootReason", "FirmwareRestart"), 0);
    EXPECT_EQ(ReadEnvFile(), "RebootReason=FirmwareRestart\n");
    EXPECT_EQ(UpdateUbootEnv("RC", "RC=ResCfigFactory"), 0);
    EXPECT_EQ(UpdateUbootEnv("AutobootHalt", ""), 0);
    EXPECT_EQ(UpdateUbootEnv("RebootReason", "Unknown"), 0);
    EXPECT_EQ(ReadEnvFile(), "RebootReason=Unknown\nRC=RC=ResCfigFactory\nAutobootHalt=\n");

    EXPECT_EQ(Get("RebootReason"), "Unknown");
    EXPECT_EQ(Get("RC"), "RC=ResCfigFactory"); // the value runs from the first '=' to the line end
    EXPECT_EQ(Get("AutobootHalt"), "");
    EXPECT_EQ(Get("Reboot"), "<missing:>");     // names match whole
    EXPECT_EQ(GetUbootEnvVal("RC", nullptr), 1); // existence only
}

// Lines the library never writes itself (a comment, a blank line, a last line without newline)
// survive an update. The second A line is dropped while the first one takes the new value, and the
// rewritten file ends in a newline.
TEST_F(UbootEnvTest, ForeignLinesAndDuplicatesSurviveAnUpdate)
{
    WriteEnvFile("bootcmd=run x; run y\n# comment\n\nA=1\nA=2\nbaudrate=115200");
    EXPECT_EQ(Get("A"), "1"); // the first setting counts
    EXPECT_EQ(Get("bootcmd"), "run x; run y");
    EXPECT_EQ(UpdateUbootEnv("A", "3"), 0);
    EXPECT_EQ(ReadEnvFile(), "bootcmd=run x; run y\n# comment\n\nA=3\nbaudrate=115200\n");
}

// The search is case-sensitive and runs over the value only. An empty text matches any present
// variable, and a null name or null text gives 0.
TEST_F(UbootEnvTest, ContainsIsASubstringTest)
{
    ASSERT_EQ(UpdateUbootEnv("RC", "RC=ResCfigNone"), 0);
    struct Case {
        const char *pcName;
        const char *pcText;
        int iResult;
    } cases[] = {
        {"RC", "ResCfigNone", 1}, {"RC", "RC=ResCfigNone", 1}, {"RC", "", 1},         {"RC", "ResCfigDefault", 0},
        {"RC", "rescfignone", 0}, {"Missing", "", 0},          {"RC", nullptr, 0},    {nullptr, "x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pcName ? c.pcName : "(null)") + " / " + (c.pcText ? c.pcText : "(null)"));
        EXPECT_EQ(ExistsInUbootEnvVar(c.pcName, c.pcText) != 0, c.iResult != 0);
    }
}

// Base 0 means a 0x or 0X prefix is read as hex and a leading 0 as octal, so "010" gives 8 and
// "08" is refused. The whole value must be consumed, with no sign or blank, and must fit 32 bits
// ("4294967296" is 2^32). On failure `dw` keeps 0xDEADBEEF.
TEST_F(UbootEnvTest, DwordReadsTheWholeValueWithBaseZero)
{
    struct Case {
        const char *pcValue;
        int iResult;
        DWORD dwValue;
    } cases[] = {
        {"0", 1, 0},           {"42", 1, 42},    {"0x1F", 1, 31},        {"0X10", 1, 16}, {"010", 1, 8},
        {"4294967295", 1, 0xFFFFFFFFu},          {"4294967296", 0, 0},   {"0x100000000", 0, 0},
        {"", 0, 0},            {"12abc", 0, 0},  {" 12", 0, 0},          {"12 ", 0, 0},   {"-1", 0, 0},
        {"+1", 0, 0},          {"08", 0, 0},     {"0x", 0, 0},           {"abc", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcValue);
        // Each case overwrites the same variable, so the file holds a single line when
        // GetUbootEnvValDword reads it.
        ASSERT_EQ(UpdateUbootEnv("vexo_env_ver", c.pcValue), 0);
        DWORD dw = 0xDEADBEEF;
        EXPECT_EQ(GetUbootEnvValDword("vexo_env_ver", &dw), c.iResult);
        EXPECT_EQ(dw, c.iResult ? c.dwValue : 0xDEADBEEF);
    }
}

TEST_F(UbootEnvTest, LongValuesAreCutWhenRead)
{
    // The value is 40 bytes longer than a read buffer can hold. The local buffer is 64 bytes
    // longer still, so a write past UBOOTENV_VAL_MAX would land inside it and be seen.
    std::string value(UBOOTENV_VAL_MAX + 40, 'v');
    ASSERT_EQ(UpdateUbootEnv("bootargs", value.c_str()), 0);
    char acValue[UBOOTENV_VAL_MAX + 64];
    std::memset(acValue, '#', sizeof acValue);
    EXPECT_EQ(GetUbootEnvVal("bootargs", acValue), 1);
    // A read keeps UBOOTENV_VAL_MAX - 1 characters and terminates them.
    EXPECT_EQ(std::string(acValue), value.substr(0, UBOOTENV_VAL_MAX - 1));
    EXPECT_EQ(acValue[UBOOTENV_VAL_MAX], '#'); // nothing written past the documented buffer
    EXPECT_NE(ReadEnvFile().find(value), std::string::npos); // stored whole
}

// A name that is empty or holds '=', a blank, a tab, CR or LF is refused with -1, and so is a
// value holding CR or LF or a null argument. None of these refusals creates the environment file.
TEST_F(UbootEnvTest, BadNamesAndValuesAreRefused)
{
    struct Case {
        const char *pcName;
        const char *pcValue;
    } cases[] = {
        {"", "x"},     {"A=B", "x"},  {"A B", "x"},   {"A\tB", "x"},   {"A\nB", "x"}, {"A\r", "x"},
        {"A", "x\ny"}, {"A", "x\r"},  {nullptr, "x"}, {"A", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UpdateUbootEnv(c.pcName, c.pcValue), -1);
    }
    EXPECT_FALSE(fs::exists(UBOOTENV_PATH));
    EXPECT_EQ(Get("A=B"), "<missing:>");
}

// An update that changes nothing leaves the file and its inode alone. A real change goes through
// UBOOTENV_TEMP_PATH, which is gone once the update returns.
TEST_F(UbootEnvTest, UpdatesReplaceTheFileWholeAndOnlyWhenChanged)
{
    ASSERT_EQ(UpdateUbootEnv("ExtPowerState", "enabled"), 0);
    ino_t first = Inode();
    ASSERT_EQ(UpdateUbootEnv("ExtPowerState", "enabled"), 0);
    EXPECT_EQ(Inode(), first); // same value: the flash is not written again
    ASSERT_EQ(UpdateUbootEnv("ExtPowerState", "disabled"), 0);
    EXPECT_NE(Inode(), first); // a new file renamed over the old one, never rewritten in place
    EXPECT_FALSE(fs::exists(UBOOTENV_TEMP_PATH));
}

// Readers ignore a stale temporary file. The next update starts from the real file and replaces
// the leftover.
TEST_F(UbootEnvTest, ACrashMidUpdateLeavesTheOldEnvironment)
{
    WriteEnvFile("RebootReason=OverTemperature\nvexo_env_ver=3\n");
    // What a writer that died before its rename leaves behind.
    std::ofstream(UBOOTENV_TEMP_PATH, std::ios::binary) << "RebootReason=Unkn";
    EXPECT_EQ(Get("RebootReason"), "OverTemperature");
    DWORD dw = 0;
    EXPECT_EQ(GetUbootEnvValDword("vexo_env_ver", &dw), 1);
    EXPECT_EQ(dw, 3u);

    EXPECT_EQ(UpdateUbootEnv("vexo_env_ver_prev", "3"), 0);
    EXPECT_EQ(ReadEnvFile(), "RebootReason=OverTemperature\nvexo_env_ver=3\nvexo_env_ver_prev=3\n");
    EXPECT_FALSE(fs::exists(UBOOTENV_TEMP_PATH));
}

// Four writer processes each set their own VarN 60 times while a fifth process reads BootStatus
// 240 times.
TEST_F(UbootEnvTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles)
{
    constexpr int kWriters = 4, kRounds = 60;
    ASSERT_EQ(UpdateUbootEnv("BootStatus", "complete"), 0);
    bool bOk = kg::testing::RunInProcesses(kWriters + 1, [&](int p) {
        if (p == kWriters) {
            // A reader meanwhile: the variable nobody changes is always there.
            for (int i = 0; i < kWriters * kRounds; ++i) {
                if (Get("BootStatus") != "complete") {
                    return false;
                }
            }
            return true;
        }
        std::string name = "Var" + std::to_string(p);
        for (int r = 0; r < kRounds; ++r) {
            std::string value = std::to_string(p) + "-" + std::to_string(r);
            if (UpdateUbootEnv(name.c_str(), value.c_str()) != 0) {
                return false;
            }
        }
        return true;
    });
    // Each writer's last round sets "p-59". Exactly five lines (BootStatus plus four VarN) show
    // that no update was lost or duplicated.
    EXPECT_TRUE(bOk);
    std::string text = ReadEnvFile();
    std::string expected = "BootStatus=complete\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    for (int p = 0; p < kWriters; ++p) {
        std::string name = "Var" + std::to_string(p);
        EXPECT_EQ(Get(name.c_str()), std::to_string(p) + "-" + std::to_string(kRounds - 1));
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters + 1);
}
