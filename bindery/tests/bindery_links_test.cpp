// bindery end to end: a device is mapped by what the kernel has, not by udev's by-path links while they are late or
// stale. The unit's udev is made late (the world's "udev" delays, run by kgsim-plug as udev runs its events): a link
// made 8 s after its node; removals 4 s late while two drives come back in the opposite order, each with the nodes
// the other had; 20 replugs of one drive in a row, with every event late and in step. Each time, once the links are
// right, every LUN is read by its own serial number through an initiator, one removal and one arrival are traced for
// each drive that went and nothing for the others, and no PHY's target exports a device of another PHY at any
// moment. A drive left the device it was (its identity unreadable, its node newer than its link) stays as it was.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "progutil.h"
#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

constexpr const char *kByPath = "/dev/tape/by-path/platform-3400000.pcie-pci-0000:01:00.0-sas-phy";
constexpr const char *kUdev = "/run/sim/udev"; // kgsim-plug's events that udev has not finished
// How long after its link is right a LUN must read its own serial number: the settling wait of the device watch
// (2 s), its pass, the emulator bringing tgt in step and a login, with room to spare.
constexpr auto kAfterLink = 10s;

struct Device {
    std::string label, seen, sn;
    int phy;
    std::string hctl;
    std::string target; // its PHY's target (name part)
    int lun;            // as the initiator numbers it (tgt's, the kernel's + 1)
};
const Device kTape0{"tape0", "QTAPE LTO9-HH 10WT004217", "10WT004217", 0, "0:0:0:0", "0", 1};
const Device kTape1{"tape1", "QTAPE LTO8-HH 10WT003988", "10WT003988", 1, "0:0:1:0", "1", 1};
const Device kChanger{"changer0", "QTAPE AUTOLDR-8 AL8000417", "AL8000417", 1, "0:0:1:1", "1", 2};
const Device *const kAll[] = {&kTape0, &kTape1, &kChanger};

// What an initiator on the hosts' network reads as each device's LUN serial number; true when each reads its own.
bool ReadsOwn(std::string *pOut)
{
    pOut->clear();
    bool all = true;
    for (const Device *d : kAll) {
        const auto r = kg::ProgRun({"timeout", "-k", "2", "15", "ip", "netns", "exec", "hosts", "iscsi-inq", "-i",
                                    kHost1, "-e", "1", "-c", "128",
                                    "iscsi://10.0.0.1/" + Prefix() + d->target + "/" + std::to_string(d->lun)},
                                   {}, true);
        *pOut += d->label + ": " + r.out;
        // tgt pads the serial number on the left.
        const size_t open = r.out.rfind('['), first = r.out.find_first_not_of(' ', open + 1);
        all = all && r.Ok() && first != std::string::npos &&
              r.out.compare(first, std::string::npos, d->sn + "]\n") == 0;
    }
    return all;
}

// The node each device has now, as the world gives it ("st1", "sg2").
std::map<std::string, std::string> Nodes()
{
    const auto r = kg::ProgRun({"python3", "-c",
                                "import json\nw = json.load(open('/run/sim/world.json'))\n"
                                "for k, d in w['devices'].items():\n"
                                "    print(k, ('st%d' % d['st']) if d['type'] == 'tape' else 'sg%d' % d['sg'])\n"},
                               {}, true);
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    for (std::string label, node; in >> label >> node;) {
        out[label] = node;
    }
    return out;
}

// udev is done: no event is pending, and each device's by-path link leads to its node.
bool LinksRight()
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(kUdev, ec)) {
        if (e.path().extension() != ".lock") {
            return false;
        }
    }
    const auto nodes = Nodes();
    for (const Device *d : kAll) {
        const std::string link = kByPath + std::to_string(d->phy) + "-lun-" + d->hctl.substr(d->hctl.rfind(':') + 1) +
                                 (d == &kChanger ? "-changer" : "");
        if (fs::read_symlink(link, ec).string() != "../../" + nodes.at(d->label)) {
            return false;
        }
    }
    return true;
}

// Looks at every LUN of the PHYs' targets every 10 ms while it lives, and notes each LUN whose backstore holds the
// SCSI device of another PHY (its control names the address).
class ExportWatch {
public:
    ExportWatch() : m_thread([this] { Run(); }) {}
    ~ExportWatch() { Stop(); }
    ExportWatch(const ExportWatch &) = delete;
    ExportWatch &operator=(const ExportWatch &) = delete;
    // Ends the watch: each LUN it saw exporting a device of another PHY, "" when none.
    std::string Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::string out;
        for (const auto &w : m_wrong) {
            out += w;
        }
        return out;
    }
    int Looks() const { return m_looks; }

