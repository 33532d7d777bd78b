// udev's by-path links late and stale on the real kernel: the guest's uevent helper runs the kernel's events side by
// side as udev does, and its hook makes some of them late. A drive's link made 8 s after its node; both drives'
// removals 4 s late while they come back in the opposite order (each with the other's nodes, which the old links
// still name until the removals are done); one drive replugged 20 times in a row, every event 0.2 s late, then in
// step. Each time, once the links are right, the initiator reads every LUN by its own serial number, bindery traced
// one removal and one arrival of each drive that went and nothing else of any device, and a watch in the guest that
// looks at the targets' LUNs all along saw no PHY's target export a device of another PHY.
#include "guest.h"

#include <algorithm>
#include <functional>
#include <iostream>

using namespace std::chrono_literals;

namespace realkernel {
namespace {

// How long after its link is right a LUN must read its own serial number: the settling wait of bindery's device
// watch (2 s), its pass and an initiator's login, with room to spare on a machine without KVM.
constexpr auto kAfterLink = 15s;

class Links : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("links"); }
    void TearDown() override
    {
        if (guest && guest->Up()) {
            Hook("");
        }
    }

    // The uevent helper's hook: shell lines it runs before each event ("" removes it).
    void Hook(const std::string &lines) const
    {
        ASSERT_TRUE(guest->Shell(lines.empty() ? "rm -f /run/kgvm/uevent-hook"
                                               : "mkdir -p /run/kgvm && cat >/run/kgvm/uevent-hook <<'EOF'\n" +
                                                     lines + "\nEOF")
                        .Ok());
    }
    // udev has settled (the helper is done with every event the kernel sent), each device's by-path link leads to
    // the node the kernel gave it, and there are no others.
    bool LinksRight() const
    {
        return guest
            ->Shell(". /etc/kgvm/world.sh\n"
                    "[ \"$(cat /run/kgvm/uevents.seqnum)\" -ge \"$(cat /sys/kernel/uevent_seqnum)\" ] || exit 1\n"
                    "cd /dev/tape/by-path && [ \"$(ls | wc -l)\" = 5 ] || exit 1\n"
                    "for e in $DEVICE_PHYS; do\n"
                    "  a=${e%%=*} p=${e#*=} d=/sys/bus/scsi/devices/${e%%=*}\n"
                    "  stem=$BY_PATH-phy$p-lun-${a##*:}\n"
                    "  if [ -d $d/scsi_tape ]; then\n"
                    "    n=$(ls $d/scsi_tape | grep '^st[0-9]*$') || exit 1\n"
                    "    [ \"$(readlink $stem)\" = ../../$n ] && [ \"$(readlink $stem-nst)\" = ../../n$n ] || exit 1\n"
                    "  else\n"
                    "    [ \"$(readlink $stem-changer)\" = ../../$(ls $d/scsi_generic) ] || exit 1\n"
                    "  fi\n"
                    "done")
            .Ok();
    }
    // A watch in the guest, until StopWatch: every LUN of the PHYs' targets, over and over, each one whose backstore
    // holds the SCSI device of another PHY noted (its info gives the device's address).
    void StartWatch() const
    {
        ASSERT_TRUE(guest
                        ->Shell("rm -f /run/kgvm-watch.stop /run/kgvm-watch.done; : >/run/kgvm-watch.log\n"
                                "echo 0 >/run/kgvm-watch.looks\n"
                                "setsid sh -c '\n"
                                "  . /etc/kgvm/world.sh\n"
                                "  n=0\n"
                                "  while [ ! -e /run/kgvm-watch.stop ]; do\n"
                                "    for t in 0 1; do\n"
                                "      for l in " + std::string(kTarget) + "/iscsi/" + kPrefix +
                                "$t/tpgt_1/lun/lun_*/*; do\n"
                                "        [ -L \"$l\" ] || continue\n"
                                "        a=$(sed -n \"s/.*Channel ID: \\([0-9]*\\) Target ID: \\([0-9]*\\) LUN: "
                                "\\([0-9]*\\) Host ID: \\([0-9]*\\).*/\\4:\\1:\\2:\\3/p\" \"$l/info\" 2>/dev/null)\n"
                                "        for e in $DEVICE_PHYS; do\n"
                                "          [ \"${e%%=*}\" = \"$a\" ] && [ \"${e#*=}\" != $t ] &&\n"
                                "            echo \"target $t ${l#*/lun/}: $a (PHY ${e#*=})\" >>/run/kgvm-watch.log\n"
                                "        done\n"
                                "      done\n"
                                "    done\n"
                                "    n=$((n + 1)); echo $n >/run/kgvm-watch.looks\n"
                                "  done\n"
                                "  : >/run/kgvm-watch.done' </dev/null >/dev/null 2>&1 &")
                        .Ok());
    }
    // Ends the watch: each LUN it saw exporting a device of another PHY ("" when none), and how many looks it took.
    std::pair<std::string, int> StopWatch() const
    {
        EXPECT_TRUE(guest->Shell("touch /run/kgvm-watch.stop\n"
                                 "for i in $(seq 100); do [ -e /run/kgvm-watch.done ] && exit 0; sleep 0.1; done; exit 1")
                        .Ok())
            << "the watch did not end";
        const std::string wrong = guest->Shell("sort -u /run/kgvm-watch.log").out;
        return {wrong, std::atoi(guest->Shell("cat /run/kgvm-watch.looks").out.c_str())};
    }
    std::string Trace() const { return guest->Shell("cat /var/log/sysrec/bindery.log").out; }

