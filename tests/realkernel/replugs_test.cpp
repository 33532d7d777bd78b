// Devices that go and come back within a moment, on the real kernel, as a drive or link reset takes a device away
// and the kernel adds it again at once, or half a second or a second later: bindery's device watch finds it there
// again after its settling wait, while the kernel target's pass-through backstore still holds the device that went
// and answers every command with NOT READY until bindery makes it anew. Each of the three devices (both drives and
// the changer, added back as what they were) alone after each pause, then all three at once; after each, the
// initiator reads every LUN by its own serial number within 20 s, the kernel log has no refcount_t, BUG: or WARNING:
// line, and bindery traced one removal and one arrival of each device that went and nothing of the others.
#include "guest.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace realkernel {
namespace {

class Replugs : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("replugs"); }

    std::string KernelFaults() const
    {
        return guest->Shell("dmesg | grep -e refcount_t -e 'BUG:' -e 'WARNING:'; true").out;
    }
    std::string Trace() const { return guest->Shell("cat /var/log/sysrec/bindery.log").out; }
};

TEST_F(Replugs, EveryLunIsReadByItsOwnSerialNumberAfterEachDeviceWentAndCameBack)
{
    const std::string want = OwnSerials();
    std::string serials;
    ASSERT_TRUE(WaitFor(60s, [&] { return (serials = Serials(*guest)) == want; })) << serials;
    struct Step {
        std::vector<std::string> labels;
        std::string pause;
    };
    std::vector<Step> steps;
    for (const char *pause : {"", "0.5", "1"}) {
        for (const auto &d : kDevices) {
            steps.push_back({{d.label}, pause});
        }
    }
    steps.push_back({{"tape0", "tape1", "changer0"}, ""});
    for (const auto &step : steps) {
        const std::string what = (step.labels.size() == 1 ? step.labels[0] : "all three") +
                                 (step.pause.empty() ? " at once" : " after " + step.pause + " s");
        SCOPED_TRACE(what);
        const size_t before = Trace().size();
        const Result r = guest->Device("replug", step.labels, step.pause);
        ASSERT_TRUE(r.Ok()) << r.out;
        EXPECT_TRUE(WaitFor(20s, [&] { return (serials = Serials(*guest)) == want; })) << serials;
        const std::string faults = KernelFaults();
        ASSERT_EQ(faults, "") << guest->Shell("dmesg | tail -n 60").out;
        const std::string trace = Trace().substr(before);
        for (const auto &d : kDevices) {
            const bool went = std::find(step.labels.begin(), step.labels.end(), d.label) != step.labels.end();
            EXPECT_EQ(Traced(trace, "Removal", d), went ? 1u : 0u) << d.label << ":\n" << trace;
            EXPECT_EQ(Traced(trace, "Known arrival", d), went ? 1u : 0u) << d.label << ":\n" << trace;
        }
    }
}

} // namespace
} // namespace realkernel
