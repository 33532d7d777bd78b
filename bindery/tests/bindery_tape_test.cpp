// bindery's tape module end to end: cartridges, log pages, the cleaning check and tape commands run through bindaux
// against the simulated drives (tape0 holds a cartridge, tape1 is empty and asks for cleaning).
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "progutil.h"
#include "simunit.h"

using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

int IdOf(Daemon &d, const char *sn)
{
    bindreq::Reply r = d.Send(7);
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
        if (strcmp(r.Payload().aDrvs[i].acSn, sn) == 0 && r.Payload().aDrvs[i].iPhy >= 0) {
            return r.Payload().aDrvs[i].iId;
        }
    }
    return -1;
}

// Starts the daemon and waits for both drives; their ids.
bool Boot(Daemon &d, int *pTape0, int *pTape1)
{
    if (!d.Start() || d.Send(1).iStatus != MAP_STATUS_OK) {
        return false;
    }
    return WaitFor(15s, [&] {
        *pTape0 = IdOf(d, "10WT004217");
        *pTape1 = IdOf(d, "10WT003988");
        return *pTape0 >= 0 && *pTape1 >= 0;
    });
}

bindreq::Reply Cartridge(Daemon &d, int id)
{
    return d.Send(26, [&](MAPPAYLOAD &pl) { pl.cart.iId = id; });
}

bindreq::Reply LogPage(Daemon &d, int id, int sel, int json)
{
    return d.Send(28, [&](MAPPAYLOAD &pl) {
        pl.lp.iId = id;
        pl.lp.iLpSelection = sel;
        pl.lp.iJson = json;
    });
}

bindreq::Reply Command(Daemon &d, int id, int cmd)
{
    return d.Send(27, [&](MAPPAYLOAD &pl) {
        pl.tcmd.iId = id;
        pl.tcmd.iCmd = cmd;
    });
}

// The log page once the background tool has answered (a request starts the tool, a later one reads it).
bindreq::Reply FreshLogPage(Daemon &d, int id, int sel, int json)
{
    bindreq::Reply r;
    WaitFor(10s, [&] {
        r = LogPage(d, id, sel, json);
        const LOGPAGE &lp = r.Payload().lp;
        int n = 0;
        while (n < lp.iNumEntries && strcmp(lp.lpe[n].acValue, "unknown") != 0) {
            ++n;
        }
        return n > 0 && n == lp.iNumEntries;
    });
    return r;
}

// Waits until tape0's command of this name has ended (its result logged) and the drive takes commands again.
bool WaitDone(const std::string &name, std::chrono::milliseconds limit = 30s)
{
    // The result goes to the event log first and to the notification spool next: wait for both.
    std::string head = "Command " + name + " to QTAPE LTO9-HH 10WT004217 ";
    auto ended = [&](const std::string &text) {
        return text.find(head + "success. ") != std::string::npos || text.find(head + "fail. ") != std::string::npos;
    };
    return WaitFor(limit, [&] { return ended(ReadFile(kEvents)) && ended(ReadFile(kNotify)); });
}

int TcRows()
{
    kg::ProgResult r =
        kg::ProgRun({"sqlite3", "/home/admin/apps/vexotc.sqlite", "SELECT count(*) FROM devsts;"}, {}, true);
    return r.Ok() ? std::stoi(r.out) : -1;
}

// The sg_raw calls on a generic node, each as its whole command block ("19 01 00 00 00 00").
std::vector<std::string> RawOps(const std::string &node)
{
    std::vector<std::string> ops;
    for (const auto &argv : kg::test::CallArgvs("sg_raw")) {
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            if (argv[i] == node) {
                std::string cdb;
                for (size_t j = i + 1; j < argv.size(); ++j) {
                    cdb += (j > i + 1 ? " " : "") + argv[j];
                }
                ops.push_back(cdb);
            }
        }
    }
    return ops;
}

} // namespace

