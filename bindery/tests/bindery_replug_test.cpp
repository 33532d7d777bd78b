// bindery end to end: a device that the kernel takes away and gives back within the device watch's settling wait
// (a drive or link reset) is back in every scan's list, but its backstore holds the device the kernel removed. It is
// taken back as a removal followed by an arrival: the same slot, target, LUN and access entries, its backstore made
// for the device that is there now. Devices that did not go are left alone.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "progutil.h"
#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

struct Device {
    std::string label; // in the world
    std::string seen;  // what the trace, the events and the notifications call it
    std::string sn;
    int phy; // in automatic mode, its target is the PHY's
};
const Device kTape0{"tape0", "QTAPE LTO9-HH 10WT004217", "10WT004217", 0};
const Device kTape1{"tape1", "QTAPE LTO8-HH 10WT003988", "10WT003988", 1};
const Device kChanger{"changer0", "QTAPE AUTOLDR-8 AL8000417", "AL8000417", 1};
const Device *const kAll[] = {&kTape0, &kTape1, &kChanger};

// The device's id in the device report (MAPDRIVES), found by its serial number.
int DeviceId(Daemon &d, const Device &dev)
{
    const bindreq::Reply r = d.Send(7);
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
        if (dev.sn == r.Payload().aDrvs[i].acSn) {
            return r.Payload().aDrvs[i].iId;
        }
    }
    return -1;
}

// The devices unplugged one after the other, then, after the pause, plugged in again, all well within the device
// watch's settling wait of 2 s.
void Replug(const std::vector<const Device *> &devs, std::chrono::milliseconds pause)
{
    for (const Device *dev : devs) {
        ASSERT_EQ(Plug("unplug", dev->label), 0) << dev->label;
    }
    std::this_thread::sleep_for(pause);
    for (const Device *dev : devs) {
        ASSERT_EQ(Plug("plug", dev->label), 0) << dev->label;
    }
}

class BinderyReplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EmulatedConfigfs()) {
            GTEST_SKIP() << "needs the kernel target's emulator (pass-through devices and mapped LUNs)";
        }
    }
    // Replugs the devices and waits until the daemon traced each one's arrival; then each replugged device was
    // traced removed and then arrived once, under its id, with its event and notifications in the same order, and
    // no other device was traced, logged or notified at all.
    void ExpectTakenBack(Daemon &d, const std::vector<const Device *> &devs, std::chrono::milliseconds pause)
    {
        const size_t log = ReadFile(kLog).size(), events = ReadFile(kEvents).size(), notes = ReadFile(kNotify).size();
        ASSERT_NO_FATAL_FAILURE(Replug(devs, pause));
        std::string trace;
        EXPECT_TRUE(WaitFor(20s, [&] {
            trace = Since(kLog, log);
            return std::all_of(devs.begin(), devs.end(),
                               [&](const Device *dev) { return trace.find(dev->seen) != std::string::npos; }) &&
                   Count(trace, "Known arrival PHY: ") == devs.size();
        })) << trace;
        std::this_thread::sleep_for(100ms); // the arrival's event and notification follow its trace line
        const std::string evs = Since(kEvents, events), notified = Since(kNotify, notes);
        for (const Device *dev : kAll) {
            SCOPED_TRACE(dev->label);
            const int id = ids_.at(dev->label);
            const std::string phy = std::to_string(dev->phy), idText = std::to_string(id);
            if (std::find(devs.begin(), devs.end(), dev) == devs.end()) {
                EXPECT_EQ(trace.find(dev->seen), std::string::npos) << "left alone:\n" << trace;
                EXPECT_EQ(notified.find(dev->seen), std::string::npos) << notified;
                continue;
            }
            const std::string removal = "Removal PHY: " + phy + " ID: " + idText + " " + dev->seen;
            const std::string arrival = "Known arrival PHY: " + phy + " ID: " + idText + " " + dev->seen;
            EXPECT_EQ(Count(trace, removal), 1u) << trace;
            EXPECT_EQ(Count(trace, arrival), 1u) << trace;
            EXPECT_LT(trace.find(removal), trace.find(arrival)) << trace;
            const size_t evRemoval = evs.find("Device removal ID " + idText + ", " + dev->seen + " from PHY " + phy);
            ASSERT_NE(evRemoval, std::string::npos);
            EXPECT_NE(evs.find("Known device arrival ID " + idText + ", " + dev->seen + " at PHY " + phy, evRemoval),
                      std::string::npos);
            const size_t noteRemoval = notified.find("NID_DEVICE_REMOVAL - " + dev->seen);
            ASSERT_NE(noteRemoval, std::string::npos) << notified;
            EXPECT_NE(notified.find("NID_DEVICE_ARRIVAL - " + dev->seen, noteRemoval), std::string::npos) << notified;
            EXPECT_EQ(DeviceId(d, *dev), id) << "back in its slot";
        }
    }
    void NoteIds(Daemon &d)
    {
        for (const Device *dev : kAll) {
            ids_[dev->label] = DeviceId(d, *dev);
            ASSERT_GE(ids_[dev->label], 0) << dev->label;
        }
    }

    std::map<std::string, int> ids_;
};

