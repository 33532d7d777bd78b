// The tape commands through cmdpost.elf against bindery in a booted unit (tape0 holds a cartridge, tape1 is empty):
// each run's output compared byte for byte with its golden file, and its exit status.
#include "golden.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

using kg::test::RunShellInUnit;
using kg::test::UnitResult;

// Boot complete for bindery, then both drives found (tape0 has slot 0, tape1 slot 1); run prints one section a run:
// "@@ NAME" and the output, then "@@ NAME.status" and the exit status. fresh repeats a run on drive 0 (which holds a
// cartridge) until its values are no longer "unknown" and its cartridge has been read (the tools run in the
// background: a later request reads them).
const std::string kPrepare = std::string("cd /home/admin/apps && B=") + KG_BINDREQ +
                             " && $B 1 >/dev/null && "
                             "for i in $(seq 150); do $B 7 | grep -q 'drive 1 .*sn 10WT003988' && "
                             "$B 7 | grep -q 'drive 0 .*sn 10WT004217' && break; sleep 0.1; done; "
                             "run() { n=$1; shift; o=$(./cmdpost.elf \"$@\"; s=$?; echo x; exit $s); s=$?; "
                             "printf '@@ %s\\n%s@@ %s.status\\n%s\\n' \"$n\" \"${o%x}\" \"$n\" $s; }; "
                             "fresh() { for i in $(seq 100); do ./cmdpost.elf \"$@\" | "
                             "grep -qE 'unknown|Cartridge not present' || break; "
                             "sleep 0.2; done; }; ";

// The sections of the script's output by name.
std::map<std::string, std::string> Sections(const std::string &out)
{
    std::map<std::string, std::string> m;
    std::string name;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find("@@ ", pos);
        if (end == std::string::npos) {
            end = out.size();
        }
        if (!name.empty()) {
            m[name] = out.substr(pos, end - pos);
        }
        if (end == out.size()) {
            break;
        }
        size_t nl = out.find('\n', end);
        name = out.substr(end + 3, nl - end - 3);
        pos = nl + 1;
    }
    return m;
}

TEST(TapeCommands, CartridgesAndLogPagesInTextAndJson)
{
    std::string script = kPrepare + "fresh -n 'ShowCartridge;0'; "
                                    "run cart -n 'ShowCartridge;0'; run cartj -j -n 'ShowCartridge;0'; "
                                    "run empty -n 'ShowCartridge;1'; run emptyj -j -n 'ShowCartridge;1'; ";
    for (const char *page : {"WRErrors", "TapeAlert", "DevStats", "DataCompression"}) {
        script += std::string("fresh -n 'TapeLogPage;0;") + page + "'; run " + page + " -n 'TapeLogPage;0;" + page +
                  "'; run " + page + "j -j -n 'TapeLogPage;0;" + page + "'; ";
    }
    const UnitResult r = RunShellInUnit(script, {.boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    KG_EXPECT_GOLDEN(s["cart"], "tape_showcartridge.txt");
    KG_EXPECT_GOLDEN(s["cartj"], "tape_showcartridge.json");
    KG_EXPECT_GOLDEN(s["empty"], "tape_showcartridge_empty.txt");
    KG_EXPECT_GOLDEN(s["emptyj"], "tape_showcartridge_empty.json");
    for (std::string page : {"WRErrors", "TapeAlert", "DevStats", "DataCompression"}) {
        std::string lower;
        for (char c : page) {
            lower += static_cast<char>(tolower(c));
        }
        KG_EXPECT_GOLDEN(s[page], "tape_logpage_" + lower + ".txt");
        KG_EXPECT_GOLDEN(s[page + "j"], "tape_logpage_" + lower + ".json");
    }
}

// A cartridge's attributes are the cartridge's own text: its control characters are shown, so that loading a
// cartridge cannot clear the administrator's screen or retitle the window. JSON escapes them itself.
TEST(TapeCommands, CartridgeAttributesCannotDriveTheTerminal)
{
    const UnitResult r = RunShellInUnit(
        kPrepare + "fresh -n 'ShowCartridge;0'; run cart -n 'ShowCartridge;0'; run cartj -j -n 'ShowCartridge;0'; ",
        {.world = R"({"devices": {"tape0": {"cartridge": {"barcode": "KG\u001b]0;owned\u0007L9",
                      "manufacturer": "Q\u001b[2JMEDIA", "serial": "CQ\u009b31m77"}}}})",
         .boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    const std::string &cart = s["cart"];
    EXPECT_NE(cart.find("\r\nBarcode:          KG^[]0;owned^GL9\r\n"), std::string::npos) << cart;
    EXPECT_NE(cart.find("\r\nVendor:           Q^[[2JMEDIA\r\n"), std::string::npos) << cart;
    EXPECT_NE(cart.find("\r\nSN:               CQM-^[31m77\r\n"), std::string::npos) << cart;
    EXPECT_EQ(cart.find('\x1b'), std::string::npos) << cart;
    EXPECT_EQ(s["cart.status"], "0\n");
    const std::string &json = s["cartj"];
    EXPECT_NE(json.find("\"BarCode\": \"KG\\u001b]0;owned\\u0007L9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Vendor\": \"Q\\u001b[2JMEDIA\""), std::string::npos) << json;
    EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
}

