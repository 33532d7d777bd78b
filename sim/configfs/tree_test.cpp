// The configfs tree's rules, without FUSE: what mkdir makes and refuses, what rmdir refuses, how writes are
// checked, LUN links, and the logins the portal groups report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "sessions.h"
#include "tree.h"

namespace kgsim::configfs {
namespace {

constexpr const char *kMount = "/sys/kernel/config/target";
const std::string kTgt = "/iscsi/iqn.2016-10.com.example:kgatexn.sn-qg3310k000111.0";
const std::string kTpg = kTgt + "/tpgt_1";
const std::string kHost = "iqn.1993-08.org.debian:01:host1";

// A step of a pass-through backstore's life and the host modes of pscsi_0 and pscsi_1 after it, as the machine's
// stock kernel answered each.
struct HostModeStep {
    std::string path, value;
    int err;
    std::string modes;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kgsim-logins-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        logins_ = name;
        tree_ = std::make_unique<Tree>(
            kMount, std::vector<std::pair<std::string, std::string>>{{"speedwrite", "1"}, {"latency", "none"}},
            logins_, [](const std::string &address, bool) {
                return address == "10.0.0.1" || address == "fd00::2" ? 0 : -EADDRNOTAVAIL;
            });
        // The SCSI layer of the machine the device cases were seen on: two drives on host 0, a changer on host 1,
        // each by the id that tells it from a device added later at its address.
        tree_->SetScsi({[](std::uint64_t host) { return host <= 1; },
                        [this](std::uint64_t host, std::uint64_t channel, std::uint64_t target, std::uint64_t lun) {
                            const auto it = scsi_.find(std::to_string(host) + ":" + std::to_string(channel) + ":" +
                                                       std::to_string(target) + ":" + std::to_string(lun));
                            return it == scsi_.end() ? std::uint64_t{0} : it->second;
                        }});
    }
    void TearDown() override { std::remove(logins_.c_str()); }

    std::string Show(const std::string &path) {
        std::string out;
        EXPECT_EQ(tree_->Read(path, out), 0) << path;
        return out;
    }
    void MkDirs(std::initializer_list<std::string> paths) {
        for (const auto &p : paths)
            ASSERT_EQ(tree_->MkDir(p), 0) << p;
    }
    void Set(const std::string &path, const std::string &value) { ASSERT_EQ(tree_->Write(path, value), 0) << path; }
    void Logins(const std::string &text) { std::ofstream(logins_) << text; }
    template <std::size_t N> void HostModeSteps(const HostModeStep (&steps)[N]) {
        for (const auto &step : steps) {
            EXPECT_EQ(tree_->Write(step.path, step.value), step.err) << step.path << " <- " << step.value;
            EXPECT_EQ(Show("/core/pscsi_0/hba_mode") + Show("/core/pscsi_1/hba_mode"), step.modes)
                << step.path << " <- " << step.value;
        }
    }
    // A pass-through backstore the way the mapping daemon makes one.
    void Backstore(const std::string &dev) {
        MkDirs({"/core/pscsi_0", dev});
        Set(dev + "/udev_path", "/dev/st0");
        Set(dev + "/control", "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0,vexo_id=0");
        Set(dev + "/enable", "1");
    }

    std::string logins_;
    std::map<std::string, std::uint64_t> scsi_ = {{"0:0:0:0", 1}, {"0:0:1:0", 2}, {"1:0:0:1", 3}};
    std::unique_ptr<Tree> tree_;
};

TEST_F(TreeTest, MkDirMakesOnlyWhatTheKernelAllows) {
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {"/core/pscsi_0", 0},
        {"/core/iblock_3", 0},
        {"/core/pscsi_0", -EEXIST},
        {"/core/scsi_0", -EINVAL},
        {"/core/pscsi_x", -EINVAL},
        {"/core/pscsi_0/st0", 0},
        {"/core/alua/x", -EPERM},
        {"/nosuch", -EINVAL},
        {"/nosuch/x", -ENOENT},
        {"/version/x", -ENOTDIR},
        {"/iscsi/target0", -EINVAL},
        {"/iscsi/iqn.bad/name", -ENOENT},
        {kTgt, 0},
        {kTgt + "/tpgt_0", -EINVAL},
        {kTgt + "/tpg_1", -EINVAL},
        {kTpg, 0},
        {kTpg + "/np/10.0.0.1:3260", 0},
        {kTpg + "/np/[fd00::2]:3260", 0},
        {kTpg + "/np/10.0.0.1", -EINVAL},
        {kTpg + "/np/10.0.0.300:3260", -EINVAL},
        {kTpg + "/np/fd00::2:3260", -EINVAL},
        {kTpg + "/np/10.0.0.1:0", -EINVAL},
        {kTpg + "/np/10.9.9.9:3260", -EADDRNOTAVAIL},
        {kTpg + "/acls/" + kHost, 0},
        {kTpg + "/acls/host1", 0}, // the kernel takes any initiator name for an ACL
        {kTpg + "/acls/A host $(id)", 0},
        {kTpg + "/lun/lun_0", 0},
        {kTpg + "/lun/lun_16", 0},
        {kTpg + "/lun/lun_a", -EINVAL},
        {kTpg + "/attrib/x", -EPERM},
        {kTpg + "/param/x", -EPERM},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tree_->MkDir(c.path), c.err) << c.path;
}

