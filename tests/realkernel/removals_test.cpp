// Many removals in one boot: one drive deleted and scanned back 15 times, bindery stopped and started four times
// (once after an older run left the drives' HBA in the kernel's legacy host mode). Each pass-through backstore
// holds a reference on its SCSI host while it lives; a count that runs down by one per removal breaks the kernel
// only after several of them, which a machine per group with a handful of removals never reaches. After every
// step the kernel log has no refcount_t or BUG: line, the HBAs are in per-device host mode (hba_mode 0), and the
// initiator reads each drive by its own serial number.
#include "guest.h"

using namespace std::chrono_literals;

namespace realkernel {
namespace {

constexpr int kRounds = 15;
constexpr int kRoundsPerRestart = 5;

class Removals : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("removals"); }

    // The kernel log's lines that tell of a broken reference count or a kernel bug ("" when there are none).
    std::string KernelFaults() const { return guest->Shell("dmesg | grep -e refcount_t -e 'BUG:'; true").out; }
    std::string HbaModes() const
    {
        return guest->Shell(std::string("cd ") + kTarget + "/core && cat pscsi_0/hba_mode pscsi_1/hba_mode").out;
    }
    // Both drives exported at LUN 0 of their PHY's target (st1's target also holds the changer).
    bool DrivesLinked() const
    {
        return guest
            ->Shell(std::string("cd ") + kTarget + "/iscsi && [ -L " + kPrefix + "0/tpgt_1/lun/lun_0/st0 ] && [ -L " +
                    kPrefix + "1/tpgt_1/lun/lun_0/st1 ]")
            .Ok();
    }
    // What the initiator reads as each drive's serial number; the drive at PHY 1 comes and goes.
    std::string Serials() const
    {
        std::string out;
        for (const char *phy : {"0", "1"}) {
            out += Inquiry(guest->Url(kPrefix + phy, 0), kHost1, true).out;
        }
        return out;
    }
    void ExpectWhole(const std::string &step) const
    {
        SCOPED_TRACE(step);
        const std::string faults = KernelFaults();
        ASSERT_EQ(faults, "") << guest->Shell("dmesg | tail -n 60").out;
        EXPECT_EQ(HbaModes(), "0\n0\n");
        std::string serials;
        ASSERT_TRUE(WaitFor(30s, [&] {
            return (serials = Serials()) == "Unit Serial Number:[2000]\nUnit Serial Number:[3000]\n";
        })) << serials;
    }
    void Restart(const std::string &step, const std::string &whileStopped = "") const
    {
        SCOPED_TRACE(step);
        ASSERT_TRUE(guest->StopBindery());
        if (!whileStopped.empty()) {
            ASSERT_TRUE(guest->Shell(whileStopped).Ok());
        }
        ASSERT_TRUE(guest->StartBindery());
        ASSERT_TRUE(WaitFor(60s, [&] { return DrivesLinked(); })) << guest->TargetObjects();
    }
};

TEST_F(Removals, OneDriveRemovedFifteenTimesAndBinderyRestartedLeaveTheKernelWhole)
{
    ASSERT_TRUE(WaitFor(60s, [&] { return DrivesLinked(); })) << guest->TargetObjects();
    ASSERT_NO_FATAL_FAILURE(ExpectWhole("boot"));
    const std::string backstore = std::string(kTarget) + "/core/pscsi_0/st1";
    for (int round = 1; round <= kRounds; ++round) {
        const std::string step = "hot-plug round " + std::to_string(round);
        SCOPED_TRACE(step);
        ASSERT_TRUE(guest->Shell("echo 1 >/sys/bus/scsi/devices/0:0:1:0/delete").Ok());
        ASSERT_TRUE(WaitFor(30s, [&] { return !guest->Shell("[ -e " + backstore + " ]").Ok(); }))
            << guest->TargetObjects();
        ASSERT_EQ(KernelFaults(), "") << guest->Shell("dmesg | tail -n 60").out;
        ASSERT_TRUE(guest->Shell("echo '0 1 0' >/sys/class/scsi_host/host0/scan").Ok());
        ASSERT_TRUE(WaitFor(30s, [&] { return DrivesLinked(); })) << guest->TargetObjects();
        ASSERT_NO_FATAL_FAILURE(ExpectWhole(step));
        if (round % kRoundsPerRestart != 0) {
            continue;
        }
        const std::string restart = "restart after round " + std::to_string(round);
        ASSERT_NO_FATAL_FAILURE(Restart(restart));
        ASSERT_NO_FATAL_FAILURE(ExpectWhole(restart));
        if (round != kRoundsPerRestart) {
            continue;
        }
        // An older run of bindery enabled its drives without naming their host, which put the HBA in the
        // kernel's legacy host mode, where it stays after the devices go: the next start takes it out of it.
        const std::string core = std::string(kTarget) + "/core/pscsi_0/st0";
        ASSERT_NO_FATAL_FAILURE(Restart("start after an older run",
                                        "mkdir " + core + " && echo /dev/st0 >" + core + "/udev_path && " +
                                            "echo scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0 >" +
                                            core + "/control && echo 1 >" + core + "/enable && " +
                                            "[ \"$(cat " + kTarget + "/core/pscsi_0/hba_mode)\" = 1 ]"));
        ASSERT_NO_FATAL_FAILURE(ExpectWhole("start after an older run"));
    }
}

} // namespace
} // namespace realkernel