TEST(BinderyTape, CartridgeOfALoadedDriveAndOfOneNotReady)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    bindreq::Reply r;
    ASSERT_TRUE(WaitFor(10s, [&] {
        r = Cartridge(d, t0);
        return r.Payload().cart.iPresent == 1 && strcmp(r.Payload().cart.acBarcode, "unknown") != 0;
    }));
    const CARTRIDGE &c = r.Payload().cart;
    EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
    EXPECT_STREQ(c.acLoadCount, "12");
    EXPECT_STREQ(c.acLifeWritten, "1843200");
    EXPECT_STREQ(c.acLifeRead, "920000");
    EXPECT_STREQ(c.acVendor, "QMEDIA");
    EXPECT_STREQ(c.acSn, "CQ40119A77");
    EXPECT_STREQ(c.acType, "LTO-9");
    EXPECT_STREQ(c.acBarcode, "KG0001L9");

    bindreq::Reply empty = Cartridge(d, t1);
    EXPECT_EQ(empty.iStatus, MAP_STATUS_OK);
    EXPECT_EQ(empty.Payload().cart.iPresent, 0);
    EXPECT_STREQ(empty.Text(), "");

    for (int id : {-1, 16}) {
        bindreq::Reply bad = Cartridge(d, id);
        EXPECT_EQ(bad.iStatus, MAP_STATUS_REFUSED) << id;
        EXPECT_STREQ(bad.Text(), "Invalid device") << id;
    }
    bindreq::Reply none = Cartridge(d, 15); // a free slot: no device, no text
    EXPECT_EQ(none.iStatus, MAP_STATUS_OK);
    EXPECT_EQ(none.Payload().cart.iPresent, 0);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, LogPagesByNameAndByJsonName)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    const struct {
        int sel, json, n;
        int first;
        const char *name, *value;
    } cases[] = {
        {0, 1, 10, 0, "Write Errors Corrected Without Substantial Delay", "0"},
        {0, 1, 10, 2, "Total Rewrites", "5"},
        {0, 1, 10, 7, "Total Rereads", "3"},
        {0, 0, 10, 3, "errors corrected =", "7"},
        {1, 1, 50, 19, "Cleaning Required (C)", "0"},
        {1, 0, 50, 49, "WORM medium - overwrite attempted:", "0"},
        {2, 1, 6, 0, "Lifetime Media Loads", "212"},
        {2, 1, 6, 4, "Media Motion (Head) Hours Since Last Successful Cleaning", "96"},
        {3, 1, 11, 1, "Write compression ratio x100", "200"},
        {3, 0, 11, 10, "Data compression enabled:", "0x1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bindreq::Reply r = FreshLogPage(d, t0, c.sel, c.json);
        EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
        ASSERT_EQ(r.Payload().lp.iNumEntries, c.n);
        EXPECT_STREQ(r.Payload().lp.lpe[c.first].acName, c.name);
        EXPECT_STREQ(r.Payload().lp.lpe[c.first].acValue, c.value);
    }
    bindreq::Reply alert = FreshLogPage(d, t1, 1, 1);
    EXPECT_STREQ(alert.Payload().lp.lpe[19].acValue, "1"); // tape1's TapeAlert flag 20

    bindreq::Reply sel = LogPage(d, t0, 4, 0);
    EXPECT_EQ(sel.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(sel.Text(), "Invalid selection");
    // No device, a free slot, and the changer (no tape drive) are refused alike.
    const int changerId = IdOf(d, "AL8000417");
    ASSERT_GE(changerId, 0);
    for (int id : {16, -1, 15, changerId}) {
        bindreq::Reply dev = LogPage(d, id, 0, 0);
        EXPECT_EQ(dev.iStatus, MAP_STATUS_REFUSED) << id;
        EXPECT_STREQ(dev.Text(), "Invalid device") << id;
    }
    // The changer's cartridge is never read: not present, no text.
    bindreq::Reply changer = Cartridge(d, changerId);
    EXPECT_EQ(changer.iStatus, MAP_STATUS_OK);
    EXPECT_EQ(changer.Payload().cart.iPresent, 0);
    EXPECT_STREQ(changer.Text(), "");
    EXPECT_EQ(d.Stop(), 0);
}

// A tool that fails leaves the values read before (and raises no event); the next good run replaces them. Each
// read leaves its output file, tapelog_<kind>_<generic node>, in the programs' folder.
TEST(BinderyTape, AFailedToolKeepsTheValuesReadBefore)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    ASSERT_STREQ(FreshLogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "212");
    // Each request reads the last finished run's file and starts the next run, which empties the file until it
    // ends: the file is checked once a run has finished.
    auto fileEndsWith = [](const char *pcExit) {
        return WaitFor(10s, [&] {
            return ReadFile("/home/admin/apps/tapelog_devstats_sg0").find(pcExit) != std::string::npos;
        });
    };
    EXPECT_TRUE(fileEndsWith("Exit Code: 0"));
    SetWorld("w['devices']['tape0']['logs']['statistics']['loads'] = 300");
    ::mkdir("/run/sim/fail", 0755);
    kg::test::WriteFile("/run/sim/fail/sg_logs", "3");
    const std::string eventsBefore = ReadFile(kEvents);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(300ms);
        EXPECT_STREQ(LogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "212") << i;
    }
    EXPECT_TRUE(fileEndsWith("Exit Code: 3"));
    EXPECT_EQ(ReadFile(kEvents), eventsBefore);
    ::unlink("/run/sim/fail/sg_logs");
    EXPECT_TRUE(WaitFor(10s, [&] {
        std::this_thread::sleep_for(300ms);
        return strcmp(LogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "300") == 0;
    }));
    EXPECT_EQ(d.Stop(), 0);
}