TEST_F(TreeTest, NewGroupsHoldTheKernelsAttributes) {
    MkDirs({kTgt, kTpg, kTpg + "/acls/" + kHost, "/core/pscsi_1", "/core/pscsi_1/st1", kTpg + "/lun/lun_2"});
    const struct {
        std::string path, shown;
    } cases[] = {
        {"/speedwrite", "1\n"},
        {"/iscsi/discovery_auth/enforce_discovery_auth", "0\n"},
        {"/iscsi/discovery_auth/userid", "\n"}, // CHAP texts are empty until written
        {kTpg + "/enable", "0\n"},
        {kTpg + "/dynamic_sessions", ""},
        {kTgt + "/param/cmd_completion_affinity", "-1\n"},
        {kTpg + "/attrib/authentication", "1\n"},
        {kTpg + "/attrib/generate_node_acls", "0\n"},
        {kTpg + "/attrib/demo_mode_write_protect", "1\n"},
        {kTpg + "/param/MaxBurstLength", "262144\n"},
        {kTpg + "/param/DataDigest", "CRC32C,None\n"},
        {kTpg + "/param/DefaultTime2Retain", "20\n"},
        {kTpg + "/acls/" + kHost + "/auth/password_mutual", "\n"},
        {kTpg + "/acls/" + kHost + "/auth/authenticate_target", "0\n"},
        {"/core/pscsi_1/st1/enable", "0\n"},
        {"/core/pscsi_1/st1/udev_path", "\n"},
        {"/core/pscsi_1/st1/attrib/pgr_support", "1\n"},
        {"/core/pscsi_1/st1/pr/res_aptpl_metadata", "\n"},
        {kTpg + "/lun/lun_2/alua_tg_pt_gp", "default_tg_pt_gp\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Show(c.path), c.shown) << c.path;
}

TEST_F(TreeTest, RmDirRefusesGroupsThatHoldWhatAUserMade) {
    const std::string dev = "/core/pscsi_0/st0", lun = kTpg + "/lun/lun_0";
    Backstore(dev);
    MkDirs({kTgt, kTpg, kTpg + "/np/10.0.0.1:3260", kTpg + "/acls/" + kHost, lun});
    ASSERT_EQ(tree_->Symlink(std::string(kMount) + dev, lun + "/st0"), 0);

    const struct {
        std::string path;
        int err;
    } steps[] = {
        {kTgt, -ENOTEMPTY},        {kTpg, -ENOTEMPTY},      {kTpg + "/attrib", -EPERM},
        {kTgt + "/param", -EPERM}, {kTgt + "/fabric_statistics", -EPERM},
        {"/core", -EPERM},         {"/iscsi/discovery_auth", -EPERM},
        {"/core/pscsi_0", -ENOTEMPTY}, {dev, -EBUSY},        {lun, -ENOTEMPTY},
        {kTpg + "/enable", -ENOTDIR}, {kTpg + "/np/10.0.0.1:3260", 0},
        {kTpg + "/acls/" + kHost, 0}, {kTpg, -ENOTEMPTY},
    };
    for (const auto &s : steps)
        EXPECT_EQ(tree_->RmDir(s.path), s.err) << s.path;
    EXPECT_EQ(tree_->Unlink(lun + "/st0"), 0);
    for (const auto &path : {lun, kTpg, kTgt, dev, std::string("/core/pscsi_0")})
        EXPECT_EQ(tree_->RmDir(path), 0) << path;
    EXPECT_EQ(tree_->RmDir(kTgt), -ENOENT);
}

TEST_F(TreeTest, WritesAreCheckedAndKept) {
    MkDirs({kTgt, kTpg, kTpg + "/acls/" + kHost});
    const std::string acl = kTpg + "/acls/" + kHost;
    const struct {
        std::string path, value;
        int err;
        std::string shown; // after the write
    } cases[] = {
        {kTpg + "/enable", "1\n", 0, "1\n"},
        {kTpg + "/enable", "1", 0, "1\n"},
        {kTpg + "/enable", "2", -EINVAL, "1\n"},
        {kTpg + "/enable", "yes", -EINVAL, "1\n"},
        {kTpg + "/enable", "", -EINVAL, "1\n"},
        {kTpg + "/attrib/authentication", "0", 0, "0\n"},
        {kTpg + "/attrib/generate_node_acls", "3", -EINVAL, "0\n"},
        {kTpg + "/attrib/default_cmdsn_depth", "513", -EINVAL, "64\n"},
        {kTpg + "/param/FirstBurstLength", "1048576", 0, "1048576\n"},
        {kTpg + "/param/MaxBurstLength", "511", -EINVAL, "262144\n"},
        {kTpg + "/param/DefaultTime2Retain", "0", 0, "0\n"},
        {kTpg + "/param/DefaultTime2Retain", "3601", -EINVAL, "0\n"},
        {kTpg + "/param/DataDigest", "None", 0, "None\n"},
        {kTpg + "/param/HeaderDigest", "CRC32C,None", 0, "CRC32C,None\n"},
        {kTpg + "/param/HeaderDigest", "MD5", -EINVAL, "CRC32C,None\n"},
        {kTpg + "/param/InitialR2T", "No", 0, "No\n"},
        {kTpg + "/param/InitialR2T", "Yes,No", -EINVAL, "No\n"},
        {acl + "/auth/userid", "user1", 0, "user1\n"},
        {acl + "/auth/password", std::string(256, 'p'), -EINVAL, "\n"},
        {acl + "/auth/password", std::string(255, 'p'), 0, std::string(255, 'p') + "\n"},
        {acl + "/auth/authenticate_target", "1", -EACCES, "0\n"},
        {"/iscsi/discovery_auth/enforce_discovery_auth", "1", 0, "1\n"},
        {"/iscsi/discovery_auth/enforce_discovery_auth", "on", -EINVAL, "1\n"},
        {"/speedwrite", "0", 0, "0"}, // as written
        {"/speedwrite", "5", -EINVAL, "0"},
        {"/latency", "x", -EACCES, "none\n"},
        {"/version/x", "1", -ENOENT, ""},
        {kTpg + "/dynamic_sessions", "x", -EACCES, ""},
        {kTpg + "/attrib", "1", -EISDIR, ""},
        {kTgt + "/param/cmd_completion_affinity", "0", 0, "0\n"},
        {kTgt + "/param/cmd_completion_affinity", "-2", -EINVAL, "0\n"},
        {kTgt + "/param/cmd_completion_affinity", "-1", 0, "-1\n"},
        {kTgt + "/param/cmd_completion_affinity", "4096", -EINVAL, "-1\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tree_->Write(c.path, c.value), c.err) << c.path << " <- " << c.value;
        std::string shown;
        tree_->Read(c.path, shown);
        EXPECT_EQ(shown, c.shown) << c.path;
    }
}

TEST_F(TreeTest, MutualCredentialsMakeTheTargetAuthenticate) {
    const std::string auth = "/iscsi/discovery_auth";
    Set(auth + "/userid_mutual", "tuser");
    EXPECT_EQ(Show(auth + "/authenticate_target"), "0\n");
    Set(auth + "/password_mutual", "tsecret12345");
    EXPECT_EQ(Show(auth + "/authenticate_target"), "1\n");
    Set(auth + "/password_mutual", "NULL");
    EXPECT_EQ(Show(auth + "/authenticate_target"), "0\n");
}

TEST_F(TreeTest, BackstoresAreEnabledOnlyWhenConfigured) {
    MkDirs({"/core/pscsi_0", "/core/pscsi_0/st0", "/core/iblock_0", "/core/iblock_0/sda"});
    const std::string st = "/core/pscsi_0/st0", sd = "/core/iblock_0/sda";
    const struct {
        std::string path, value;
        int err;
    } steps[] = {
        {st + "/enable", "1", -EINVAL}, // no SCSI address yet
        {st + "/control", "scsi_channel_id=0,scsi_target_id=1", 0},
        {st + "/enable", "1", -EINVAL}, // still no LUN
        {st + "/control", "scsi_lun_id", -EINVAL},
        {st + "/control", "scsi_lun_id=x", -EINVAL},
        {st + "/control", "bogus_id=1", -EINVAL},
        {st + "/control", "scsi_lun_id=0,vexo_id=3", 0},
        {st + "/enable", "0", -EINVAL},
        {st + "/enable", "1", -EINVAL}, // no udev_path yet
        {st + "/udev_path", "/dev/st1", 0},
        {st + "/enable", "1", 0},
        {st + "/enable", "1", -EEXIST},
        {st + "/control", "scsi_lun_id=1", -EEXIST},
        {sd + "/enable", "1", -EINVAL},
        {sd + "/control", "udev_path=dev/sda", -EINVAL},
        {sd + "/control", "udev_path=/dev/sda", 0},
        {sd + "/enable", "1", 0},
    };
    for (const auto &s : steps)
        EXPECT_EQ(tree_->Write(s.path, s.value), s.err) << s.path << " <- " << s.value;
    EXPECT_EQ(Show(st + "/control"), "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0,vexo_id=3\n");
    EXPECT_EQ(Show(st + "/info").substr(0, 18), "Status: ACTIVATED ");
}

// Devices that name their SCSI host (scsi_host_id) each hold it: the HBA stays in per-device host mode (0), a host
// that is not there is EINVAL and a device that is not on it ENODEV, and the kernel wants udev_path first. A device
// without one beside them is refused (EEXIST), and hba_mode cannot change while devices are enabled.
TEST_F(TreeTest, APassThroughDeviceThatNamesItsHostHoldsItItself) {
    MkDirs({"/core/pscsi_0", "/core/pscsi_1", "/core/pscsi_2"});
    const std::string a = "/core/pscsi_0/a", b = "/core/pscsi_0/b", c = "/core/pscsi_0/c", d = "/core/pscsi_0/d",
                      g = "/core/pscsi_2/g";
    MkDirs({a, b, c, d, g});
    const HostModeStep steps[] = {
        {a + "/udev_path", "/dev/st0", 0, "0\n0\n"},
        {a + "/control", "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0", 0, "0\n0\n"},
        {a + "/enable", "1", 0, "0\n0\n"},
        {b + "/udev_path", "/dev/st1", 0, "0\n0\n"},
        {b + "/control", "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0", 0, "0\n0\n"},
        {b + "/enable", "1", -EEXIST, "0\n0\n"}, // the HBA cannot hold its host for b while a holds its own
        {"/core/pscsi_0/hba_mode", "1", -EINVAL, "0\n0\n"},
        {"/core/pscsi_0/hba_mode", "0", -EINVAL, "0\n0\n"},
        {c + "/control", "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0", 0, "0\n0\n"},
        {c + "/enable", "1", -EINVAL, "0\n0\n"}, // no udev_path
        {c + "/udev_path", "/dev/st1", 0, "0\n0\n"},
        {c + "/enable", "1", 0, "0\n0\n"},
        {d + "/udev_path", "/dev/st0", 0, "0\n0\n"},
        {d + "/control", "scsi_host_id=7,scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0", 0, "0\n0\n"},
        {d + "/enable", "1", -EINVAL, "0\n0\n"}, // no host 7
        {d + "/control", "scsi_host_id=1", 0, "0\n0\n"},
        {d + "/enable", "1", -ENODEV, "0\n0\n"}, // host 1 has no 0:0:0
        {d + "/control", "scsi_host_id=0", 0, "0\n0\n"},
        {d + "/enable", "1", 0, "0\n0\n"}, // a second backstore of the same device
        // On an HBA whose number is no host, a device on another host that it names.
        {g + "/udev_path", "/dev/st0", 0, "0\n0\n"},
        {g + "/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0", 0, "0\n0\n"},
        {g + "/enable", "1", -ENODEV, "0\n0\n"},
        {g + "/control", "scsi_host_id=0", 0, "0\n0\n"},
        {g + "/enable", "1", 0, "0\n0\n"},
    };
    HostModeSteps(steps);
    EXPECT_EQ(Show("/core/pscsi_2/hba_mode"), "0\n");
    EXPECT_EQ(tree_->HostReferences(0), 4); // a, c, d and g each hold host 0
    for (const auto &dev : {a, b, c, d})
        EXPECT_EQ(tree_->RmDir(dev), 0) << dev;
    EXPECT_EQ(Show("/core/pscsi_0/hba_mode"), "0\n");
    EXPECT_EQ(tree_->HostReferences(0), 1);
    EXPECT_EQ(tree_->HostReferences(1), 0);
}

// A pass-through device holds the SCSI device it found when it was enabled, whichever way it found it: once that
// device is removed, the backstore's device is gone, and stays gone when another is added at its address; only a
// backstore made anew holds the new one. Devices that were not enabled hold none.
TEST_F(TreeTest, APassThroughDeviceHoldsTheScsiDeviceItWasEnabledWith) {
    const std::string named = "/core/pscsi_0/st1", legacy = "/core/pscsi_1/sg2", idle = "/core/pscsi_0/st0";
    const auto makeNamed = [&] { // as the mapping daemon makes it: naming its host
        MkDirs({named});
        Set(named + "/udev_path", "/dev/st1");
        Set(named + "/control", "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0,vexo_id=1");
        Set(named + "/enable", "1");
    };
    MkDirs({"/core/pscsi_0", "/core/pscsi_1", legacy, idle});
    makeNamed();
    Set(legacy + "/udev_path", "/dev/sg2");
    Set(legacy + "/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=1,vexo_id=2");
    Set(legacy + "/enable", "1");
    ASSERT_EQ(Show("/core/pscsi_1/hba_mode"), "1\n");
    Set(idle + "/control", "scsi_host_id=0,scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0");
    const auto gone = [&] {
        std::string out;
        for (const auto &dev : {named, legacy, idle})
            out += tree_->ScsiDeviceGone(*tree_->Find(dev)) ? "gone " : "held ";
        return out;
    };
    const struct {
        std::string what, address;
        std::uint64_t device; // 0: removed
        std::string want;
    } steps[] = {
        {"as enabled", "0:0:1:0", 2, "held held held "},
        {"the drive removed", "0:0:1:0", 0, "gone held held "},
        {"the drive added again", "0:0:1:0", 12, "gone held held "},
        {"the drive that was not enabled removed", "0:0:0:0", 0, "gone held held "},
        {"the changer replaced at once", "1:0:0:1", 13, "gone gone held "},
    };
    for (const auto &step : steps) {
        scsi_[step.address] = step.device;
        EXPECT_EQ(gone(), step.want) << step.what;
    }
    // Made anew, the backstore holds the device at its address now.
    ASSERT_EQ(tree_->RmDir(named), 0);
    makeNamed();
    EXPECT_EQ(gone(), "held gone held ");
    scsi_["0:0:1:0"] = 0;
    EXPECT_EQ(gone(), "gone gone held ");
}

// A device enabled without a scsi_host_id puts its HBA in legacy host mode (1): the HBA holds the host of its own
// number for all its devices, which need no udev_path there and may name no host (the items before such a
// scsi_host_id are kept), and it stays so when they go, until hba_mode is set to 0. A device that is not on the
// host fails with ENODEV and leaves the mode as it was.
TEST_F(TreeTest, ADeviceWithoutItsHostPutsTheHbaInLegacyHostModeUntilHbaModeIsZero) {
    MkDirs({"/core/pscsi_0", "/core/pscsi_1"});
    const std::string e = "/core/pscsi_1/e", f = "/core/pscsi_1/f", h = "/core/pscsi_1/h", i = "/core/pscsi_1/i";
    MkDirs({e, f, h, i});
    const HostModeStep steps[] = {
        {e + "/udev_path", "/dev/sg2", 0, "0\n0\n"},
        {e + "/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=1,vexo_id=2", 0, "0\n0\n"},
        {e + "/enable", "1", 0, "0\n1\n"},
        {f + "/control", "scsi_host_id=1,scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=1", -EINVAL, "0\n1\n"},
        {f + "/control", "scsi_channel_id=0,scsi_host_id=1,scsi_target_id=0,scsi_lun_id=1", -EINVAL, "0\n1\n"},
        {f + "/control", "scsi_target_id=0,scsi_lun_id=1", 0, "0\n1\n"},
        {f + "/enable", "1", 0, "0\n1\n"}, // no udev_path: the HBA holds the host
        {"/core/pscsi_1/hba_mode", "0", -EINVAL, "0\n1\n"},
    };
    HostModeSteps(steps);
    EXPECT_EQ(Show(f + "/control"), "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=1\n");
    EXPECT_EQ(tree_->HostReferences(1), 1); // the HBA's, for e and f
    for (const auto &dev : {e, f})
        EXPECT_EQ(tree_->RmDir(dev), 0) << dev;
    EXPECT_EQ(tree_->HostReferences(1), -1) << "the kernel lets the HBA's host go once per device removed";
    const HostModeStep after[] = {
        {h + "/control", "scsi_channel_id=0,scsi_target_id=5,scsi_lun_id=0", 0, "0\n1\n"},
        {h + "/enable", "1", -ENODEV, "0\n1\n"}, // stays in legacy host mode without devices
        {"/core/pscsi_1/hba_mode", "0", 0, "0\n0\n"},
        {i + "/udev_path", "/dev/sg2", 0, "0\n0\n"},
        {i + "/control", "scsi_channel_id=0,scsi_target_id=5,scsi_lun_id=0", 0, "0\n0\n"},
        {i + "/enable", "1", -ENODEV, "0\n0\n"}, // the mode it would have taken is given back
        {i + "/control", "scsi_host_id=1,scsi_target_id=0,scsi_lun_id=1", 0, "0\n0\n"},
        {i + "/enable", "1", 0, "0\n0\n"},
    };
    HostModeSteps(after);
    EXPECT_EQ(tree_->HostReferences(1), -1) << "leaving the mode let go of one more, i holds one";
    EXPECT_EQ(tree_->RmDir(i), 0);
    EXPECT_EQ(tree_->HostReferences(1), -2);
}

// An HBA holds one reference on its host in legacy host mode. One that an earlier run left so without devices,
// after their removals let that reference go, leaves the mode without letting go of another by writing 1 (taking
// the host anew) and then 0; removing the HBA lets go of the one it holds.
TEST_F(TreeTest, LeavingLegacyHostModeByOneThenZeroKeepsTheHostsReferences) {
    MkDirs({"/core/pscsi_1", "/core/pscsi_1/old"});
    Set("/core/pscsi_1/old/udev_path", "/dev/sg2");
    Set("/core/pscsi_1/old/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=1");
    Set("/core/pscsi_1/old/enable", "1");
    ASSERT_EQ(tree_->RmDir("/core/pscsi_1/old"), 0);
    EXPECT_EQ(Show("/core/pscsi_1/hba_mode"), "1\n");
    EXPECT_EQ(tree_->HostReferences(1), 0);
    Set("/core/pscsi_1/hba_mode", "1");
    EXPECT_EQ(tree_->HostReferences(1), 1);
    Set("/core/pscsi_1/hba_mode", "0");
    EXPECT_EQ(tree_->HostReferences(1), 0);
    Set("/core/pscsi_1/hba_mode", "1");
    ASSERT_EQ(tree_->RmDir("/core/pscsi_1"), 0);
    EXPECT_EQ(tree_->HostReferences(1), 0);
}

// hba_mode, as the kernel's store takes it: a number as kstrtoul reads it (EINVAL, or ERANGE past 64 bits), not 0
// taking the host of the HBA's number (EINVAL without one), shown as 1 or 0; only pass-through HBAs have a mode.
TEST_F(TreeTest, HbaModeTakesANumberAndShowsTheMode) {
    MkDirs({"/core/pscsi_1", "/core/pscsi_2", "/core/iblock_0"});
    const struct {
        std::string path, value;
        int err;
        std::string shown;
    } cases[] = {
        {"/core/pscsi_1/hba_mode", "1\n", 0, "1\n"},
        {"/core/pscsi_1/hba_mode", "0", 0, "0\n"},
        {"/core/pscsi_1/hba_mode", "0", 0, "0\n"},
        {"/core/pscsi_1/hba_mode", "2", 0, "1\n"},
        {"/core/pscsi_1/hba_mode", "abc", -EINVAL, "1\n"},
        {"/core/pscsi_1/hba_mode", "-1", -EINVAL, "1\n"},
        {"/core/pscsi_1/hba_mode", " 0", -EINVAL, "1\n"},
        {"/core/pscsi_1/hba_mode", "0 ", -EINVAL, "1\n"},
        {"/core/pscsi_1/hba_mode", "18446744073709551616", -ERANGE, "1\n"},
        {"/core/pscsi_1/hba_mode", "18446744073709551615", 0, "1\n"},
        {"/core/pscsi_1/hba_mode", "0x0", 0, "0\n"},
        {"/core/pscsi_1/hba_mode", "0x1", 0, "1\n"},
        {"/core/pscsi_1/hba_mode", "+0", 0, "0\n"},
        {"/core/pscsi_2/hba_mode", "1", -EINVAL, "0\n"}, // no host 2
        {"/core/pscsi_2/hba_mode", "0", 0, "0\n"},
        {"/core/iblock_0/hba_mode", "1", -EINVAL, "0\n"},
        {"/core/iblock_0/hba_mode", "0", -EINVAL, "0\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tree_->Write(c.path, c.value), c.err) << c.path << " <- " << c.value;
        EXPECT_EQ(Show(c.path), c.shown) << c.path << " <- " << c.value;
    }
}

TEST_F(TreeTest, LunLinksExportOneEnabledBackstore) {
    const std::string dev = "/core/pscsi_0/st0", lun = kTpg + "/lun/lun_0";
    MkDirs({"/core/pscsi_0", dev, kTgt, kTpg, lun, kTpg + "/lun/lun_1", "/core/pscsi_0/st1"});
    const std::string abs = std::string(kMount) + dev;
    EXPECT_EQ(tree_->Symlink(abs, lun + "/st0"), -ENODEV); // not enabled yet
    Set(dev + "/udev_path", "/dev/st1");
    Set(dev + "/control", "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0");
    Set(dev + "/enable", "1");
    Set(dev + "/pr/res_aptpl_metadata", "initiator_node=" + kHost + ",target_node=x,sa_res_key=1");

    const struct {
        std::string target, link;
        int err;
    } cases[] = {
        {abs, lun + "/st0", 0},
        {abs, lun + "/st0", -EEXIST},
        {abs, lun + "/other", -EEXIST},                       // one device per LUN
        {"/dev/st0", kTpg + "/lun/lun_1/st0", -EPERM},         // outside configfs
        {std::string(kMount) + "/core/pscsi_0", kTpg + "/lun/lun_1/h", -EINVAL}, // not a device
        {std::string(kMount) + "/core/pscsi_0/st9", kTpg + "/lun/lun_1/st9", -ENOENT},
        {abs, kTpg + "/np/st0", -EPERM},                       // links live only in LUNs
        {"../../../../../core/pscsi_0/st0", kTpg + "/lun/lun_1/st0", 0}, // relative target
    };
    for (const auto &c : cases)
        EXPECT_EQ(tree_->Symlink(c.target, c.link), c.err) << c.link << " -> " << c.target;

    std::string target;
    ASSERT_EQ(tree_->ReadLink(lun + "/st0", target), 0);
    EXPECT_EQ(target, "../../../../../../target/core/pscsi_0/st0"); // up to configfs' root, as the kernel shows it
    EXPECT_EQ(tree_->Find(lun + "/st0")->linkTarget, tree_->Find(dev));
    // Exported: its reservation settings are fixed.
    EXPECT_EQ(tree_->Write(dev + "/attrib/pgr_support", "0"), -EINVAL);
    EXPECT_EQ(tree_->Write(dev + "/pr/res_aptpl_metadata", "initiator_node=a,target_node=b,sa_res_key=1"),
              -EINVAL);
    EXPECT_EQ(tree_->Unlink(lun + "/st0"), 0);
    EXPECT_EQ(tree_->RmDir(dev), -EBUSY); // lun_1 still exports it
    EXPECT_EQ(tree_->Unlink(kTpg + "/lun/lun_1/st0"), 0);
    EXPECT_EQ(tree_->Write(dev + "/attrib/pgr_support", "0"), 0);
    EXPECT_EQ(tree_->Unlink(dev + "/enable"), -EPERM);
    EXPECT_EQ(tree_->RmDir(dev), 0);
}

// An ACL's mapped LUNs, as the kernel takes them: acls/<iqn>/lun_<n> (any number its parser reads), holding
// write_protect and the statistics groups and one link to a LUN of the same portal group that exports a device.
// The portal group's LUN cannot go while a mapping links to it, nor the ACL while it holds mapped LUNs.
TEST_F(TreeTest, AnAclMapsLunsOfItsOwnPortalGroupOnly) {
    const std::string dev = "/core/pscsi_0/st0", lun = kTpg + "/lun/lun_0", acl = kTpg + "/acls/" + kHost;
    const std::string otherTpg = "/iscsi/iqn.2016-10.com.example:other/tpgt_1";
    Backstore(dev);
    MkDirs({kTgt, kTpg, lun, kTpg + "/lun/lun_1", acl, "/iscsi/iqn.2016-10.com.example:other", otherTpg,
            otherTpg + "/lun/lun_0"});
    const std::string abs = std::string(kMount);
    ASSERT_EQ(tree_->Symlink(abs + dev, lun + "/st0"), 0);
    ASSERT_EQ(tree_->Symlink(abs + dev, otherTpg + "/lun/lun_0/st0"), 0);

    const struct {
        std::string path;
        int err;
    } dirs[] = {
        {acl + "/lun_0", 0},          {acl + "/lun_0x5", 0}, {acl + "/lun_010", 0}, {acl + "/lun_4294967296", 0},
        {acl + "/lun_", -EINVAL},     {acl + "/lun_x", -EINVAL}, {acl + "/lun_1a", -EINVAL},
        {acl + "/map_0", -EINVAL},    {acl + "/lun_0", -EEXIST}, {acl + "/lun_0/x", -EPERM},
    };
    for (const auto &d : dirs)
        EXPECT_EQ(tree_->MkDir(d.path), d.err) << d.path;
    EXPECT_EQ(Show(acl + "/lun_0/write_protect"), "0\n");
    EXPECT_TRUE(tree_->Find(acl + "/lun_0/statistics/scsi_auth_intr"));
    EXPECT_TRUE(tree_->Find(acl + "/lun_0/statistics/scsi_att_intr_port"));

    const struct {
        std::string target, link;
        int err;
    } links[] = {
        {abs + dev, acl + "/lun_0/st0", -EFAULT},                   // a device is no LUN
        {abs + kTpg + "/lun", acl + "/lun_0/l", -EFAULT},           // nor is the LUN list
        {abs + otherTpg + "/lun/lun_0", acl + "/lun_0/l", -EINVAL}, // another portal group's
        {abs + kTpg + "/lun/lun_1", acl + "/lun_0/l", -EINVAL},     // a LUN without a device
        {abs + kTpg + "/lun/lun_9", acl + "/lun_0/l", -ENOENT},
        {abs + lun, acl + "/lun_0/any-name", 0},
        {abs + lun, acl + "/lun_0/again", -EINVAL}, // one LUN per mapping
        {abs + lun, acl + "/lun_0x5/l", 0},         // the same LUN under another number
    };
    for (const auto &l : links)
        EXPECT_EQ(tree_->Symlink(l.target, l.link), l.err) << l.link << " -> " << l.target;
    std::string target;
    ASSERT_EQ(tree_->ReadLink(acl + "/lun_0/any-name", target), 0);
    EXPECT_EQ(target, "../../../../../../../target" + kTpg + "/lun/lun_0");

    const struct {
        std::string path;
        int err;
    } removals[] = {
        {acl + "/lun_0", -ENOTEMPTY}, {acl, -ENOTEMPTY}, {acl + "/lun_0/statistics", -EPERM},
        {lun + "/st0", -ENOTDIR},     {lun, -EBUSY}, // linked to comes before not empty
    };
    for (const auto &r : removals)
        EXPECT_EQ(tree_->RmDir(r.path), r.err) << r.path;
    ASSERT_EQ(tree_->Unlink(lun + "/st0"), 0); // the device link may go; the mappings keep the LUN
    EXPECT_EQ(tree_->RmDir(lun), -EBUSY);
    for (const auto &link : {acl + "/lun_0/any-name", acl + "/lun_0x5/l"})
        ASSERT_EQ(tree_->Unlink(link), 0) << link;
    for (const auto &dir : {lun, acl + "/lun_0", acl + "/lun_0x5", acl + "/lun_010", acl + "/lun_4294967296", acl})
        EXPECT_EQ(tree_->RmDir(dir), 0) << dir;
}

TEST_F(TreeTest, AptplMetadataNeedsARegistration) {
    const std::string dev = "/core/pscsi_0/st0";
    MkDirs({"/core/pscsi_0", dev});
    const std::string good = "0,initiator_fabric=iSCSI,initiator_node=" + kHost +
                             ",sa_res_key=123,target_node=iqn.x,tpgt=1,0,";
    EXPECT_EQ(tree_->Write(dev + "/pr/res_aptpl_metadata", good), -ENODEV); // not enabled
    Set(dev + "/udev_path", "/dev/st1");
    Set(dev + "/control", "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0");
    Set(dev + "/enable", "1");
    EXPECT_EQ(tree_->Write(dev + "/pr/res_aptpl_metadata", "initiator_node=" + kHost), -EINVAL);
    EXPECT_EQ(tree_->Write(dev + "/pr/res_aptpl_metadata", good), 0);
    EXPECT_EQ(Show(dev + "/pr/res_aptpl_metadata"), good + "\n");
}

TEST_F(TreeTest, SessionsShowTheLoginsTheKernelLetsIn) {
    MkDirs({kTgt, kTpg});
    const std::string tgtName = kTgt.substr(7);
    const std::string other = "iqn.1993-08.org.debian:01:host2";
    Logins("# a comment\n\n" + tgtName + " " + kHost + " user=u1 password=secret123456\n" + tgtName + " " +
           kHost + "\n" + tgtName + " " + other + " user=u1 password=wrong\n" +
           "iqn.2016-10.com.example:other " + kHost + "\n");
    const std::string sessions = kTpg + "/dynamic_sessions";
    EXPECT_EQ(Show(sessions), ""); // portal group not enabled
    Set(kTpg + "/enable", "1");
    EXPECT_EQ(Show(sessions), ""); // access lists are in force and empty
    Set(kTpg + "/attrib/generate_node_acls", "1");
    EXPECT_EQ(Show(sessions), ""); // CHAP (the default) with the portal group's credentials, which are not set
    Set(kTpg + "/attrib/authentication", "0");
    // Each initiator's line ends in a line end and the string end the kernel counts in.
    const std::string nul(1, '\0');
    EXPECT_EQ(Show(sessions), kHost + "\n" + nul + other + "\n" + nul);
    Logins("");
    EXPECT_EQ(Show(sessions), ""); // logged out
}

// A session under an ACL is the ACL's: its info reports it, and the portal group's session lists, which hold the
// dynamic entries' sessions only, leave it out, whatever generate_node_acls says. The kernel looks ACLs up by the
// initiator's name in lower case; info shows the name as the initiator sent it.
TEST_F(TreeTest, AnAclsSessionsShowInItsInfoAndNotInThePortalGroupsLists) {
    MkDirs({kTgt, kTpg});
    const std::string tgtName = kTgt.substr(7);
    const std::string other = "iqn.1993-08.org.debian:01:host2", sent = "IQN.1993-08.org.debian:01:Host1";
    const std::string info = kTpg + "/acls/" + kHost + "/info", otherInfo = kTpg + "/acls/" + other + "/info";
    Set(kTpg + "/enable", "1");
    Set(kTpg + "/attrib/authentication", "0");
    Set(kTpg + "/attrib/generate_node_acls", "1");
    MkDirs({kTpg + "/acls/" + kHost, kTpg + "/acls/" + other});
    const std::string none = "No active iSCSI Session for Initiator Endpoint: " + kHost + "\n";
    EXPECT_EQ(Show(info), none);
    Logins(tgtName + " " + sent + " address=10.0.0.254\n" + tgtName + " iqn.1993-08.org.debian:01:host3\n");
    const std::string nul(1, '\0');
    EXPECT_EQ(Show(kTpg + "/dynamic_sessions"), "iqn.1993-08.org.debian:01:host3\n" + nul);
    EXPECT_EQ(Show(kTpg + "/dynamic_params").substr(0, 32), "iqn.1993-08.org.debian:01:host3\n");
    EXPECT_EQ(Show(info), "InitiatorName: " + sent + "\nInitiatorAlias: \n"
                          "LIO Session ID: 1   ISID: 0x80 00 00 00 00 01  TSIH: 1  SessionType: Normal\n"
                          "Session State: TARG_SESS_STATE_LOGGED_IN\n"
                          "---------------------[iSCSI Session Values]-----------------------\n"
                          "  CmdSN/WR  :  CmdSN/WC  :  ExpCmdSN  :  MaxCmdSN  :     ITT    :     TTT\n"
                          " 0x00000040   0x00000040   0x00000000   0x0000003f   0x00000000   0x00000000\n"
                          "----------------------[iSCSI Connections]-------------------------\n"
                          "CID: 0  Connection State: TARG_CONN_STATE_LOGGED_IN\n"
                          "   Address 10.0.0.254 TCP  StatSN: 0x00000000\n");
    EXPECT_EQ(Show(otherInfo), "No active iSCSI Session for Initiator Endpoint: " + other + "\n");

    // Access control on, CHAP: the ACL's credentials.
    Set(kTpg + "/attrib/generate_node_acls", "0");
    Set(kTpg + "/attrib/authentication", "1");
    Set(kTpg + "/acls/" + other + "/auth/userid", "u2");
    Set(kTpg + "/acls/" + other + "/auth/password", "secret123456");
    Logins(tgtName + " " + kHost + "\n" + tgtName + " " + other + " user=u2 password=secret123456\n");
    EXPECT_EQ(Show(info), none);
    EXPECT_EQ(Show(otherInfo).substr(0, 47), "InitiatorName: " + other + "\n");
    EXPECT_EQ(Show(kTpg + "/dynamic_sessions"), "");
    ASSERT_EQ(tree_->RmDir(kTpg + "/acls/" + other), 0); // the kernel ends the ACL's sessions with it
    EXPECT_EQ(Show(kTpg + "/dynamic_sessions"), "");
}

TEST_F(TreeTest, SessionParamsFollowThePortalGroupUnlessTheLoginSaysOtherwise) {
    MkDirs({kTgt, kTpg});
    Set(kTpg + "/enable", "1");
    Set(kTpg + "/attrib/authentication", "0");
    Set(kTpg + "/attrib/generate_node_acls", "1");
    Set(kTpg + "/param/MaxBurstLength", "1048576");
    Set(kTpg + "/param/DefaultTime2Retain", "0");
    Set(kTpg + "/param/InitialR2T", "No");
    const std::string tgtName = kTgt.substr(7);
    Logins(tgtName + " " + kHost + " ErrorRecoveryLevel=2 FirstBurstLength=8192\n");
    EXPECT_EQ(Show(kTpg + "/dynamic_params"),
              kHost + "\n1\n0\n1\n1048576\n8192\n2\n0\n1\n1\n1\n2\n");
}

// The kernel's dynamic access entries: what a login while anyone may log in leaves behind.
class DynamicAclTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        MkDirs({kTgt, kTpg});
        Set(kTpg + "/enable", "1");
        Set(kTpg + "/attrib/authentication", "0");
        Set(kTpg + "/attrib/generate_node_acls", "1");
    }
    // Described logins of these initiators, then who the portal group reports as logged in.
    std::string LoggedIn(std::initializer_list<std::string> initiators) {
        std::string text;
        for (const auto &i : initiators)
            text += kTgt.substr(7) + " " + i + "\n";
        Logins(text);
        std::string out = Show(kTpg + "/dynamic_sessions");
        std::erase(out, '\0');
        return out;
    }
    const std::string kOther = "iqn.1993-08.org.debian:01:host2";
    const std::string kNever = "iqn.1993-08.org.debian:01:host3";
};

TEST_F(DynamicAclTest, ALoginWhileAnyoneMayIsCachedAndLetInAfterwardsWhateverTheSwitchSays) {
    EXPECT_EQ(Show(kTpg + "/attrib/cache_dynamic_acls"), "1\n"); // set with generate_node_acls
    Set(kTpg + "/attrib/cache_dynamic_acls", "0");
    EXPECT_EQ(Show(kTpg + "/attrib/cache_dynamic_acls"), "1\n"); // taken, and skipped while anyone may log in
    EXPECT_EQ(LoggedIn({kHost}), kHost + "\n");
    EXPECT_EQ(LoggedIn({}), ""); // logged out
    // Logged in when the switch goes, never looked at before: the kernel made its entry at the login.
    Logins(kTgt.substr(7) + " " + kOther + "\n");
    Set(kTpg + "/attrib/generate_node_acls", "0");
    EXPECT_EQ(Show(kTpg + "/attrib/cache_dynamic_acls"), "1\n");
    EXPECT_EQ(LoggedIn({kHost, kOther, kNever}), kHost + "\n" + kOther + "\n");
    Set(kTpg + "/attrib/authentication", "1"); // CHAP: the portal group's own credentials
    Set(kTpg + "/auth/userid", "demo");
    Set(kTpg + "/auth/password", "demo-secret1");
    Logins(kTgt.substr(7) + " " + kHost + " user=demo password=demo-secret1\n" + kTgt.substr(7) + " " + kOther +
           " user=demo password=wrong\n");
    EXPECT_EQ(Show(kTpg + "/dynamic_sessions"), kHost + "\n" + std::string(1, '\0'));
}

TEST_F(DynamicAclTest, AnEntryGoesWithAnAclOfItsNameAndWithThePortalGroup) {
    EXPECT_EQ(LoggedIn({kHost, kOther}), kHost + "\n" + kOther + "\n");
    EXPECT_EQ(LoggedIn({}), "");
    Set(kTpg + "/attrib/generate_node_acls", "0");
    MkDirs({kTpg + "/acls/" + kHost}); // the entry becomes this ACL, which holds its session from now on ...
    EXPECT_EQ(LoggedIn({kHost, kOther}), kOther + "\n");
    EXPECT_EQ(Show(kTpg + "/acls/" + kHost + "/info").substr(0, 47), "InitiatorName: " + kHost + "\n");
    ASSERT_EQ(tree_->RmDir(kTpg + "/acls/" + kHost), 0); // ... and goes with it
    EXPECT_EQ(LoggedIn({kHost, kOther}), kOther + "\n");
    Set(kTpg + "/enable", "0");
    ASSERT_EQ(tree_->RmDir(kTpg), 0);
    MkDirs({kTpg});
    Set(kTpg + "/enable", "1");
    Set(kTpg + "/attrib/authentication", "0");
    EXPECT_EQ(Show(kTpg + "/attrib/cache_dynamic_acls"), "0\n");
    EXPECT_EQ(LoggedIn({kHost, kOther}), "");
}

TEST_F(DynamicAclTest, WithoutTheCacheAnEntryEndsWithItsLastSessionOnly) {
    EXPECT_EQ(LoggedIn({kHost, kOther}), kHost + "\n" + kOther + "\n");
    EXPECT_EQ(LoggedIn({kHost}), kHost + "\n"); // kOther logged out while cached
    Set(kTpg + "/attrib/generate_node_acls", "0");
    Set(kTpg + "/attrib/cache_dynamic_acls", "0");
    EXPECT_EQ(Show(kTpg + "/attrib/cache_dynamic_acls"), "0\n");
    EXPECT_EQ(LoggedIn({kHost}), kHost + "\n"); // its session goes on
    EXPECT_EQ(LoggedIn({}), "");
    EXPECT_EQ(LoggedIn({kHost, kOther}), kOther + "\n"); // kHost's entry ended with its session, kOther's stays
    Set(kTpg + "/enable", "0"); // ends kOther's session, and with it its entry
    Set(kTpg + "/enable", "1");
    EXPECT_EQ(LoggedIn({kHost, kOther}), "");
}

TEST(ParseLogins, TakesWellFormedLinesOnly) {
    const auto logins = ParseLogins("t1 i1\n  t2\ti2  user=a password=b=c \n# t3 i3\nt4\nt5 i5 junk\n\r\nt6 i6 =x\n");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].target, "t1");
    EXPECT_EQ(logins[0].initiator, "i1");
    EXPECT_TRUE(logins[0].settings.empty());
    EXPECT_EQ(logins[1].target, "t2");
    EXPECT_EQ(logins[1].settings.at("user"), "a");
    EXPECT_EQ(logins[1].settings.at("password"), "b=c");
}

} // namespace
} // namespace kgsim::configfs
