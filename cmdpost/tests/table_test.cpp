// Model 81's command table: the lists, the hidden marks, look-up rules and tab completion.
#include "capture.h"
#include "engine/cli.h"
#include "commands/lists.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using cmdpost::testing::MakeSession;

// Each test starts from the lists the engine builds: hardware init fills them, memory init
// follows, and the sort runs last, in that order.
class Table : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLIHwInit();
        CLIInitMemory();
        CLISortCmdList();
    }
};

// The enabled list is pinned by its size, its end record and the count of the full list. Each
// record it holds is then checked for a unique name, a non-zero identifier and a usage text.
TEST_F(Table, EnabledListHolds104RecordsThenTheEnd)
{
    EXPECT_EQ(GetHwcCLINumCommands(), 104u);
    EXPECT_EQ(GetHwcCliEnCmdList()[104], &CliCmdNULL);
    // Model 81's records but AllowPython2Zbd, the sibling models' 7 and the 71 that no model's list holds.
    EXPECT_EQ(CLICmdCount(GetHwCliAllCmdsPtr()), 181);
    EXPECT_EQ(CliCmdNULL.dwFlags, NoReservation);
    std::set<std::string> names;
    // The walk stops at the first record whose identifier is CLI_NUMBER_OF_COMMANDS. The end
    // record sits at index 104, so it is expected to be the one that stops the walk.
    for (PPCLI_CMD_TBL pp = GetHwcCliEnCmdList(); (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS; ++pp) {
        // insert answers false in .second when the name is already in the set, so a duplicate
        // fails here under its own name.
        EXPECT_TRUE(names.insert((*pp)->pcCmdName).second) << (*pp)->pcCmdName;
        EXPECT_NE((*pp)->dwIdentifier, 0u) << (*pp)->pcCmdName;
        EXPECT_NE((*pp)->pcUsage, nullptr) << (*pp)->pcCmdName;
    }
}

// All six of this model's own hidden records are checked for the HiddenCmd bit alone. Two records
// then have their whole flag words pinned, so a change to any other bit of these fails too.
TEST_F(Table, HiddenListMarksSixCommandsOfThisModel)
{
    std::set<std::string> hidden;
    const DWORD ownHidden[] = {CLI_ETH_HW_ADDR, CLI_CORE_DUMP_DELETE, CLI_DOC_GEN, CLI_SN, CLI_SPEED_WRITE, CLI_TEST};
    for (DWORD id : ownHidden)
        EXPECT_TRUE(CLICmdGetFlags(ppCLICmd, id) & HiddenCmd) << CLICmdGetName(ppCLICmd, id);
    EXPECT_EQ(CLICmdGetFlags(ppCLICmd, CLI_INFO), 0x6425u);
    EXPECT_EQ(CLICmdGetFlags(ppCLICmd, CLI_SPEED_WRITE), 0x2au);
}

// Lookup matches only whole names and ignores case. A shorter prefix ("IPAddr") and a longer word
// ("IPAddressX") both find nothing.
TEST_F(Table, LookupIsWholeNameAnyCase)
{
    CLIDATA s = MakeSession();
    ASSERT_NE(CLICmdLookup(ppCLICmd, "iscsishowmaps", &s), nullptr);
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "IPADDRESS", &s)->dwIdentifier, static_cast<DWORD>(CLI_IP_ADDRESS));
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "IPAddr", &s), nullptr);
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "IPAddressX", &s), nullptr);
    // On the full list only: reachable with engineering access alone.
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "FlashImages", &s), nullptr);
    // Adding debug access to read and write is what makes the full list searchable.
    CLIDATA eng = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG);
    ASSERT_NE(CLICmdLookup(ppCLICmd, "flashimages", &eng), nullptr);
}

// CLIMakeCmdNull disables the record without taking it off the list. A plain session loses it, an
// engineering session still finds it, and NullCmd and HiddenCmd are ORed onto its own flags.
TEST_F(Table, DisabledRecordIsFoundOnlyWithEngineeringAccess)
{
    CLIMakeCmdNull(ppCLICmd, CLI_UPTIME);
    CLIDATA s = MakeSession();
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "Uptime", &s), nullptr);
    CLIDATA eng = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG);
    PCLI_CMD_TBL p = CLICmdLookup(ppCLICmd, "Uptime", &eng);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dwFlags, 0x6405u | NullCmd | HiddenCmd);
}

// CliTabComplete answers the text to append and its length in n. With no match it answers nullptr
// and leaves n as it was.
TEST_F(Table, TabCompletion)
{
    struct Case {
        const char *prefix;
        const char *append; // nullptr: no match
    } cases[] = {
        {"iscsit", "arget"},          // iSCSITargetCreate, iSCSITargetDelete, iSCSITargetIqn
        {"Emailserv", "er"}, // EmailServer{Address,Port,StartTls,Tls}
        {"uptim", "e"},
        {"sn", nullptr},             // hidden and short
        {"TES", nullptr},            // hidden
        {"zzz", nullptr},
    };
    for (const Case &c : cases) {
        // 99 is a sentinel, so a call that wrote n on a failed match is caught.
        DWORD n = 99;
        const char *r = CliTabComplete(c.prefix, &n);
        if (c.append == nullptr) {
            EXPECT_EQ(r, nullptr) << c.prefix;
            EXPECT_EQ(n, 99u) << c.prefix;
        } else {
            ASSERT_NE(r, nullptr) << c.prefix;
            // Only n characters are compared, so r need not end in a null. For "iscsit" the three
            // iSCSITarget names share "arget" past the prefix, whatever follows.
            EXPECT_EQ(std::string(r, n), c.append) << c.prefix;
        }
    }
}

} // namespace
