// Devices that go and come back within a moment, on the real kernel, as a drive or link reset takes a device away
// and the kernel adds it again at once, or half a second or a second later: bindery's device watch finds it there
// again after its settling wait, while the kernel target's pass-through backstore still holds the device that went
// and answers every command with NOT READY until bindery makes it anew. Each of the three devices (both drives and
// the changer, added back as what they were) alone after each pause, then all three at once; after each, the
// initiator reads every LUN by its own serial number within 20 s, the kernel log has no refcount_t, BUG: or WARNING:
// line, and bindery traced one removal and one arrival of each device that went and nothing of the others.
#include "guest.h"

#include <sstream>

using namespace std::chrono_literals;

namespace realkernel {
namespace {

struct Device {
    std::string label;
    std::string target; // its target's name part and LUN
    int lun;
    std::string serial; // scsi_debug's
    std::string phy;    // as bindery traces it: "<phy> ID: <id> <vendor> <model> <serial>"
    std::string seen;
};
const std::vector<Device> kDevices = {
    {"tape0", "0", 0, "2000", "0", " QTAPE LTO9-HH 2000"},
    {"tape1", "1", 0, "3000", "1", " QTAPE LTO9-HH 3000"},
    {"changer0", "1", 1, "4001", "1", " QTAPE AUTOLDR-8 4001"},
};

class Replugs : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("replugs"); }

    // What the initiator reads as each LUN's serial number.
    std::string Serials() const
    {
        std::string out;
        for (const auto &d : kDevices) {
            out += Inquiry(guest->Url(kPrefix + d.target, d.lun), kHost1, true).out;
        }
        return out;
    }
    std::string KernelFaults() const
    {
        return guest->Shell("dmesg | grep -e refcount_t -e 'BUG:' -e 'WARNING:'; true").out;
    }
    std::string Trace() const { return guest->Shell("cat /var/log/sysrec/bindery.log").out; }
};

// The lines of a trace (each ending in "\r\n") whose message, after the time stamp and program, is what for a device.
size_t Traced(const std::string &trace, const std::string &what, const Device &d)
{
    std::istringstream in(trace);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.find("]: " + what + " PHY: " + d.phy + " ID: ") != std::string::npos &&
             line.ends_with(d.seen + "\r");
    }
    return n;
}

TEST_F(Replugs, EveryLunIsReadByItsOwnSerialNumberAfterEachDeviceWentAndCameBack)
{
    std::string want;
    for (const auto &d : kDevices) {
        want += "Unit Serial Number:[" + d.serial + "]\n";
    }
    std::string serials;
    ASSERT_TRUE(WaitFor(60s, [&] { return (serials = Serials()) == want; })) << serials;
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
        EXPECT_TRUE(WaitFor(20s, [&] { return (serials = Serials()) == want; })) << serials;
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
