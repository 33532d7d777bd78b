// bindery end to end: the world's SCSI devices found, linked as LUNs, assigned by hand, unplugged and plugged.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "progutil.h"
#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

std::vector<MAPDRIVES> Devices(const bindreq::Reply &r)
{
    std::vector<MAPDRIVES> out;
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
        out.push_back(r.Payload().aDrvs[i]);
    }
    return out;
}

// The report entry of the device with this serial number; nullptr when the report has none.
const MAPDRIVES *BySerial(const std::vector<MAPDRIVES> &devs, const std::string &sn)
{
    for (const auto &d : devs) {
        if (sn == d.acSn) {
            return &d;
        }
    }
    return nullptr;
}

// Waits until the device report holds n present devices.
bool WaitForPresent(Daemon &d, size_t n)
{
    return WaitFor(10s, [&] {
        auto devs = Devices(d.Send(7));
        return std::count_if(devs.begin(), devs.end(), [](const MAPDRIVES &x) { return x.iPhy >= 0; }) ==
               static_cast<long>(n);
    });
}

int DeviceId(Daemon &d, const std::string &sn)
{
    auto devs = Devices(d.Send(7));
    const MAPDRIVES *p = BySerial(devs, sn);
    return p ? p->iId : -1;
}

struct Tape {
    std::string label, sn;
    int phy, lun, st, sg;
};

// Adds tape drives the unit was not made with to its world (SCSI address 0:0:<phy>:<lun>), for Plug to attach.
bool AddToWorld(const std::vector<Tape> &tapes)
{
    std::vector<std::string> argv = {
        "python3", "-c",
        "import json, sys\n"
        "p = '/run/sim/world.json'\n"
        "w = json.load(open(p))\n"
        "a = sys.argv[1:]\n"
        "for i in range(0, len(a), 6):\n"
        "    label, sn, (phy, lun, st, sg) = a[i], a[i + 1], map(int, a[i + 2:i + 6])\n"
        "    w['devices'][label] = dict(type='tape', vendor='QTAPE', model='LTO7-HH', rev='A1', serial=sn,\n"
        "                               phy=phy, hctl=f'0:0:{phy}:{lun}', st=st, sg=sg, ready=False, cartridge=None)\n"
        "json.dump(w, open(p, 'w'))\n"};
    for (const auto &t : tapes) {
        argv.insert(argv.end(), {t.label, t.sn, std::to_string(t.phy), std::to_string(t.lun), std::to_string(t.st),
                                 std::to_string(t.sg)});
    }
    return kg::ProgRun(argv).iStatus == 0;
}

} // namespace