private:
    void Run()
    {
        while (!m_stop) {
            Look();
            ++m_looks;
            std::this_thread::sleep_for(10ms);
        }
    }
    void Look()
    {
        for (const char *target : {"0", "1"}) {
            std::error_code ec;
            for (const auto &lun : fs::directory_iterator(TpgDir(target) + "/lun", ec)) {
                for (const auto &link : fs::directory_iterator(lun.path(), ec)) {
                    if (!fs::is_symlink(link.symlink_status(ec))) {
                        continue;
                    }
                    const fs::path to = fs::read_symlink(link.path(), ec);
                    const fs::path backstore = fs::weakly_canonical(lun.path() / to, ec);
                    const std::string hctl = ec ? "" : Address(ReadFile((backstore / "control").string()));
                    for (const Device *d : kAll) {
                        if (d->hctl == hctl && std::to_string(d->phy) != target) {
                            m_wrong.insert("target " + std::string(target) + " " + lun.path().filename().string() +
                                           "/" + link.path().filename().string() + ": " + d->label + " (PHY " +
                                           std::to_string(d->phy) + ")\n");
                        }
                    }
                }
            }
        }
    }
    // "H:C:T:L" of a pass-through backstore's control text; "" when it names none.
    static std::string Address(const std::string &control)
    {
        std::map<std::string, std::string> kv;
        std::istringstream in(control.substr(0, control.find('\n')));
        for (std::string item; std::getline(in, item, ',');) {
            kv[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
        }
        if (!kv.contains("scsi_host_id") || !kv.contains("scsi_target_id")) {
            return "";
        }
        return kv["scsi_host_id"] + ":" + kv["scsi_channel_id"] + ":" + kv["scsi_target_id"] + ":" + kv["scsi_lun_id"];
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_looks{0};
    std::set<std::string> m_wrong; // the watch thread's until Stop
    std::thread m_thread;
};

class BinderyLinks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!EmulatedConfigfs()) {
            GTEST_SKIP() << "needs the kernel target's emulator (pass-through devices served to initiators)";
        }
    }
    // Starts the daemon and waits until every LUN reads its own serial number; notes each device's id. The
    // parameter false takes the SAS transport's end devices from sysfs before: the PHY behind a SCSI address is
    // then unknown, as with the real kernel's scsi_debug devices.
    void Start()
    {
        if (!GetParam()) {
            ASSERT_NO_FATAL_FAILURE(SetWorld("w['sas']['transport'] = False"));
            std::error_code ec;
            fs::remove_all("/sys/class/sas_device", ec);
        }
        ASSERT_TRUE(m_d.Start());
        ASSERT_EQ(m_d.Send(1).iStatus, MAP_STATUS_OK);
        std::string out;
        ASSERT_TRUE(WaitFor(60s, [&] { return ReadsOwn(&out); })) << out;
        const bindreq::Reply r = m_d.Send(7);
        for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
            for (const Device *d : kAll) {
                if (d->sn == r.Payload().aDrvs[i].acSn) {
                    m_ids[d->label] = r.Payload().aDrvs[i].iId;
                }
            }
        }
        ASSERT_EQ(m_ids.size(), 3u);
        m_log = ReadFile(kLog).size();
    }
    // Runs the replugs, waits until udev is done and each LUN reads its own serial number, and checks the trace
    // (one removal and one arrival of each device in went, nothing of the others) and the exports.
    void ExpectBackByLinks(const std::function<void()> &replugs, const std::vector<const Device *> &went)
    {
        ExportWatch watch;
        ASSERT_NO_FATAL_FAILURE(replugs());
        ASSERT_TRUE(WaitFor(60s, LinksRight)) << "udev did not finish";
        const auto linked = std::chrono::steady_clock::now();
        std::string out;
        const bool read = WaitFor(kAfterLink, [&] { return ReadsOwn(&out); });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                linked);
        EXPECT_TRUE(read) << "not read by their own serial numbers " << kAfterLink.count() << " s after the links "
                          << "were right:\n"
                          << out << Since(kLog, m_log);
        std::cout << "[ read      ] every LUN by its own serial number " << took.count() << " ms after the links\n";
        const std::string wrong = watch.Stop();
        EXPECT_EQ(wrong, "") << "exported on another PHY's target (" << watch.Looks() << " looks)";
        EXPECT_GT(watch.Looks(), 10);
        const std::string trace = Since(kLog, m_log);
        for (const Device *d : kAll) {
            SCOPED_TRACE(d->label);
            const bool gone = std::find(went.begin(), went.end(), d) != went.end();
            const std::string tail =
                " PHY: " + std::to_string(d->phy) + " ID: " + std::to_string(m_ids.at(d->label)) + " " + d->seen;
            EXPECT_EQ(Count(trace, "Removal" + tail), gone ? 1u : 0u) << trace;
            EXPECT_EQ(Count(trace, "Known arrival" + tail), gone ? 1u : 0u) << trace;
            EXPECT_EQ(Count(trace, d->seen), gone ? 2u : 0u) << trace;
        }
        EXPECT_EQ(Count(trace, "Arrival PHY: "), 0u) << "no device is new:\n" << trace;
    }

    Daemon m_d;
    std::map<std::string, int> m_ids;
    size_t m_log = 0;
};