// At its start bindery clears what an earlier run left: the tools' output files and bindaux's status rows.
TEST(BinderyTape, StartClearsOutputFilesAndCommandRows)
{
    kg::test::WriteFile("/home/admin/apps/tapelog_devstats_sg9", "Lifetime media loads: 999\nExit Code: 0\n");
    ASSERT_TRUE(kg::ProgRun({"/home/admin/apps/bindaux.elf", "-r"}).Ok());
    ASSERT_TRUE(kg::ProgRun({"sqlite3", "/home/admin/apps/vexotc.sqlite",
                             "INSERT INTO devsts VALUES (7, 'rewind', 'in progress', 'then', '', 'none');"})
                    .Ok());
    ASSERT_EQ(TcRows(), 1);
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    EXPECT_FALSE(std::filesystem::exists("/home/admin/apps/tapelog_devstats_sg9"));
    EXPECT_EQ(TcRows(), 0);
    EXPECT_EQ(d.Stop(), 0);
}

// A tool's output is in the administrator's folder: it is read only as bindery's own regular file of at most 16 KiB
// (a log page's lines are a few hundred bytes). A finished output of exactly 16 KiB is read; one a byte longer, or one
// of another account's, is not (the values read before stay, and the file is not read whole); the next run makes the
// output anew. (The tool takes 0.6 s: a request reads the file put in place, and the run it starts ends after it.)
TEST(BinderyTape, AToolOutputIsReadOnlyAsItsOwnFileOfAtMost16KiB)
{
    SetWorld("w['devices']['tape0']['tool_seconds'] = 0.6");
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    ASSERT_STREQ(FreshLogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "212");
    const std::string file = "/home/admin/apps/tapelog_devstats_sg0";
    // The run that the last request started has ended with the drive's own answer.
    auto runDone = [&] {
        return WaitFor(10s, [&] {
            const std::string text = ReadFile(file);
            return text.find("Lifetime media loads: 212") != std::string::npos &&
                   text.find("Exit Code: 0") != std::string::npos;
        });
    };
    struct Case {
        int loads;
        size_t size;
        uid_t owner;
        const char *pcSeen;
    };
    const Case cases[] = {
        {777, 16 * 1024, 0, "777"},
        {888, 16 * 1024 + 1, 0, "777"},
        {999, 16 * 1024, 1000, "777"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loads);
        ASSERT_TRUE(runDone());
        const std::string head = "Lifetime media loads: " + std::to_string(c.loads) + "\n";
        const std::string tail = "Exit Code: 0\n";
        std::string pad(c.size - head.size() - tail.size(), '.');
        pad.back() = '\n';
        kg::test::WriteFile(file, head + pad + tail);
        ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
        EXPECT_STREQ(LogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, c.pcSeen);
    }
    ASSERT_TRUE(runDone());
    EXPECT_STREQ(LogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "212");
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, AToolSlowerThanTheRequestIsReadAtTheNextRequest)
{
    SetWorld("w['devices']['tape0']['tool_seconds'] = 0.6");
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    bindreq::Reply first = LogPage(d, t0, 2, 1);
    EXPECT_STREQ(first.Payload().lp.lpe[0].acValue, "unknown");
    // Each later request finds the run finished or still going; a finished one is read, never cut short by a new run
    // (which would never finish within a request's short wait).
    EXPECT_TRUE(WaitFor(15s, [&] {
        std::this_thread::sleep_for(300ms);
        return strcmp(LogPage(d, t0, 2, 1).Payload().lp.lpe[0].acValue, "212") == 0;
    }));
    EXPECT_EQ(d.Stop(), 0);
}