TEST(Bindery, AutomaticModeFindsTheWorldsDevicesAndLinksThemIntoTheirPhysTargets)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    auto devs = Devices(d.Send(7));
    // Each pass-through backstore names the device's own SCSI host, bus, target and LUN (the world's H:C:T:L),
    // so that the HBA stays in per-device host mode.
    const struct {
        const char *sn, *model, *type, *location, *devName, *address;
        int phy, lun;
    } want[] = {
        {"10WT004217", "LTO9-HH", "Drive  ", "3 int", "st0",
         "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0", 0, 0},
        {"10WT003988", "LTO8-HH", "Drive  ", "4 int", "st1",
         "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0", 1, 0},
        {"AL8000417", "AUTOLDR-8", "Changer", "4 int", "sg2",
         "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=1", 1, 1},
    };
    auto tgts = Targets(d.Send(8));
    for (const auto &w : want) {
        SCOPED_TRACE(w.sn);
        const MAPDRIVES *p = BySerial(devs, w.sn);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->acVendor, "QTAPE");
        EXPECT_STREQ(p->acModel, w.model);
        EXPECT_STREQ(p->acType, w.type);
        EXPECT_STREQ(p->acLocation, w.location);
        EXPECT_EQ(p->iPhy, w.phy);
        EXPECT_EQ(p->iLun, w.lun);
        EXPECT_EQ(p->acTgtName, Prefix() + std::to_string(w.phy));
        std::string backstore = std::string("/sys/kernel/config/target/core/pscsi_0/") + w.devName;
        EXPECT_EQ(ReadFile(backstore + "/enable").substr(0, 1), "1");
        if (EmulatedConfigfs()) {
            EXPECT_EQ(ReadFile(backstore + "/control"),
                      w.address + std::string(",vexo_id=") + std::to_string(p->iId) + "\n");
        }
        std::string link = TpgDir(std::to_string(w.phy)) + "/lun/lun_" + std::to_string(w.lun) + "/" + w.devName;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        bool bListed = false;
        for (const auto &t : tgts) {
            for (int l = 0; t.iId == w.phy && l < MAP_MAX_DEVICES && t.aDrv[l].iId != -1; ++l) {
                bListed |= t.aDrv[l].iLun == w.lun && w.sn == std::string(t.aDrv[l].acSn) && t.aDrv[l].iPresent == 1;
            }
        }
        EXPECT_TRUE(bListed);
    }
    if (EmulatedConfigfs()) {
        EXPECT_EQ(ReadFile("/sys/kernel/config/target/core/pscsi_0/hba_mode"), "0\n");
    }
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Device arrival ID"), std::string::npos);
    EXPECT_NE(events.find("10WT004217 at PHY 0"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
    EXPECT_FALSE(fs::exists(TpgDir("0"))); // links and backstores go with the targets
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st0"));
    EXPECT_EQ(HostReferenceFaults(), "");
}

TEST(Bindery, ManualAssignmentsAreCheckedLinkedStoredAndRestored)
{
    SaveMode("manual");
    std::string link = TpgDir("tape-a") + "/lun/lun_3/st0";
    int iDrive = -1;
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_EQ(Create(d, "tape-a", 3).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(WaitForPresent(d, 3));
        iDrive = DeviceId(d, "10WT004217");
        int iOther = DeviceId(d, "10WT003988");
        ASSERT_GE(iDrive, 0);
        ASSERT_GE(iOther, 0);
        EXPECT_EQ(Devices(d.Send(7))[0].iLun, -1); // nothing is linked before the user says so
        bindreq::Reply r = Assign(d, 0, iDrive, 3);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtid=0 AND stsn='10WT004217' AND lun=3;"), 1);

        const struct {
            int tgt, dev, lun;
            const char *text;
        } refused[] = {
            {0, 16, 0, "Invalid ID"},
            {0, -1, 0, "Invalid ID"},
            {0, iDrive, 4, "LUN 3 is already assinged"},
            {16, iOther, 0, "Invalid iscsi target ID"},
            {5, iOther, 0, "Target ID is not in use"},
            {0, iOther, 17, "Invalid LUN. LUN must be between 0 and 16"},
            {0, iOther, 3, "LUN is already in use"},
        };
        for (const auto &c : refused) {
            r = Assign(d, c.tgt, c.dev, c.lun);
            EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.text;
            EXPECT_STREQ(r.Text(), c.text);
        }
        r = d.Send(13, [&](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = iOther; });
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Not associated with a target");
        ASSERT_EQ(d.Stop(), 0);
        EXPECT_FALSE(fs::exists(TpgDir("tape-a")));
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(10s, [&] { return fs::is_symlink(link); }));
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].aDrv[0].iId, iDrive);
    EXPECT_EQ(tgts[0].aDrv[0].iLun, 3);
    EXPECT_EQ(tgts[0].aDrv[0].iPresent, 1);
    bindreq::Reply r = d.Send(13, [&](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = iDrive; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE stsn='10WT004217';"), 0);
    EXPECT_NE(ReadFile(kEvents).find("Device ID " + std::to_string(iDrive) + " removed from target ID 0"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

// An unplugged drive leaves its target and comes back to it, under the same id, when plugged in again.
TEST(Bindery, DevicesPluggedAndUnpluggedWhileRunningFollowInTheReports)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    int iId = DeviceId(d, "10WT003988");
    std::string link = TpgDir("1") + "/lun/lun_0/st1";
    ASSERT_TRUE(fs::is_symlink(link));

    ASSERT_EQ(Plug("unplug", "tape1"), 0);
    ASSERT_TRUE(WaitForPresent(d, 2));
    const MAPDRIVES *p = nullptr;
    auto devs = Devices(d.Send(7));
    ASSERT_NE(p = BySerial(devs, "10WT003988"), nullptr);
    EXPECT_EQ(p->iPhy, -1);
    EXPECT_STREQ(p->acLocation, "n/a");
    EXPECT_FALSE(fs::exists(link));
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st1"));
    EXPECT_NE(ReadFile(kEvents).find("Device removal ID " + std::to_string(iId) +
                                     ", QTAPE LTO8-HH 10WT003988 from PHY 1"),
              std::string::npos);
    EXPECT_NE(ReadFile(kNotify).find("NID_DEVICE_REMOVAL - QTAPE LTO8-HH 10WT003988"), std::string::npos);

    ASSERT_EQ(Plug("plug", "tape1"), 0);
    ASSERT_TRUE(WaitForPresent(d, 3));
    EXPECT_EQ(DeviceId(d, "10WT003988"), iId);
    EXPECT_TRUE(WaitFor(5s, [&] { return fs::is_symlink(link); }));
    EXPECT_NE(ReadFile(kEvents).find("Known device arrival ID " + std::to_string(iId)), std::string::npos);
    std::string notes = ReadFile(kNotify);
    EXPECT_NE(notes.find("NID_DEVICE_ARRIVAL - QTAPE LTO8-HH 10WT003988", notes.find("NID_DEVICE_REMOVAL")),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
    EXPECT_EQ(HostReferenceFaults(), "") << "each backstore lets go of the SCSI host it took, and only that";
}

// A drive the unit was not made with arrives on its PHY's target; one on a PHY without a connector is ignored.
TEST(Bindery, NewDevicesArriveOnTheirPhysTargetAndUnknownPhysAreIgnored)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    ASSERT_TRUE(AddToWorld({{"tape2", "10WT002222", 2, 0, 2, 3}, {"tape9", "10WT009999", 9, 0, 9, 9}}));
    ASSERT_EQ(Plug("plug", "tape9"), 0);
    ASSERT_EQ(Plug("plug", "tape2"), 0);
    ASSERT_TRUE(WaitForPresent(d, 4));
    auto devs = Devices(d.Send(7));
    EXPECT_EQ(BySerial(devs, "10WT009999"), nullptr);
    const MAPDRIVES *p = BySerial(devs, "10WT002222");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->iPhy, 2);
    EXPECT_EQ(p->acTgtName, Prefix() + "2");
    EXPECT_TRUE(WaitFor(5s, [&] { return fs::is_symlink(TpgDir("2") + "/lun/lun_0/st2"); }));
    EXPECT_NE(ReadFile(kLog).find("Device on cable unk (phy 9) ignored"), std::string::npos);
    EXPECT_NE(ReadFile(kEvents).find("Device arrival ID " + std::to_string(p->iId) +
                                     ", QTAPE LTO7-HH 10WT002222 at PHY 2"),
              std::string::npos);
    EXPECT_NE(ReadFile(kNotify).find("NID_DEVICE_ARRIVAL - QTAPE LTO7-HH 10WT002222"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

// The device table has 16 slots: with all of them held by present devices a 17th device finds none, and the scan
// that meets it leaves the 16, their ids and their LUNs as they were. Once one of the 16 is gone, a later scan
// frees that absent device's slot for the 17th.
TEST(Bindery, ASeventeenthDeviceFindsNoSlotUntilOneOfTheSixteenIsGone)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    std::vector<Tape> more; // two LUNs on each of PHYs 2-7, and LUN 1 of PHY 0: 16 with the world's three
    for (int i = 0; i < 13; ++i) {
        int phy = i < 12 ? 2 + i / 2 : 0;
        int lun = i < 12 ? i % 2 : 1;
        more.push_back({"more" + std::to_string(i), "10WX0000" + std::to_string(10 + i), phy, lun, 2 + i, 3 + i});
    }
    more.push_back({"extra", "10WX999917", 0, 2, 15, 16});
    ASSERT_TRUE(AddToWorld(more));
    for (int i = 0; i < 13; ++i) {
        ASSERT_EQ(Plug("plug", more[static_cast<size_t>(i)].label), 0);
    }
    ASSERT_TRUE(WaitForPresent(d, 16));
    ASSERT_TRUE(WaitFor(10s, [] { return bindreq::LunLinks().size() == 16; }));
    auto before = Devices(d.Send(7));
    auto links = bindreq::LunLinks();
    std::string events = ReadFile(kEvents);

    ASSERT_EQ(Plug("plug", "extra"), 0);
    ASSERT_TRUE(WaitFor(10s, [] {
        return ReadFile(kLog).find("failed to allocate tape. Purge") != std::string::npos;
    }));
    auto after = Devices(d.Send(7)); // waits for the rest of that pass
    ASSERT_EQ(after.size(), 16u);
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(before[i].acSn);
        EXPECT_EQ(after[i].iId, before[i].iId);
        EXPECT_STREQ(after[i].acSn, before[i].acSn);
        EXPECT_EQ(after[i].iPhy, before[i].iPhy);
        EXPECT_EQ(after[i].iLun, before[i].iLun);
    }
    EXPECT_EQ(BySerial(after, "10WX999917"), nullptr);
    EXPECT_EQ(bindreq::LunLinks(), links);
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st15"));
    std::string newEvents = ReadFile(kEvents).substr(events.size());
    EXPECT_EQ(newEvents.find("arrival"), std::string::npos) << newEvents;
    EXPECT_EQ(newEvents.find("removal"), std::string::npos) << newEvents;
    EXPECT_EQ(ReadFile(kNotify).find("10WX999917"), std::string::npos);

    int iGone = DeviceId(d, "10WX000010");
    ASSERT_EQ(Plug("unplug", "more0"), 0);
    ASSERT_TRUE(WaitForPresent(d, 15));
    // Any new name in /dev makes the device watch scan again.
    ASSERT_EQ(kg::ProgRun({"sh", "-c", "touch /dev/kick && rm /dev/kick"}).iStatus, 0);
    ASSERT_TRUE(WaitFor(10s, [&] { return DeviceId(d, "10WX999917") >= 0; }));
    after = Devices(d.Send(7));
    EXPECT_EQ(after.size(), 16u);
    EXPECT_EQ(BySerial(after, "10WX000010"), nullptr);
    EXPECT_EQ(DeviceId(d, "10WX999917"), iGone);
    EXPECT_TRUE(WaitFor(5s, [] { return fs::is_symlink(TpgDir("0") + "/lun/lun_2/st15"); }));
    EXPECT_NE(ReadFile(kEvents).find("Device arrival ID " + std::to_string(iGone) +
                                     ", QTAPE LTO7-HH 10WX999917 at PHY 0"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

class BinderyReplacedDrive : public ::testing::TestWithParam<bool> {};

// A different drive where tape1 was (PHY 1, LUN 0, the node st1 again) is a new device in a new slot and takes
// the LUN; the old drive keeps its slot, absent and unlinked, and the changer on LUN 1 of that PHY stays linked.
// false: plugged in after the unplug was seen. true: within the same settling wait, so that one pass finds the
// new drive where the old one's link and backstore still are, and the new drive displaces them.
TEST_P(BinderyReplacedDrive, TakesTheLunInANewSlot)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    int iOld = DeviceId(d, "10WT003988");
    std::string link = TpgDir("1") + "/lun/lun_0/st1";
    ASSERT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(AddToWorld({{"tape1b", "10WT005555", 1, 0, 1, 1}}));

    ASSERT_EQ(Plug("unplug", "tape1"), 0);
    if (!GetParam()) {
        ASSERT_TRUE(WaitForPresent(d, 2));
        ASSERT_FALSE(fs::exists(link));
    }
    ASSERT_EQ(Plug("plug", "tape1b"), 0);
    ASSERT_TRUE(WaitFor(10s, [&] {
        auto devs = Devices(d.Send(7));
        const MAPDRIVES *p = BySerial(devs, "10WT005555");
        return p && p->iLun == 0;
    }));
    auto devs = Devices(d.Send(7));
    const MAPDRIVES *pNew = BySerial(devs, "10WT005555");
    const MAPDRIVES *pOld = BySerial(devs, "10WT003988");
    ASSERT_NE(pNew, nullptr);
    ASSERT_NE(pOld, nullptr);
    EXPECT_NE(pNew->iId, iOld);
    EXPECT_EQ(pOld->iId, iOld);
    EXPECT_EQ(pNew->iPhy, 1);
    EXPECT_EQ(pNew->acTgtName, Prefix() + "1");
    EXPECT_EQ(pOld->iPhy, -1);
    EXPECT_EQ(pOld->iLun, -1);
    EXPECT_STREQ(pOld->acTgtName, "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(TpgDir("1") + "/lun/lun_1/sg2"));
    EXPECT_TRUE(ReadFile("/sys/kernel/config/target/core/pscsi_0/st1/control").find(
                    "vexo_id=" + std::to_string(pNew->iId)) != std::string::npos);
    for (const auto &t : Targets(d.Send(8))) {
        for (int l = 0; t.iId == 1 && l < MAP_MAX_DEVICES && t.aDrv[l].iId != -1; ++l) {
            EXPECT_NE(t.aDrv[l].iId, iOld);
            if (t.aDrv[l].iLun == 0) {
                EXPECT_EQ(t.aDrv[l].iId, pNew->iId);
                EXPECT_EQ(t.aDrv[l].iPresent, 1);
            }
        }
    }
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Device removal ID " + std::to_string(iOld) + ", QTAPE LTO8-HH 10WT003988 from PHY 1"),
              std::string::npos);
    EXPECT_NE(events.find("Device arrival ID " + std::to_string(pNew->iId) + ", QTAPE LTO7-HH 10WT005555 at PHY 1"),
              std::string::npos);
    if (GetParam()) {
        EXPECT_NE(ReadFile(kLog).find("Remove other device from PHY 1 LUN 0"), std::string::npos);
    }
    EXPECT_EQ(d.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bindery, BinderyReplacedDrive, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("InOnePass") : "AfterTheUnplug"; });

// In manual mode the place belongs to the assignment, not to the PHY: a different drive where an assigned one was
// is found but not linked, the absent drive keeps its LUN, and the new one gets that LUN only once the user frees it.
TEST(Bindery, ManualModeKeepsAnAbsentDrivesLunFromTheDriveInItsPlace)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    int iOld = DeviceId(d, "10WT003988");
    ASSERT_EQ(Assign(d, 0, iOld, 0).iStatus, MAP_STATUS_OK);
    std::string link = TpgDir("lib") + "/lun/lun_0/st1";
    ASSERT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(AddToWorld({{"tape1b", "10WT005555", 1, 0, 1, 1}}));

    ASSERT_EQ(Plug("unplug", "tape1"), 0);
    ASSERT_TRUE(WaitForPresent(d, 2));
    ASSERT_EQ(Plug("plug", "tape1b"), 0);
    ASSERT_TRUE(WaitForPresent(d, 3));
    int iNew = DeviceId(d, "10WT005555");
    EXPECT_NE(iNew, iOld);
    auto devs = Devices(d.Send(7));
    const MAPDRIVES *pNew = BySerial(devs, "10WT005555");
    const MAPDRIVES *pOld = BySerial(devs, "10WT003988");
    ASSERT_NE(pNew, nullptr);
    ASSERT_NE(pOld, nullptr);
    EXPECT_EQ(pNew->iLun, -1);
    EXPECT_STREQ(pNew->acTgtName, "");
    EXPECT_EQ(pOld->iLun, 0);
    EXPECT_EQ(pOld->acTgtName, Prefix() + "lib");
    EXPECT_FALSE(fs::exists(link));
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].aDrv[0].iId, iOld);
    EXPECT_EQ(tgts[0].aDrv[0].iPresent, 0);
    EXPECT_EQ(tgts[0].aDrv[1].iId, -1);

    bindreq::Reply r = Assign(d, 0, iNew, 0);
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "LUN is already in use");
    ASSERT_EQ(d.Send(13, [&](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = iOld; }).iStatus, MAP_STATUS_OK);
    r = Assign(d, 0, iNew, 0);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE stsn='10WT005555' AND lun=0;"), 1);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE stsn='10WT003988';"), 0);
    EXPECT_EQ(d.Stop(), 0);
}