// A drive's by-path link is made 8 s after its node: the drive is read again once the link is there, with nothing
// else changing in /dev.
TEST_P(BinderyLinks, ALinkMadeEightSecondsAfterItsNode)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(SetWorld("w['udev'] = {'delay': {'add': {'st0': 8}}}"));
    ASSERT_NO_FATAL_FAILURE(ExpectBackByLinks(
        [] {
            ASSERT_EQ(Plug("unplug", "tape0"), 0);
            ASSERT_EQ(Plug("plug", "tape0"), 0);
        },
        {&kTape0}));
}

// Both drives go, and come back in the opposite order while udev's removals are 4 s late: each drive has the other's
// nodes, and until the removals are done the old links name them.
TEST_P(BinderyLinks, TwoDrivesBackInTheOppositeOrderWhileRemovalsAreLate)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(SetWorld("w['udev'] = {'delay': {'remove': {'*': 4}}}"));
    ASSERT_NO_FATAL_FAILURE(ExpectBackByLinks(
        [] {
            ASSERT_EQ(Plug("unplug", "tape0"), 0);
            ASSERT_EQ(Plug("unplug", "tape1"), 0);
            ASSERT_NO_FATAL_FAILURE(SetWorld("d = w['devices']\n"
                                             "d['tape0']['st'], d['tape1']['st'] = 1, 0\n"
                                             "d['tape0']['sg'], d['tape1']['sg'] = 1, 0"));
            ASSERT_EQ(Plug("plug", "tape1"), 0);
            ASSERT_EQ(Plug("plug", "tape0"), 0);
        },
        {&kTape0, &kTape1}));
}

// One drive replugged 20 times in a row (a burst longer than the settling wait) while every udev event is 0.2 s
// late: udev ends some 8 s behind the kernel. And the same with udev in step with the kernel: the drive is found
// through right links during the burst, and is taken back once, when the burst is over.
TEST_P(BinderyLinks, TwentyReplugsOfOneDriveInARow)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const char *delay : {"0.2", "0"}) {
        SCOPED_TRACE(std::string("each udev event ") + delay + " s late");
        ASSERT_NO_FATAL_FAILURE(SetWorld("w['udev'] = {'delay': {'add': {'*': " + std::string(delay) +
                                         "}, 'remove': {'*': " + delay + "}}}"));
        m_log = ReadFile(kLog).size();
        ASSERT_NO_FATAL_FAILURE(ExpectBackByLinks(
            [] {
                const auto r = kg::ProgRun({"sh", "-c",
                                            "for i in $(seq 20); do p=/usr/lib/kgsim/behave/kgsim-plug; "
                                            "$p unplug tape0 && $p plug tape0 || exit 1; done"},
                                           {}, true);
                ASSERT_EQ(r.iStatus, 0) << r.out;
            },
            {&kTape0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Bindery, BinderyLinks, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("Sas") : "NoSasTransport"; });

// tape1 found and exported, its backstore noted; the device watch's detailed trace on (its passes show there). Then
// something the kernel or a user does leaves tape1 the device it was: it is neither removed nor arrives, and keeps
// its backstore and LUN.
class BinderyUnchanged : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EmulatedConfigfs()) {
            GTEST_SKIP() << "needs the kernel target's emulator";
        }
    }
    // bSas false takes the SAS transport's end devices from sysfs first.
    void Start(bool bSas)
    {
        if (!bSas) {
            ASSERT_NO_FATAL_FAILURE(SetWorld("w['sas']['transport'] = False"));
            std::error_code ec;
            fs::remove_all("/sys/class/sas_device", ec);
        }
        ASSERT_TRUE(m_d.Start());
        ASSERT_EQ(m_d.Send(1).iStatus, MAP_STATUS_OK);
        m_lun = TpgDir("1") + "/lun/lun_0/st1";
        ASSERT_TRUE(WaitFor(20s, [&] { return fs::is_symlink(m_lun); }));
        ASSERT_EQ(stat(kBackstore, &m_backstore), 0);
        kg::test::WriteFile("/var/tmp/verboselog", "");
        m_log = ReadFile(kLog).size();
        m_events = ReadFile(kEvents).size();
    }
    void ExpectAsItWas() const
    {
        const std::string trace = Since(kLog, m_log);
        EXPECT_EQ(trace.find("Removal"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("arrival"), std::string::npos) << trace;
        EXPECT_EQ(Since(kEvents, m_events).find("10WT003988"), std::string::npos);
        EXPECT_TRUE(fs::is_symlink(m_lun));
        struct stat now{};
        ASSERT_EQ(stat(kBackstore, &now), 0);
        EXPECT_EQ(now.st_ino, m_backstore.st_ino) << "the backstore was made anew";
    }

    static constexpr const char *kBackstore = "/sys/kernel/config/target/core/pscsi_0/st1";
    Daemon m_d;
    std::string m_lun;
    struct stat m_backstore{};
    size_t m_log = 0, m_events = 0;
};