// A tool writes its answer before it ends (and its exit-code line after): while a run goes, its half-written file is
// never read. Each request after the one that read a finished run still reports the cartridge that run found. Each
// run lingers 10 s after its answer: the requests below (each runs sg_turs) fit in that however busy the machine.
TEST(BinderyTape, ARunStillWritingLeavesTheLastFinishedAnswer)
{
    SetWorld("w['devices']['tape0']['tool_linger_seconds'] = 10");
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    auto read = [](const bindreq::Reply &r) {
        const CARTRIDGE &c = r.Payload().cart;
        return r.iStatus == MAP_STATUS_OK && c.iPresent == 1 && std::string(c.acBarcode) == "KG0001L9" &&
               std::string(c.acType) == "LTO-9";
    };
    // The request that reads a finished run (the first one ends after its linger) starts the next one, which writes
    // its answer and lingers.
    ASSERT_TRUE(WaitFor(45s, [&] {
        std::this_thread::sleep_for(200ms);
        return read(Cartridge(d, t0));
    }));
    ASSERT_TRUE(WaitFor(20s, [] {
        return ReadFile("/home/admin/apps/tapelog_cartinfo_sg0").find("Barcode: KG0001L9") != std::string::npos;
    }));
    for (int i = 0; i < 3; ++i) {
        bindreq::Reply r = Cartridge(d, t0);
        EXPECT_TRUE(read(r)) << i << ": present " << r.Payload().cart.iPresent << ", barcode "
                             << r.Payload().cart.acBarcode;
    }
    EXPECT_EQ(ReadFile("/home/admin/apps/tapelog_cartinfo_sg0").find("Exit Code"), std::string::npos)
        << "the run ended before the requests: they proved nothing";
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, CleaningRequiredShowsInTheDeviceReport)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    auto cleaning = [&](int id) {
        bindreq::Reply r = d.Send(7);
        for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
            if (r.Payload().aDrvs[i].iId == id) {
                return r.Payload().aDrvs[i].iCleaningReq;
            }
        }
        return -1;
    };
    EXPECT_TRUE(WaitFor(10s, [&] { return cleaning(t1) == 1; }));
    EXPECT_EQ(cleaning(t0), 0);
    SetWorld("w['devices']['tape1']['logs']['cleaning_required'] = False");
    EXPECT_TRUE(WaitFor(10s, [&] { return cleaning(t1) == 0; }));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, CommandsRunInOrderThroughBindauxWithTheirEventsAndNotifications)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    kg::test::ClearCalls();
    // LOAD UNLOAD (1b) with its load bit, REWIND (01), ERASE (19) with its long bit.
    const std::string rewind = "01 00 00 00 00 00";
    const struct {
        int iCmd;
        const char *name;
        std::vector<std::string> ops; // the command blocks sg_raw sent
    } cases[] = {{3, "unload", {"1b 00 00 00 00 00"}},
                 {2, "load", {"1b 00 00 00 01 00"}},
                 {4, "rewind", {rewind}},
                 {5, "quick erase", {rewind, "19 00 00 00 00 00"}},
                 {6, "long erase", {rewind, "19 01 00 00 00 00"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kg::test::ClearCalls();
        bindreq::Reply r = Command(d, t0, c.iCmd);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        ASSERT_TRUE(WaitDone(c.name));
        EXPECT_EQ(RawOps("/dev/sg0"), c.ops);
        // Begin and end under source 7, code 0xFEFF; the success notification is id 20.
        std::string events = ReadFile(kEvents);
        std::string done = std::string("Command ") + c.name + " to QTAPE LTO9-HH 10WT004217 success. ";
        EXPECT_EQ(Count(events, std::string(" 7 0xFEFF Command ") + c.name + " to QTAPE LTO9-HH 10WT004217 begins "),
                  1u);
        EXPECT_EQ(Count(events, " 7 0xFEFF " + done), 1u);
        EXPECT_EQ(Count(ReadFile(kNotify), " 20 NID_TC_SUCCESS - " + done), 1u);
        EXPECT_EQ(TcRows(), 0);
    }
    // After the eject the cartridge was gone until the load; it holds one more load now.
    bindreq::Reply cart;
    EXPECT_TRUE(WaitFor(10s, [&] {
        cart = Cartridge(d, t0);
        return strcmp(cart.Payload().cart.acLoadCount, "13") == 0;
    }));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, AnEjectedCartridgeIsNotPresentAndAFailedCommandIsReported)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    ASSERT_EQ(Command(d, t0, 3).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitDone("unload"));
    bindreq::Reply cart = Cartridge(d, t0);
    EXPECT_EQ(cart.iStatus, MAP_STATUS_OK);
    EXPECT_EQ(cart.Payload().cart.iPresent, 0);
    // Rewinding an empty drive fails in the drive: the result and its details are logged and sent.
    ASSERT_EQ(Command(d, t0, 4).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitDone("rewind"));
    // A failure is logged with code 0xFEFE and sent as notification 11, its details with it.
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find(" 7 0xFEFE Command rewind to QTAPE LTO9-HH 10WT004217 fail. "), std::string::npos) << events;
    EXPECT_NE(ReadFile(kNotify).find(" 11 NID_TC_FAIL - Command rewind to QTAPE LTO9-HH 10WT004217 fail. "),
              std::string::npos)
        << ReadFile(kNotify);
    // The details follow the result in both logs.
    EXPECT_TRUE(WaitFor(10s, [] {
        return ReadFile(kNotify).find(" 11 NID_TC_FAIL - Command details: SCSI command 01 failed: device not ready") !=
               std::string::npos;
    })) << ReadFile(kNotify);
    EXPECT_NE(ReadFile(kEvents).find(" 7 0xFEFE Command details: SCSI command 01 failed: device not ready"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, ASecondCommandDuringASlowEraseIsRefusedAndNoToolTouchesTheDrive)
{
    SetWorld("w['devices']['tape0']['durations'] = {'long_erase': 10}");
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    FreshLogPage(d, t0, 2, 1);
    ASSERT_EQ(Command(d, t0, 6).iStatus, MAP_STATUS_OK);
    kg::test::ClearCalls();
    bindreq::Reply again = Command(d, t0, 4);
    EXPECT_EQ(again.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(again.Text(), "A command is already in progress. Try again later.");
    bindreq::Reply cached = LogPage(d, t0, 2, 1);
    EXPECT_STREQ(cached.Payload().lp.lpe[0].acValue, "212");
    Cartridge(d, t0);
    bindreq::Reply report; // once bindaux has written its row
    EXPECT_TRUE(WaitFor(5s, [&] {
        report = d.Send(7);
        return report.Payload().aDrvs[t0].iTcInProgress == 1;
    }));
    EXPECT_STREQ(report.Payload().aDrvs[t0].acTcStatus, "long erase");
    for (const char *tool : {"sg_logs", "sg_read_attr"}) {
        for (const auto &argv : kg::test::CallArgvs(tool)) {
            EXPECT_NE(argv.back(), "/dev/sg0") << tool;
        }
    }
    // The other drive is not held up.
    EXPECT_EQ(Command(d, t1, 2).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(WaitDone("long erase"));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, EmulationTogglesAndLeavesTheDriveAlone)
{
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    bindreq::Reply on = Command(d, 99, 1);
    EXPECT_EQ(on.iStatus, MAP_STATUS_OK);
    EXPECT_STREQ(on.Text(), "Tape command emulation enabled");
    kg::test::ClearCalls();
    ASSERT_EQ(Command(d, t0, 5).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitDone("quick erase"));
    EXPECT_TRUE(kg::test::CallArgvs("sg_raw").empty());
    EXPECT_TRUE(WaitFor(10s, [] { return ReadFile(kEvents).find("Command details: emulated") != std::string::npos; }));
    EXPECT_STREQ(Command(d, 99, 1).Text(), "Tape command emulation disabled");

    const struct {
        int id, cmd;
        const char *text;
    } refusals[] = {{16, 4, "Invalid device ID"}, {-1, 4, "Invalid device ID"}, {15, 4, "Invalid device"},
                    {IdOf(d, "AL8000417"), 4, "Invalid device"}, // the changer takes no tape command
                    {t0, 8, "Invalid command"},  {t0, 0, "Invalid command"}, {t0, 14, "Invalid command"}};
    for (const auto &c : refusals) {
        bindreq::Reply r = Command(d, c.id, c.cmd);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.id << " " << c.cmd;
        EXPECT_STREQ(r.Text(), c.text) << c.id << " " << c.cmd;
    }
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyTape, ABindauxThatDiesOrCannotStartLeavesNoBusyDrive)
{
    SetWorld("w['devices']['tape0']['durations'] = {'long_erase': 30}");
    Daemon d;
    int t0, t1;
    ASSERT_TRUE(Boot(d, &t0, &t1));
    ASSERT_EQ(Command(d, t0, 6).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(10s, [] { return kg::ProgRun({"pkill", "-KILL", "-f", "bindaux.elf"}).iStatus == 0; }));
    EXPECT_TRUE(WaitFor(30s, [] { return ReadFile(kEvents).find("ended without a result") != std::string::npos; }));
    EXPECT_EQ(TcRows(), 0);
    // No zombie is left behind.
    EXPECT_TRUE(WaitFor(10s, [] {
        return kg::ProgRun({"sh", "-c",
                            "ps -o stat= --ppid \"$(pgrep -o -f /home/admin/apps/bindery.elf)\" | grep -c '^Z' || true"},
                           {}, true)
                   .out == "0\n";
    }));

    ASSERT_EQ(kg::ProgRun({"mount", "--bind", "/dev/null", "/home/admin/apps/bindaux.elf"}).iStatus, 0);
    bindreq::Reply r = Command(d, t0, 4);
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "Unable to start the tape command");
    EXPECT_EQ(d.Stop(), 0);
}