TEST(TapeCommands, EjectThenTheCartridgeIsNotPresent)
{
    const UnitResult r = RunShellInUnit(
        kPrepare + "run eject -n 'set;TapeCommand;0;EJECT'; "
                   "for i in $(seq 100); do ./cmdpost.elf -j -n 'ShowCartridge;0' | grep -q '\"Present\": false' && "
                   "break; sleep 0.2; done; run cart -n 'ShowCartridge;0'; "
                   "run emulate -n 'set;TapeCommand;emulate'; run again -n 'set;TapeCommand;Emulate'; ",
        {.boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    KG_EXPECT_GOLDEN(s["eject"], "tape_command_notice.txt");
    EXPECT_EQ(s["eject.status"], "0\n");
    KG_EXPECT_GOLDEN(s["cart"], "tape_showcartridge_empty.txt");
    EXPECT_EQ(s["emulate"], "Tape command emulation enabled\r\n");
    EXPECT_EQ(s["again"], "Tape command emulation disabled\r\n");
}

// Every command word, in any letter case, reaches the drive as its own operation: each result names the operation
// bindaux ran for it, in the notifications the unit sent, under the success id 20.
TEST(TapeCommands, EachWordRunsItsOwnOperation)
{
    const struct {
        const char *word, *name;
    } cases[] = {{"Rewind", "rewind"}, {"QUICKERASE", "quick erase"}, {"longErase", "long erase"},
                 {"eject", "unload"},  {"LOAD", "load"}};
    std::string script = kPrepare + "sent=/var/log/kgsim/notifier-sent.log; ";
    for (const auto &c : cases) {
        // Each command is waited for until its result has been sent, so the drive takes the next one.
        script += std::string("before=$(cat $sent 2>/dev/null | grep -c ' NID_TC_'); run ") + c.word +
                  " -n 'set;TapeCommand;0;" + c.word + "'; for i in $(seq 300); do " +
                  "[ $(cat $sent 2>/dev/null | grep -c ' NID_TC_') -gt $before ] && break; sleep 0.1; done; ";
    }
    // A sent line is its number, when it was sent and when it was spooled, then the notification.
    script += "echo '@@ sent'; grep ' NID_TC_' $sent | cut -d' ' -f4-; ";
    const UnitResult r = RunShellInUnit(script, {.boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    const std::string notice = kg::test::ReadFile(std::string(KG_GOLDEN_DIR) + "/tape_command_notice.txt");
    std::string sent;
    for (const auto &c : cases) {
        EXPECT_EQ(s[c.word], notice) << c.word;
        EXPECT_EQ(s[std::string(c.word) + ".status"], "0\n") << c.word;
    }
    std::istringstream lines(s["sent"]);
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, std::size(cases)) << line;
        EXPECT_EQ(line.rfind(std::string("20 NID_TC_SUCCESS - Command ") + cases[i].name +
                                 " to QTAPE LTO9-HH 10WT004217 success. ",
                             0),
                  0u)
            << line;
    }
    EXPECT_EQ(i, std::size(cases)) << s["sent"];
}

// While a command runs, ShowDevices names it and its start after the table (after the cleaning lines).
TEST(TapeCommands, ShowDevicesNamesTheCommandInProgress)
{
    const UnitResult r = RunShellInUnit(
        // The run that shows the command in progress is the one checked (the erase ends 20 s after its start), once
        // it shows the other drive's cleaning state too: bindery reads that on its own pass, which a busy machine
        // may not have reached yet.
        kPrepare + "run erase -n 'set;TapeCommand;0;longerase'; "
                   "for i in $(seq 100); do shown=$(run show -n ShowDevices); "
                   "case \"$shown\" in *'Cleaning required'*'in progress: long'*) break;; esac; sleep 0.1; done; "
                   "printf '%s\n' \"$shown\"; ",
        {.world = R"({"devices": {"tape0": {"durations": {"long_erase": 20}}}})", .boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    EXPECT_EQ(s["erase.status"], "0\n");
    const std::regex tail("\r\n\r\nCleaning required for QTAPE LTO8-HH 10WT003988 on cable 4 int\r\n"
                          "\r\nQTAPE LTO9-HH 10WT004217 on cable 3 int operation in progress: long erase\\. "
                          "Began: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n$");
    EXPECT_TRUE(std::regex_search(s["show"], tail)) << s["show"];
}

// Refusals: a refused log page is an empty page (bindery's reason printed in text mode only); a refused tape
// command shows bindery's reason, in JSON mode too; a device ID the validator refuses prints its message and then
// the usage.
TEST(TapeCommands, RefusalsAndTheirResults)
{
    const UnitResult r = RunShellInUnit(
        kPrepare + "run logpage -n 'TapeLogPage;15;DevStats'; run logpagej -j -n 'TapeLogPage;15;DevStats'; "
                   "run command -n 'set;TapeCommand;15;rewind'; run commandj -j -n 'set;TapeCommand;15;rewind'; "
                   "run word -n 'set;TapeCommand;0;spin'; "
                   "run id16 -n 'ShowCartridge;16'; run id015 -n 'ShowCartridge;015'; run id15 -n 'ShowCartridge;15'; "
                   "run id15j -j -n 'ShowCartridge;15'; run page -n 'TapeLogPage;0;Pages'; "
                   "run pagej -j -n 'TapeLogPage;0;Pages'; run page16 -n 'TapeLogPage;16;DevStats'; "
                   "run pagex -n 'TapeLogPage;x;DevStats'; run command16 -n 'set;TapeCommand;16;rewind'; "
                   "run command3 -n 'set;TapeCommand;100;rewind'; run usage -n 'TapeLogPage;emulate'; ",
        {.boot = true});
    KG_SKIP_WITHOUT_UNIT(r);
    auto s = Sections(r.out);
    const std::string kBadId = "Invalid device ID provided\r\n\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\n";
    const std::string notice = kg::test::ReadFile(std::string(KG_GOLDEN_DIR) + "/tape_command_notice.txt");
    const struct {
        const char *name;
        std::string out;
        int status;
    } cases[] = {
        // A refused log page is printed without entries and the command ends well.
        {"logpage", "Invalid device\r\n\r\n", 0},
        {"logpagej", "{\n    \"DevStats\": []\n}\r\n", 0},
        // A refused tape command shows bindery's reason and fails.
        {"command", notice + "Invalid device\r\n", 255},
        {"commandj", notice + "Invalid device\r\n", 255},
        {"word", "Unknown command\r\n", 255},
        {"id16", kBadId + "ShowCartridge [Device ID]\r\n\r\n", 0},
        {"id015", kBadId + "ShowCartridge [Device ID]\r\n\r\n", 0},
        {"id15", "Cartridge not present\r\n", 0},
        {"id15j", "{\n    \"Id\": 15,\n    \"Present\": false\n}\r\n", 0},
        {"page", "Unknown log page\r\n", 255},
        {"pagej", "", 255},
        {"page16", kBadId + "TapeLogPage [Device ID] [selection]\r\n\r\n", 0},
        {"pagex", kBadId + "TapeLogPage [Device ID] [selection]\r\n\r\n", 0},
        {"command16", kBadId + "set TapeCommand [Device ID] [command]\r\n\r\n", 0},
        {"command3", kBadId + "set TapeCommand [Device ID] [command]\r\n\r\n", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(s[c.name], c.out) << c.name;
        EXPECT_EQ(s[std::string(c.name) + ".status"], std::to_string(c.status) + "\n") << c.name;
    }
    EXPECT_NE(s["usage"].find("ERROR"), std::string::npos) << s["usage"];
}

} // namespace
