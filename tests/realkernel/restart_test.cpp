// bindery stopped (SIGINT) and started, and killed (SIGKILL, SIGTERM) and started, on the real kernel target: a
// stop takes its objects back, a start after either makes each object once and leaves nothing of the last run
// behind; then manual mapping, where an unmapped LUN leaves what the initiator sees.
#include "golden.h"
#include "guest.h"

using namespace std::chrono_literals;

namespace realkernel {
namespace {

class Restart : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("restart"); }
    std::string Portal() const { return "127.0.0.1:" + std::to_string(guest->IscsiPort()); }
    // The objects once every target's portals are made (each target's thread makes its own, one after another).
    std::string Settled() const
    {
        std::string objects;
        WaitFor(60s, [&] {
            objects = guest->TargetObjects();
            return objects.find(kPrefix + "15/tpgt_1/np/[fd00::3]:3260") != std::string::npos;
        });
        return objects;
    }
    // The errors bindery's trace gained since it had `lines` lines. Left out: a pass-through backstore's
    // attrib/pgr_support, which a stock kernel holds fixed at 0 (a write of 1 fails with ENOSYS, "Function not
    // implemented"), so that managed reservation mode has no effect there; the unit's kernel takes it.
    std::string TraceErrors(int lines) const
    {
        return guest
            ->Shell("tail -n +" + std::to_string(lines + 1) +
                    " /var/log/sysrec/bindery.log | grep -i -e fail -e \"couldn't\" -e unable -e error | "
                    "grep -v pgr_support")
            .out;
    }
    int TraceLines() const { return std::stoi("0" + guest->Shell("wc -l </var/log/sysrec/bindery.log").out); }
};

TEST_F(Restart, AStopTakesTheObjectsBackAndAStartMakesThemAgain)
{
    const std::string before = Settled();
    KG_EXPECT_GOLDEN(before, "objects-automatic.txt");
    ASSERT_TRUE(guest->StopBindery());
    KG_EXPECT_GOLDEN(guest->TargetObjects(), "objects-stopped.txt");
    EXPECT_FALSE(ReportLuns(Portal(), kPrefix + "0").bLoggedIn);

    const int lines = TraceLines();
    ASSERT_TRUE(guest->StartBindery());
    EXPECT_EQ(Settled(), before);
    EXPECT_EQ(TraceErrors(lines), "");
    EXPECT_EQ(ReportLuns(Portal(), kPrefix + "1").luns, (std::set<int>{0, 1}));
}

// The killed run had access control on with an entry, whose mapped LUNs link to the portal group's LUNs: the
// start removes them before the LUNs, and makes each once again.
TEST_F(Restart, AStartAfterAKillTakesTheLeftObjectsBack)
{
    const std::string tgt = kPrefix + "1", mapped = "iscsi/" + tgt + "/tpgt_1/acls/" + kHost1 + "/";
    ASSERT_TRUE(guest->WaitForPortal(tgt));
    ASSERT_EQ(guest->Cli("set AccessEntry 1 " + kHost1).out, "");
    ASSERT_EQ(guest->Cli("set AccessControl 1 enabled").out, "");
    const std::string before = Settled();
    ASSERT_NE(before.find(mapped + "lun_0/st1\n" + mapped + "lun_1\n" + mapped + "lun_1/sg2\n"), std::string::npos)
        << before;
    ASSERT_TRUE(guest->KillBindery());
    EXPECT_EQ(guest->TargetObjects(), before) << "the kernel keeps what a killed bindery made";

    const int lines = TraceLines();
    ASSERT_TRUE(guest->StartBindery());
    EXPECT_EQ(Settled(), before);
    EXPECT_EQ(TraceErrors(lines), "");
    EXPECT_EQ(ReportLuns(Portal(), kPrefix + "1").luns, (std::set<int>{0, 1}));
    EXPECT_EQ(Inquiry(guest->Url(kPrefix + "0", 0), kHost1, true).out, "Unit Serial Number:[2000]\n");
    EXPECT_EQ(Inquiry(guest->Url(tgt, 1), kHost1, true).out, "Unit Serial Number:[4001]\n");
    EXPECT_FALSE(Inquiry(guest->Url(tgt, 1), kHost2).Ok());

    // SIGTERM, the service manager's stop, ends it as a kill does: the kernel keeps its objects for the next start.
    ASSERT_TRUE(guest->KillBindery("TERM"));
    EXPECT_EQ(guest->TargetObjects(), before) << "the kernel keeps what a terminated bindery made";
    ASSERT_TRUE(guest->StartBindery());
    EXPECT_EQ(Settled(), before);

    // And a stop after that still takes everything back.
    ASSERT_TRUE(guest->StopBindery());
    KG_EXPECT_GOLDEN(guest->TargetObjects(), "objects-stopped.txt");
    ASSERT_TRUE(guest->StartBindery());
    EXPECT_EQ(Settled(), before);
}

TEST_F(Restart, AnUnmappedLunLeavesWhatTheInitiatorSees)
{
    const Result mode = guest->Cli("set iSCSIMappingMode manual");
    ASSERT_NE(mode.out.find("Reboot required for mapping change to take effect"), std::string::npos) << mode.out;
    ASSERT_TRUE(guest->StopBindery());
    ASSERT_TRUE(guest->StartBindery());
    ASSERT_EQ(guest->Cli("iSCSITargetCreate lib all").out, "");
    ASSERT_EQ(guest->Cli("iSCSIMap 0 0 0").out, "");
    const std::string lib = kPrefix + "lib";
    ASSERT_TRUE(guest->WaitForPortal(lib));
    EXPECT_EQ(ReportLuns(Portal(), lib).luns, (std::set<int>{0}));
    EXPECT_EQ(Inquiry(guest->Url(lib, 0), kHost1, true).out, "Unit Serial Number:[2000]\n");

    ASSERT_EQ(guest->Cli("iSCSIUnMap 0").out, "");
    const LunReport rep = ReportLuns(Portal(), lib);
    EXPECT_TRUE(rep.bLoggedIn) << rep.error;
    // A target without LUNs reports LUN 0, for which the kernel answers itself: not with the drive.
    EXPECT_EQ(rep.luns, std::set<int>{0});
    EXPECT_EQ(Inquiry(guest->Url(lib, 0)).out.find("Vendor:QTAPE"), std::string::npos);
    EXPECT_EQ(guest->Shell(std::string("ls ") + kTarget + "/iscsi/" + lib + "/tpgt_1/lun").out, "");
}

} // namespace
} // namespace realkernel
