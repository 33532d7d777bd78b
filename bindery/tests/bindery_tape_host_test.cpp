// The tape module's pure parts: the parser on tool outputs, damaged ones included, the density table, the log-page
// copy, the generic names that may reach a command line and bindaux's arguments per tape command.
#include "tdac.h"

#include <gtest/gtest.h>

#include <sstream>

// An empty C-linkage definition, so any debug call made by the code under test prints nothing
// here.
extern "C" void mappingdebug(int, const char *, ...) {}

namespace {

// A device whose field block comes from the templates.
struct Fixture {
    TGTMGR tm;
    ST st;
    Fixture()
    {
        // The stream node and generic node set here become the "/dev/nst1" and "/dev/sg1"
        // arguments expected from TdacTcArgs below.
        st.iId = 3;
        st.acNDevName = "nst1";
        st.acSgName = "sg1";
        // This also takes the device's command id from tm's counter, as the wrap test at the end
        // shows.
        TdacInitializeFields(&tm, &st);
    }
};

TEST(TapeParser, ToolOutputs)
{
    // A value of 63 characters is kept, while one of 64 leaves its field "unknown".
    const std::string over(64, 'x'), fits(63, 'y');
    const struct {
        const char *what;
        std::string text;
        int rc;
        std::vector<std::string> values; // write-error fields 0-4 afterwards (each starts as "7")
    } cases[] = {
        {"complete page",
         "Write error counter page  [0x2]\n  Errors corrected without substantial delay = 0\n"
         "  Errors corrected with possible delays = 2\n  Total rewrites or rereads = 5\n"
         "  Total errors corrected = 7\n  Total uncorrected errors = 1\nExit Code: 0\n",
         0, {"0", "2", "5", "7", "1"}},
        {"fields missing become unknown", "  Total rewrites or rereads = 9\nExit Code: 0\n", 0,
         {"unknown", "unknown", "9", "unknown", "unknown"}},
        {"no exit line keeps the fields it did not find", "  Total rewrites or rereads = 9\n", -1,
         {"7", "7", "9", "7", "7"}},
        {"empty file", "", -1, {"7", "7", "7", "7", "7"}},
        {"tool failed keeps the fields it did not find",
         "  Total rewrites or rereads = 9\nExit Code: 2\n", 2, {"7", "7", "9", "7", "7"}},
        {"63 characters fit, 64 do not",
         "  Errors corrected with possible delays = " + fits + "\n  Total rewrites or rereads = " + over +
             "\nExit Code: 0\n",
         0, {"unknown", fits, "unknown", "unknown", "unknown"}},
        {"the exit line only counts at a line's start", "x Exit Code: 0\n", -1, {"7", "7", "7", "7", "7"}},
        {"the first match wins",
         "  Total errors corrected = 1\n  Total errors corrected = 2\nExit Code: 0\n", 0,
         {"unknown", "unknown", "unknown", "1", "unknown"}},
    };
    // Each case gets a fresh fixture whose five write-error fields are seeded with "7", so a field
    // the parser left alone can be told apart from one it reset to "unknown".
    for (const auto &c : cases) {
        Fixture f;
        for (int i = 0; i < 5; ++i) {
            f.st.pWrErrCounts[i].acStrValue = "7";
        }
        std::istringstream in(c.text);
        // The result is the tool's exit code, or -1 when no "Exit Code:" line starts a line.
        // Unmatched fields become "unknown" only when that code is 0; on -1 or a non-zero code
        // they keep "7".
        EXPECT_EQ(TdacParseFields(in, {f.st.pWrErrCounts, 5}), c.rc) << c.what;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(f.st.pWrErrCounts[i].acStrValue, c.values[i]) << c.what << " field " << i;
        }
    }
}

TEST(TapeParser, CleaningMarkersAreFoundAtTheEndOfTheirLine)
{
    const struct {
        const char *line;
        bool bRequired;
    } cases[] = {{"  Cleaning action required", true}, {"  Cleaning action not required (or completed)", false}};
    for (const auto &c : cases) {
        Fixture f;
        std::istringstream in(std::string(c.line) + "\nExit Code: 0\n");
        // Only the first two sequential-access fields are parsed. Entry 0 is set by the "required"
        // line and entry 1 by the "not required" line, and the other stays "unknown".
        ASSERT_EQ(TdacParseFields(in, {f.st.pSeqAccDev, 2}), 0);
        EXPECT_EQ(f.st.pSeqAccDev[0].acStrValue != "unknown", c.bRequired) << c.line;
        EXPECT_EQ(f.st.pSeqAccDev[1].acStrValue != "unknown", !c.bRequired) << c.line;
    }
}

TEST(TapeParser, DensityCodes)
{
    const struct {
        const char *code, *type;
    } cases[] = {{"0x60", "LTO-9"},  {"0x5D", "LTO-8M"}, {"0x5d", "LTO-8M"}, {"0x62", "LTO-10"},
                 {"0x44", "LTO-3"},  {"0x40", "density code 0x40"}, {"unknown", "density code unknown"}};
    for (const auto &c : cases) {
        EXPECT_EQ(TdacDensityToType(c.code), c.type) << c.code;
    }
}