// In the moment the kernel takes a device away, its SCSI device has left the bus's list while its class entry, node
// and link are still there: its identity cannot be read. A pass then counts it as the device it was.
TEST_F(BinderyUnchanged, ADeviceWhoseIdentityCannotBeReadCountsAsUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const std::string bus = "/sys/bus/scsi/devices/0:0:1:0", folder = fs::read_symlink(bus).string();
    ASSERT_TRUE(fs::remove(bus));
    ASSERT_EQ(kg::ProgRun({"sh", "-c", "touch /dev/kick && rm /dev/kick"}).iStatus, 0);
    ASSERT_TRUE(WaitFor(10s, [&] { return Since(kLog, m_log).find("--Scan by type done") != std::string::npos; }))
        << Since(kLog, m_log);
    fs::create_symlink(folder, bus);
    ExpectAsItWas();
    EXPECT_EQ(m_d.Stop(), 0);
}

// Where sysfs shows no SAS transport, a link is held against its node's age. A node whose times change after udev
// made its link (its mode set again by hand) is then not believed through that link, but it is still the kernel's
// same SCSI device: it keeps its state, and is looked at again until udev makes the link anew, which settles it.
TEST_F(BinderyUnchanged, ANodeNewerThanItsLinkKeepsItsDeviceUntilTheLinkIsMadeAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    std::this_thread::sleep_for(20ms); // a later time than the link's, at the clock's coarsest step
    ASSERT_EQ(kg::ProgRun({"sh", "-c", "chmod 600 /dev/st1 && touch /dev/kick && rm /dev/kick"}).iStatus, 0);
    // The first pass after it, and the one the unsettled node brings without any change.
    ASSERT_TRUE(WaitFor(20s, [&] {
        return Count(Since(kLog, m_log), "Device ID 1 kept on st1 until its link settles") >= 2;
    })) << Since(kLog, m_log);
    EXPECT_NE(Since(kLog, m_log).find("Link platform-3400000.pcie-pci-0000:01:00.0-sas-phy1-lun-0 to st1 not settled: "
                                      "made before its node"),
              std::string::npos)
        << Since(kLog, m_log);
    ExpectAsItWas();

    // udev makes the link again: a pass believes it (a pass under way as it was made may still have read the old
    // one).
    const size_t remade = ReadFile(kLog).size();
    ASSERT_EQ(kg::ProgRun({"ln", "-sfn", "../../st1", std::string(kByPath) + "1-lun-0"}).iStatus, 0);
    const auto settledPass = [&] {
        const std::string text = Since(kLog, remade);
        for (size_t from = 0, end; (end = text.find("--Scan by type done", from)) != std::string::npos; from = end + 1) {
            if (text.substr(from, end - from).find("not settled") == std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitFor(20s, settledPass)) << Since(kLog, remade);
    ExpectAsItWas();
    EXPECT_EQ(m_d.Stop(), 0);
}

} // namespace