// Automatic mode, with an access entry on PHY 1's target: each device alone at once, one after half a second, all
// three at once; after each, every LUN is linked and mapped to the entry as before. A pass without a device that
// went (a new name in /dev) takes nothing back.
TEST_F(BinderyReplug, InAutomaticModeEachDeviceIsTakenBackUnderItsTargetLunAndAccessEntry)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    const auto linked = [] {
        return fs::is_symlink(TpgDir("0") + "/lun/lun_0/st0") && fs::is_symlink(TpgDir("1") + "/lun/lun_0/st1") &&
               fs::is_symlink(TpgDir("1") + "/lun/lun_1/sg2");
    };
    ASSERT_TRUE(WaitFor(20s, linked));
    ASSERT_EQ(Acl(d, 18, 1, kHost1).iStatus, MAP_STATUS_OK);
    const std::string mapped = "lun_0/st1 -> lun/lun_0\nlun_1/sg2 -> lun/lun_1\n";
    ASSERT_EQ(Mapped("1", kHost1), mapped);
    ASSERT_NO_FATAL_FAILURE(NoteIds(d));

    const struct {
        const char *what;
        std::vector<const Device *> devs;
        std::chrono::milliseconds pause;
    } steps[] = {
        {"a drive at once", {&kTape1}, 0ms},
        {"the changer at once", {&kChanger}, 0ms},
        {"the other drive after half a second", {&kTape0}, 500ms},
        {"all three at once", {&kTape0, &kTape1, &kChanger}, 0ms},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(ExpectTakenBack(d, step.devs, step.pause));
        EXPECT_TRUE(WaitFor(5s, linked)) << bindreq::LunLinks().size();
        EXPECT_EQ(Mapped("1", kHost1), mapped);
    }

    const size_t log = ReadFile(kLog).size(), events = ReadFile(kEvents).size();
    ASSERT_EQ(kg::ProgRun({"sh", "-c", "touch /dev/kick && rm /dev/kick"}).iStatus, 0);
    ASSERT_TRUE(WaitFor(10s, [&] { return d.Send(8).iStatus == MAP_STATUS_OK; }));
    std::this_thread::sleep_for(3s); // the settling wait and the pass the new names bring
    EXPECT_EQ(Since(kLog, log).find("Removal"), std::string::npos) << Since(kLog, log);
    EXPECT_EQ(Since(kEvents, events).find("removal"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
    EXPECT_EQ(HostReferenceFaults(), "") << "each backstore lets go of the SCSI host it took, and only that";
}

// Manual mode: a drive assigned to a target of the user's is taken back at its assigned LUN, and the assignment
// stays as stored.
TEST_F(BinderyReplug, InManualModeADriveIsTakenBackAtItsAssignedLun)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(20s, [&] { return DeviceId(d, kTape1) >= 0 && DeviceId(d, kChanger) >= 0; }));
    ASSERT_NO_FATAL_FAILURE(NoteIds(d));
    const int id = ids_.at("tape1");
    ASSERT_EQ(Assign(d, 0, id, 3).iStatus, MAP_STATUS_OK);
    const std::string link = TpgDir("lib") + "/lun/lun_3/st1";
    ASSERT_TRUE(fs::is_symlink(link));

    ASSERT_NO_FATAL_FAILURE(ExpectTakenBack(d, {&kTape1}, 0ms));
    EXPECT_TRUE(WaitFor(5s, [&] { return fs::is_symlink(link); }));
    EXPECT_EQ(bindreq::LunLinks().size(), 1u);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtid=0 AND stsn='10WT003988' AND lun=3;"), 1);
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