TEST(TapeParser, LogPageEntriesByNameOrJsonName)
{
    Fixture f;
    LOGPAGE lp{};
    // Each copy appends after the entries already present, so the read fields land at 5 through 9.
    // The final 1 asks for JSON names and 0 for text names.
    TdacCopyFieldsToLogPage(&lp, {f.st.pWrErrCounts, 5}, 1);
    TdacCopyFieldsToLogPage(&lp, {f.st.pRdErrCounts, 5}, 1);
    ASSERT_EQ(lp.iNumEntries, 10);
    EXPECT_STREQ(lp.lpe[0].acName, "Write Errors Corrected Without Substantial Delay");
    EXPECT_STREQ(lp.lpe[9].acName, "Total Read Errors Uncorrected");
    // The read-error fields were never parsed, so they still hold the template's "unknown".
    EXPECT_STREQ(lp.lpe[9].acValue, "unknown");
    LOGPAGE text{};
    TdacCopyFieldsToLogPage(&text, {f.st.pDataComp, 11}, 0);
    ASSERT_EQ(text.iNumEntries, 11);
    EXPECT_STREQ(text.lpe[10].acName, "Data compression enabled:");
    LOGPAGE none{};
    // With JSON names asked for, fields that lack one are skipped, so nothing is added.
    TdacCopyFieldsToLogPage(&none, {f.st.cart.pFields, 7}, 1); // cartridge fields have no JSON names
    EXPECT_EQ(none.iNumEntries, 0);
}

// Only "sg" followed by a short run of digits passes. Longer numbers, no digits, trailing
// characters, another prefix, a path and the empty string are all refused.
TEST(TapeParser, GenericNamesThatMayReachACommandLine)
{
    const struct {
        const char *name;
        bool ok;
    } cases[] = {{"sg0", true}, {"sg255", true}, {"sg1234", false}, {"sg", false}, {"sga", false},
                 {"sg0;x", false}, {"st0", false}, {"../sg0", false}, {"", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(TdacValidSgName(c.name), c.ok) << c.name;
    }
}

TEST(TapeCommands, BindauxArguments)
{
    Fixture f;
    // Each command starts with the fixed program path, the stream node, the generic node, the
    // device's command id and "-c", followed by that command's own words.
    const std::vector<std::string> head = {"/home/admin/apps/bindaux.elf", "-s", "/dev/nst1", "-d", "/dev/sg1",
                                           "-g", std::to_string(f.st.dwTcUid), "-c"};
    const struct {
        int iCmd;
        std::vector<std::string> tail;
    } cases[] = {{2, {"loadunload", "-p", "load"}}, {3, {"loadunload", "-p", "unload"}}, {4, {"rewind"}},
                 {5, {"erase", "-p", "quick"}},     {6, {"erase", "-p", "long"}},        {7, {"retension"}},
                 {9, {"erase", "-p", "secure"}},    {10, {"compression", "-p", "on"}},   {11, {"compression", "-p", "off"}},
                 {12, {"format", "-p", "ltfs", "-n", "VOL1"}}, {13, {"format", "-p", "wipe"}}};
    for (const auto &c : cases) {
        std::vector<std::string> want = head;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        // The name "VOL1" shows up only in the LTFS format command (12).
        EXPECT_EQ(TdacTcArgs(&f.tm, f.st, c.iCmd, "VOL1"), want) << c.iCmd;
    }
    // These command numbers yield an empty argument list.
    for (int iCmd : {0, 1, 8, 14}) {
        EXPECT_TRUE(TdacTcArgs(&f.tm, f.st, iCmd, "").empty()) << iCmd;
    }
    // With emulation on, "-e" is added as the last argument.
    f.tm.bEmulateTapeCmds = true;
    EXPECT_EQ(TdacTcArgs(&f.tm, f.st, 4, "").back(), "-e");
}

TEST(TapeCommands, EveryDeviceGetsItsOwnCommandIdAndTheCounterWrapsAt31Bits)
{
    TGTMGR tm;
    // Three devices started one below the limit get 0x7ffffffe and 0x7fffffff. The counter then
    // wraps to 0, not 0x80000000.
    tm.dwNextTcUid = 0x7ffffffe;
    ST a, b, c;
    TdacInitializeFields(&tm, &a);
    TdacInitializeFields(&tm, &b);
    TdacInitializeFields(&tm, &c);
    EXPECT_EQ(a.dwTcUid, 0x7ffffffeu);
    EXPECT_EQ(b.dwTcUid, 0x7fffffffu);
    EXPECT_EQ(c.dwTcUid, 0u);
    // Deleting the fields sets the tape-alert and cartridge field pointers to null.
    TdacDeleteFields(&a);
    EXPECT_EQ(a.pTapeAlert, nullptr);
    EXPECT_EQ(a.cart.pFields, nullptr);
}

} // namespace
