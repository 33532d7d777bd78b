// The mapping commands on a unit whose /home is full, where the mapping database lives: a change whose rows cannot be
// written fails and leaves the targets, their access lists and LUNs as they were; then /home has room again, bindery
// starts again, and what it restores is what the commands reported.
#include "iscsi_fixture.h"

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace iscsi_test;
using kg::test::ReadFile;

namespace {

constexpr int kFailed = 255; // a direct run whose first command failed
const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";

// /home cut down to what it holds and 2 MiB, then filled to its last byte, for as long as the object lives.
class FullHome {
public:
    FullHome()
    {
        m_size = Kib("size");
        Shell("mount -o remount,size=$(($(df -k --output=used /home | tail -1) + 2048))k /home && "
              "dd if=/dev/zero of=/home/kgfill bs=64k 2>/dev/null; true");
    }
    ~FullHome() { Shell("rm -f /home/kgfill && mount -o remount,size=" + std::to_string(m_size) + "k /home"); }
    FullHome(const FullHome &) = delete;
    FullHome &operator=(const FullHome &) = delete;
    static long Kib(const char *pcField)
    {
        return std::stol("0" + Shell(std::string("df -k --output=") + pcField + " /home | tail -1"));
    }

private:
    static std::string Shell(const std::string &script) { return kg::ProgRun({"/bin/sh", "-c", script}, {}, true).out; }
    long m_size = 0;
};

struct Case {
    std::string command;
    Cli expected;
    std::string what;                // what stays as it was
    std::function<bool()> unchanged; // true while it is as it was
};

// Each command on the full /home, then a restart with room again: each fails as shown and changes nothing, before
// the restart and after it.
void RunOnFullHome(const std::vector<Case> &cases, const std::function<void()> &restart)
{
    for (const auto &c : cases) {
        ASSERT_TRUE(c.unchanged()) << "before: " << c.what;
    }
    {
        FullHome full;
        ASSERT_EQ(FullHome::Kib("avail"), 0) << "/home is not full";
        for (const auto &c : cases) {
            EXPECT_EQ(Cmdpost(c.command), c.expected) << c.command;
            for (const auto &other : cases) {
                EXPECT_TRUE(other.unchanged()) << "after " << c.command << ": " << other.what;
            }
        }
    }
    restart();
    // The restored devices are linked, and the targets opened, by the device pass after the start.
    for (const auto &c : cases) {
        EXPECT_TRUE(bindreq::WaitFor(15s, c.unchanged)) << "after the restart: " << c.what;
    }
}

bool Exists(const std::string &path) { return fs::exists(path); }

bool InAclReport(bindreq::Daemon &d, int iTgt, const std::string &iqn)
{
    bindreq::Reply r = d.Send(17, [&](MAPPAYLOAD &pl) { pl.acl.iTgtid = iTgt; });
    for (int i = 0; i < MAP_ACL_IQNS && r.Payload().acl.acIqn[i][0] != '\0'; ++i) {
        if (iqn == r.Payload().acl.acIqn[i]) {
            return true;
        }
    }
    return false;
}

class FullHomeUnit : public IscsiUnit {};

// Manual mode: target 0 "lib" on DP1 with drive 0 at LUN 0 and host1 on its access list.
TEST_F(FullHomeUnit, ManualChangesFailAndTheNextStartRestoresWhatWasReported)
{
    StartBindery("manual");
    const std::string lib = Prefix() + "lib";
    ASSERT_EQ(Cmdpost("iSCSITargetCreate lib DP1"), (Cli{"", 0}));
    ASSERT_TRUE(bindreq::WaitFor(15s, [&] { return ReadFile(TpgDir("lib") + "/enable") == "1\n"; }));
    ASSERT_EQ(Cmdpost("iSCSIMap 0 0 0"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("set AccessEntry 0 " + kHost1), (Cli{"", 0}));
    const std::vector<Case> cases = {
        {"set AccessEntry 0 " + kHost1 + " delete", {"", kFailed}, "host1 on the access list",
         [&] { return Exists(TpgDir("lib") + "/acls/" + kHost1) && InAclReport(*pBindery, 0, kHost1); }},
        {"set AccessEntry 0 all delete", {"", kFailed}, "host1 on the access list, by \"all\"",
         [&] { return Exists(TpgDir("lib") + "/acls/" + kHost1); }},
        {"set AccessEntry 0 " + kHost2, {"Failed to create acl. Internal error.\r\n", kFailed},
         "host2 not on the access list",
         [&] { return !Exists(TpgDir("lib") + "/acls/" + kHost2) && !InAclReport(*pBindery, 0, kHost2); }},
        {"iSCSIMap 0 1 1", {"", kFailed}, "drive 1 not mapped",
         [&] { return Mapping(*pBindery, 1).first == -1 && !Exists(TpgDir("lib") + "/lun/lun_1"); }},
        {"iSCSIUnMap 0", {"", kFailed}, "drive 0 at LUN 0",
         [&] { return Mapping(*pBindery, 0) == std::make_pair(0, lib) && fs::is_symlink(TpgDir("lib") + "/lun/lun_0/st0"); }},
        {"iSCSISetPorts 0 DP2", {"", kFailed}, "lib on DP1 only",
         [&] { return PortMask(*pBindery, lib) == 1; }},
        {"set AccessControl 0 enabled", {"Error configuring ACL\r\n", kFailed}, "access control off",
         [&] { return ReadFile(TpgDir("lib") + "/attrib/generate_node_acls") == "1\n"; }},
        {"iSCSITargetCreate tapes all",
         {"Failed to create iscsi target " + Prefix() + "tapes. Internal error.\r\n", kFailed}, "no target tapes",
         [&] { return TargetNames(*pBindery) == std::vector<std::string>{lib} && !Exists(TpgDir("tapes")); }},
        {"iSCSITargetDelete 0", {"", kFailed}, "lib there and open to logins",
         [&] { return Exists(TpgDir("lib")) && ReadFile(TpgDir("lib") + "/enable") == "1\n"; }},
    };
    RunOnFullHome(cases, [&] { RestartBindery(); });
}

// Automatic mode: target 0 keeps its name (a rename stores it before it renames) and its port mask.
TEST_F(FullHomeUnit, AutomaticChangesFailAndTheNextStartRestoresWhatWasReported)
{
    StartBindery("automatic");
    const std::string first = Prefix() + "0";
    const std::vector<Case> cases = {
        {"iSCSIChangeTargetSuffix 0 tapes", {"", kFailed}, "target 0 under its name with drive 0",
         [&] {
             return Mapping(*pBindery, 0) == std::make_pair(0, first) && !Exists(TpgDir("tapes")) &&
                    ReadFile(TpgDir("0") + "/enable") == "1\n";
         }},
        {"iSCSISetPorts 0 none", {"", kFailed}, "target 0 on both ports",
         [&] { return PortMask(*pBindery, first) == 3; }},
    };
    RunOnFullHome(cases, [&] { RestartBindery(); });
}

} // namespace
