// Discovery on the real kernel: the drives and the changer that the kernel's SCSI layer presents (scsi_debug),
// found by bindery through the real sysfs, sg devices and udev links, given pass-through backstores in the kernel
// target and linked as LUNs; ShowDevices lists them with the kernel's inquiry data, and a real initiator reads each
// LUN through the kernel's iSCSI target.
#include "golden.h"
#include "guest.h"

using namespace std::chrono_literals;

namespace realkernel {
namespace {

class Devices : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("devices"); }
};

// What the kernel itself reads from the devices: the world's vendor and models (scsi_debug gives a host's units
// one set), the types, and the unit serial number pages.
TEST_F(Devices, TheKernelPresentsTheWorldsDrivesAndChanger)
{
    const Result r = guest->Shell(
        "for d in /sys/class/scsi_generic/sg*; do dev=$d/device\n"
        "  printf '%s %s %s|%s|%s %s\\n' ${d##*/} \"$(cat $dev/type)\" \"$(cat $dev/vendor)\" \"$(cat $dev/model)\" "
        "\"$(cat $dev/rev)\" \"$(tail -c +5 $dev/vpd_pg80)\"\n"
        "done\nls /dev/tape/by-path");
    ASSERT_TRUE(r.Ok()) << r.out;
    EXPECT_EQ(r.out, "sg0 1 QTAPE   |LTO9-HH         |M3B1 2000\n"
                     "sg1 1 QTAPE   |LTO9-HH         |M3B1 3000\n"
                     "sg2 8 QTAPE   |AUTOLDR-8       |0120 4001\n"
                     "platform-3400000.pcie-pci-0000:01:00.0-sas-phy0-lun-0\n"
                     "platform-3400000.pcie-pci-0000:01:00.0-sas-phy0-lun-0-nst\n"
                     "platform-3400000.pcie-pci-0000:01:00.0-sas-phy1-lun-0\n"
                     "platform-3400000.pcie-pci-0000:01:00.0-sas-phy1-lun-0-nst\n"
                     "platform-3400000.pcie-pci-0000:01:00.0-sas-phy1-lun-1-changer\n");
}

TEST_F(Devices, ShowDevicesListsTheKernelsInquiryData)
{
    Result r;
    ASSERT_TRUE(WaitFor(30s, [&] { return (r = guest->Cli("ShowDevices")).out.find("Changer") != std::string::npos; }))
        << r.out;
    EXPECT_EQ(r.status, 0);
    KG_EXPECT_GOLDEN(r.out, "showdevices.txt");
}

// Every target's portal group and portals, the backstores on the SCSI addresses, and one LUN link per device.
TEST_F(Devices, TheKernelTargetHoldsABackstoreAndALunPerDevice)
{
    std::string objects;
    ASSERT_TRUE(WaitFor(60s, [&] {
        objects = guest->TargetObjects();
        return objects.find(kPrefix + "15/tpgt_1/np/[fd00::3]:3260") != std::string::npos;
    })) << objects;
    KG_EXPECT_GOLDEN(objects, "objects-automatic.txt");
    const Result r = guest->Shell(std::string("cd ") + kTarget + "/core\n"
                                  "for d in pscsi_0/st0 pscsi_0/st1 pscsi_1/sg2; do\n"
                                  "  echo $d $(cat $d/udev_path) $(cat $d/enable)\n"
                                  "done\n"
                                  "readlink ../iscsi/" + kPrefix + "1/tpgt_1/lun/lun_1/sg2");
    EXPECT_EQ(r.out, "pscsi_0/st0 /dev/st0 1\npscsi_0/st1 /dev/st1 1\npscsi_1/sg2 /dev/sg2 1\n"
                     "../../../../../../target/core/pscsi_1/sg2\n");
}

TEST_F(Devices, TheInitiatorReadsEachMappedLunThroughTheKernelTarget)
{
    const std::string portal = "127.0.0.1:" + std::to_string(guest->IscsiPort());
    ASSERT_TRUE(guest->WaitForPortal(kPrefix + "1"));
    const struct {
        std::string target;
        std::set<int> luns;
    } reports[] = {{kPrefix + "0", {0}}, {kPrefix + "1", {0, 1}}};
    for (const auto &c : reports) {
        const LunReport rep = ReportLuns(portal, c.target);
        EXPECT_TRUE(rep.bLoggedIn) << c.target << ": " << rep.error;
        EXPECT_EQ(rep.luns, c.luns) << c.target;
    }
    // A target without a device is not enabled: nobody logs in.
    EXPECT_FALSE(ReportLuns(portal, kPrefix + "2").bLoggedIn);

    // The drives answer with their own data; the changer answers with scsi_debug's one set of inquiry data, which
    // the drives' host left in force (its serial number page is its own).
    const struct {
        std::string target;
        int lun;
        std::string type, product, serial;
    } luns[] = {
        {kPrefix + "0", 0, "SEQUENTIAL_ACCESS", "LTO9-HH", "2000"},
        {kPrefix + "1", 0, "SEQUENTIAL_ACCESS", "LTO9-HH", "3000"},
        {kPrefix + "1", 1, "SEQUENTIAL_ACCESS", "LTO9-HH", "4001"},
    };
    for (const auto &c : luns) {
        const Result inq = Inquiry(guest->Url(c.target, c.lun));
        ASSERT_TRUE(inq.Ok()) << c.target << "/" << c.lun << ": " << inq.out;
        EXPECT_NE(inq.out.find("Peripheral Qualifier:CONNECTED\n"), std::string::npos) << inq.out;
        EXPECT_NE(inq.out.find("Peripheral Device Type:" + c.type + "\n"), std::string::npos) << inq.out;
        EXPECT_NE(inq.out.find("Vendor:QTAPE\n"), std::string::npos) << inq.out;
        EXPECT_NE(inq.out.find("Product:" + c.product + "\n"), std::string::npos) << inq.out;
        EXPECT_NE(inq.out.find("Revision:M3B1\n"), std::string::npos) << inq.out;
        const Result sn = Inquiry(guest->Url(c.target, c.lun), kHost1, true);
        EXPECT_EQ(sn.out, "Unit Serial Number:[" + c.serial + "]\n");
    }
    // A LUN the target does not have.
    EXPECT_FALSE(Inquiry(guest->Url(kPrefix + "0", 1)).Ok());
}

} // namespace
} // namespace realkernel