    // Runs the replugs with the watch on, waits until the links are right, then for every LUN's own serial number,
    // and checks the trace: one removal and one arrival of each drive in went, at its own PHY, nothing of the others.
    void ExpectBackByLinks(const std::function<void()> &replugs, const std::vector<std::string> &went) const
    {
        const std::string want = OwnSerials();
        std::string serials;
        ASSERT_TRUE(WaitFor(60s, [&] { return (serials = Serials(*guest)) == want; })) << serials;
        const size_t before = Trace().size();
        ASSERT_NO_FATAL_FAILURE(StartWatch());
        ASSERT_NO_FATAL_FAILURE(replugs());
        EXPECT_TRUE(WaitFor(90s, [&] { return LinksRight(); }))
            << guest->Shell("ls -l /dev/tape/by-path; cat /var/log/kgsim/uevents.log").out;
        const auto linked = std::chrono::steady_clock::now();
        const bool read = WaitFor(kAfterLink, [&] { return (serials = Serials(*guest)) == want; });
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - linked);
        const std::string trace = Trace().substr(before);
        EXPECT_TRUE(read) << serials << trace;
        std::cout << "[ read      ] every LUN by its own serial number " << took.count()
                  << " ms after the links were right\n";
        const auto [wrong, looks] = StopWatch();
        EXPECT_EQ(wrong, "") << "exported on another PHY's target";
        EXPECT_GT(looks, 5) << "the watch looked too seldom to tell";
        for (const auto &d : kDevices) {
            SCOPED_TRACE(d.label);
            const size_t n = std::count(went.begin(), went.end(), d.label);
            EXPECT_EQ(Traced(trace, "Removal", d), n) << trace;
            EXPECT_EQ(Traced(trace, "Known arrival", d), n) << trace;
            size_t lines = 0;
            for (size_t at = trace.find(d.seen + "\r\n"); at != std::string::npos;
                 at = trace.find(d.seen + "\r\n", at + 1)) {
                ++lines;
            }
            EXPECT_EQ(lines, 2 * n) << "nothing else of the device:\n" << trace;
        }
    }
};

TEST_F(Links, ALinkMadeEightSecondsAfterItsNode)
{
    ASSERT_NO_FATAL_FAILURE(Hook("[ \"$ACTION\" = add ] && [ \"$DEVNAME\" = st0 ] && sleep 8"));
    ExpectBackByLinks([&] { ASSERT_TRUE(guest->Device("replug", {"tape0"}).Ok()); }, {"tape0"});
}

TEST_F(Links, TwoDrivesBackInTheOppositeOrderWhileRemovalsAreLate)
{
    ASSERT_NO_FATAL_FAILURE(Hook("[ \"$ACTION\" = remove ] && sleep 4"));
    ExpectBackByLinks(
        [&] {
            const Result r = guest->Shell("/usr/lib/kgvm/scsi-device remove tape0 tape1 && "
                                          "/usr/lib/kgvm/scsi-device add tape1 tape0");
            ASSERT_TRUE(r.Ok()) << r.out;
            ASSERT_TRUE(guest->Shell("[ -d /sys/bus/scsi/devices/0:0:1:0/scsi_tape/st0 ] && "
                                     "[ -d /sys/bus/scsi/devices/0:0:0:0/scsi_tape/st1 ]")
                            .Ok())
                << "the drive at PHY 1 came back first, with the other's nodes";
        },
        {"tape0", "tape1"});
}

// Every event 0.2 s late, udev ends some 8 s behind the kernel, as a busy udev does after such a burst; then with
// udev in step, the drive is found through right links during the burst and is taken back once, after it.
TEST_F(Links, TwentyReplugsOfOneDriveInARow)
{
    for (const char *hook : {"sleep 0.2", ""}) {
        SCOPED_TRACE(std::string("hook: ") + hook);
        ASSERT_NO_FATAL_FAILURE(Hook(hook));
        ASSERT_NO_FATAL_FAILURE(ExpectBackByLinks(
            [&] {
                const Result r =
                    guest->Shell("for i in $(seq 20); do /usr/lib/kgvm/scsi-device replug tape0 || exit 1; done");
                ASSERT_TRUE(r.Ok()) << r.out;
            },
            {"tape0"}));
    }
}

} // namespace
} // namespace realkernel
