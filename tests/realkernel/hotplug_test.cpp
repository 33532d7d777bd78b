// A drive taken away and brought back through the kernel's own sysfs (the SCSI device deleted, then its address
// scanned again): bindery's device watch unlinks it and removes its backstore, then finds it again in its old slot
// and links it again; the initiator, listed under access control, sees the LUN go and come back (the kernel does not
// map a LUN under an access entry again by itself when its device returns).
#include "guest.h"

using namespace std::chrono_literals;

namespace realkernel {
namespace {

class HotPlug : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("hotplug"); }
};

TEST_F(HotPlug, ADriveDeletedAndScannedAgainLeavesAndComesBack)
{
    const std::string portal = "127.0.0.1:" + std::to_string(guest->IscsiPort());
    const std::string tgt = kPrefix + "1", lun = tgt + "/tpgt_1/lun/lun_0";
    const std::string mapped = tgt + "/tpgt_1/acls/" + kHost1 + "/lun_0";
    ASSERT_TRUE(guest->WaitForPortal(tgt));
    ASSERT_EQ(guest->Cli("set AccessEntry 1 " + kHost1).out, "");
    ASSERT_EQ(guest->Cli("set AccessControl 1 enabled").out, "");
    std::string before;
    ASSERT_TRUE(WaitFor(60s, [&] {
        before = guest->TargetObjects();
        return before.find(kPrefix + "15/tpgt_1/np/[fd00::3]:3260") != std::string::npos;
    })) << before;
    ASSERT_NE(before.find("iscsi/" + lun + "/st1\n"), std::string::npos) << before;
    ASSERT_NE(before.find("iscsi/" + mapped + "/st1\n"), std::string::npos) << before;
    const std::string devices = guest->Cli("ShowDevices").out;
    ASSERT_EQ(ReportLuns(portal, tgt).luns, (std::set<int>{0, 1}));

    ASSERT_TRUE(guest->Shell("echo 1 >/sys/bus/scsi/devices/0:0:1:0/delete").Ok());
    std::string objects;
    EXPECT_TRUE(WaitFor(30s, [&] {
        objects = guest->TargetObjects();
        return objects.find("core/pscsi_0/st1\n") == std::string::npos && objects.find(lun + "\n") == std::string::npos;
    })) << objects;
    EXPECT_EQ(objects.find(mapped + "\n"), std::string::npos) << objects;
    EXPECT_EQ(guest->Shell("ls /dev/tape/by-path | grep -c phy1-lun-0").out, "0\n") << "the udev links went";
    EXPECT_EQ(ReportLuns(portal, tgt).luns, (std::set<int>{1})) << "the changer stays";
    // The kernel answers for LUN 0 itself while no device is there: not with the drive.
    EXPECT_EQ(Inquiry(guest->Url(tgt, 0)).out.find("Vendor:QTAPE"), std::string::npos);

    ASSERT_TRUE(guest->Shell("echo '0 1 0' >/sys/class/scsi_host/host0/scan").Ok());
    EXPECT_TRUE(WaitFor(30s, [&] { return (objects = guest->TargetObjects()) == before; })) << objects;
    EXPECT_EQ(ReportLuns(portal, tgt).luns, (std::set<int>{0, 1}));
    EXPECT_EQ(Inquiry(guest->Url(tgt, 0), kHost1, true).out, "Unit Serial Number:[3000]\n");
    EXPECT_EQ(guest->Cli("ShowDevices").out, devices) << "the drive is back in its slot, with its id";
}

} // namespace
} // namespace realkernel