// Assignments take LUNs 0 to 16 (17 is refused, above), and the target report lists every one of them in LUN order:
// the last LUN below the limit and the limit itself.
TEST(Bindery, LunsFifteenAndSixteenAreLinkedAndListedInTheTargetReport)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    const int iDrive = DeviceId(d, "10WT004217"), iOther = DeviceId(d, "10WT003988");
    bindreq::Reply r = Assign(d, 0, iDrive, 16);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    r = Assign(d, 0, iOther, 15);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_TRUE(fs::is_symlink(TpgDir("lib") + "/lun/lun_16/st0"));
    EXPECT_TRUE(fs::is_symlink(TpgDir("lib") + "/lun/lun_15/st1"));
    auto devs = Devices(d.Send(7));
    const MAPDRIVES *p = BySerial(devs, "10WT004217");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->iLun, 16);
    EXPECT_EQ(p->acTgtName, Prefix() + "lib");
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].aDrv[0].iId, iOther);
    EXPECT_EQ(tgts[0].aDrv[0].iLun, 15);
    EXPECT_STREQ(tgts[0].aDrv[0].acSn, "10WT003988");
    EXPECT_EQ(tgts[0].aDrv[1].iId, iDrive);
    EXPECT_EQ(tgts[0].aDrv[1].iLun, 16);
    EXPECT_STREQ(tgts[0].aDrv[1].acSn, "10WT004217");
    EXPECT_EQ(tgts[0].aDrv[1].iPresent, 1);
    EXPECT_EQ(tgts[0].aDrv[2].iId, -1);
    EXPECT_EQ(d.Stop(), 0);
}
