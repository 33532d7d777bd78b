// The emulator as the programs meet it in a unit: mounted at the kernel target's configfs path and answering
// the same system calls (mkdir, open with O_TRUNC and write, symlink, rmdir) with the kernel's results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "uniquefd.h"

namespace {

const std::string kBase = "/sys/kernel/config/target";
const std::string kTgtName = "iqn.2016-10.com.example:kgatexn.sn-qg3310k000111.0";
const std::string kTpg = kBase + "/iscsi/" + kTgtName + "/tpgt_1";
const std::string kHost = "iqn.1993-08.org.debian:01:host1";

// 0 or the errno of the call, so a table can say what each step must give.
int Err(int rc) { return rc == 0 ? 0 : errno; }

// As the programs write attributes: open the existing file truncating, one write of the whole text.
int WriteAttr(const std::string &path, const std::string &text) {
    kg::UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd)
        return errno;
    const ssize_t n = write(fd.get(), text.data(), text.size());
    return n == static_cast<ssize_t>(text.size()) ? 0 : errno;
}

std::string ReadAttr(const std::string &path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void MkDirs(const std::vector<std::string> &paths) {
    for (const auto &p : paths)
        ASSERT_EQ(Err(mkdir(p.c_str(), 0755)), 0) << p;
}

void Backstore(const std::string &dev) {
    MkDirs({kBase + "/core/pscsi_0", dev});
    ASSERT_EQ(WriteAttr(dev + "/udev_path", "/dev/st0"), 0);
    ASSERT_EQ(WriteAttr(dev + "/control", "scsi_channel_id=0,scsi_target_id=1,scsi_lun_id=0,vexo_id=0"), 0);
    ASSERT_EQ(WriteAttr(dev + "/enable", "1"), 0);
}

TEST(ConfigfsInUnit, MountedWithTheWorldsUnitWideAttributes) {
    const std::string mounts = ReadAttr("/proc/self/mounts");
    EXPECT_NE(mounts.find("configfs " + kBase + " fuse.configfs "), std::string::npos) << mounts;
    EXPECT_EQ(ReadAttr(kBase + "/speedwrite"), "1\n");
    EXPECT_EQ(ReadAttr(kBase + "/readahead"), "1\n");
    EXPECT_EQ(ReadAttr(kBase + "/eomde"), "0\n");
    EXPECT_EQ(access((kBase + "/latency").c_str(), F_OK), -1); // only when the world gives it
    EXPECT_EQ(ReadAttr(kBase + "/iscsi/discovery_auth/enforce_discovery_auth"), "0\n");
}

TEST(ConfigfsInUnit, TargetsPortalsAndWritesAnswerAsTheKernel) {
    MkDirs({kBase + "/iscsi/" + kTgtName, kTpg});
    const struct {
        std::string path, text;
        int err;
    } writes[] = {
        {kTpg + "/param/MaxBurstLength", "1048576", 0},
        {kTpg + "/param/DataDigest", "None", 0},
        {kTpg + "/param/DefaultTime2Retain", "0", 0},
        {kTpg + "/param/DefaultTime2Retain", "-1", EINVAL},
        {kTpg + "/attrib/generate_node_acls", "1", 0},
        {kTpg + "/enable", "1\n", 0},
        {kTpg + "/enable", "2", EINVAL},
        {kTpg + "/dynamic_sessions", "x", EACCES},
        {kTpg + "/nosuch", "1", ENOENT},
        {kBase + "/speedwrite", "0", 0},
    };
    for (const auto &w : writes)
        EXPECT_EQ(WriteAttr(w.path, w.text), w.err) << w.path << " <- " << w.text;
    EXPECT_EQ(ReadAttr(kTpg + "/param/MaxBurstLength"), "1048576\n");
    EXPECT_EQ(ReadAttr(kTpg + "/enable"), "1\n");
    EXPECT_EQ(ReadAttr(kBase + "/speedwrite"), "0"); // as written
    EXPECT_EQ(Err(open((kTpg + "/newfile").c_str(), O_WRONLY | O_CREAT, 0644)), EACCES);

    // Portals: only on the unit's own addresses (DP1 is 10.0.0.1 and fd00::2 in the default world).
    const struct {
        std::string name;
        int err;
    } portals[] = {
        {"10.0.0.1:3260", 0}, {"[fd00::2]:3260", 0}, {"10.9.9.9:3260", EADDRNOTAVAIL}, {"10.0.0.1", EINVAL},
    };
    for (const auto &p : portals)
        EXPECT_EQ(Err(mkdir((kTpg + "/np/" + p.name).c_str(), 0755)), p.err) << p.name;

    EXPECT_EQ(Err(rmdir((kBase + "/iscsi/" + kTgtName).c_str())), ENOTEMPTY);
    EXPECT_EQ(Err(rmdir(kTpg.c_str())), ENOTEMPTY);
    EXPECT_EQ(Err(rmdir((kTpg + "/param").c_str())), EPERM);
    for (const auto &p : {kTpg + "/np/10.0.0.1:3260", kTpg + "/np/[fd00::2]:3260", kTpg,
                          kBase + "/iscsi/" + kTgtName})
        EXPECT_EQ(Err(rmdir(p.c_str())), 0) << p;
}

TEST(ConfigfsInUnit, LunLinksReachTheirBackstore) {
    const std::string dev = kBase + "/core/pscsi_0/st0", lun = kTpg + "/lun/lun_0";
    Backstore(dev);
    MkDirs({kBase + "/iscsi/" + kTgtName, kTpg, lun});
    ASSERT_EQ(Err(symlink(dev.c_str(), (lun + "/st0").c_str())), 0);

    char target[256] = {};
    ASSERT_GT(readlink((lun + "/st0").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../../../../../../target/core/pscsi_0/st0");
    struct stat st {};
    ASSERT_EQ(stat((lun + "/st0").c_str(), &st), 0); // followed through the mount
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ReadAttr(lun + "/st0/udev_path"), "/dev/st0\n");

    EXPECT_EQ(Err(symlink(dev.c_str(), (lun + "/again").c_str())), EEXIST);
    EXPECT_EQ(Err(rmdir(dev.c_str())), EBUSY);
    EXPECT_EQ(Err(rmdir(lun.c_str())), ENOTEMPTY);
    EXPECT_EQ(WriteAttr(dev + "/attrib/pgr_support", "0"), EINVAL);
    ASSERT_EQ(Err(unlink((lun + "/st0").c_str())), 0);
    for (const auto &p : {lun, dev, kBase + "/core/pscsi_0"})
        EXPECT_EQ(Err(rmdir(p.c_str())), 0) << p;
}

TEST(ConfigfsInUnit, SessionsFollowTheLoginsFixture) {
    MkDirs({kBase + "/iscsi/" + kTgtName, kTpg});
    ASSERT_EQ(WriteAttr(kTpg + "/attrib/authentication", "0"), 0);
    ASSERT_EQ(WriteAttr(kTpg + "/attrib/generate_node_acls", "1"), 0);
    ASSERT_EQ(WriteAttr(kTpg + "/enable", "1"), 0);
    const std::string sessions = kTpg + "/dynamic_sessions";
    EXPECT_EQ(ReadAttr(sessions), "");

    std::ofstream("/run/sim/logins") << kTgtName << " " << kHost << " MaxConnections=2\n";
    EXPECT_EQ(ReadAttr(sessions), kHost + std::string("\n\0", 2));
    // Read line by line, as the login-parameter report does.
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen((kTpg + "/dynamic_params").c_str(), "r"), std::fclose);
    ASSERT_TRUE(f);
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, f.get()))
        lines.emplace_back(line);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], kHost + "\n");
    EXPECT_EQ(lines[1], "2\n");

    std::ofstream("/run/sim/logins", std::ios::trunc); // the host logs out
    EXPECT_EQ(ReadAttr(sessions), "");
}

// An ACL's mapped LUN through the mounted tree: made with mkdir and an absolute link to the portal group's LUN, read
// back as configfs shows it, followed to the LUN; the ACL's session shows in its info, not in dynamic_sessions.
TEST(ConfigfsInUnit, AclsMapLunsAndHoldTheirSessions) {
    const std::string dev = kBase + "/core/pscsi_0/st0", lun = kTpg + "/lun/lun_0";
    const std::string acl = kTpg + "/acls/" + kHost, mapped = acl + "/lun_0";
    Backstore(dev);
    MkDirs({kBase + "/iscsi/" + kTgtName, kTpg, lun, acl, mapped});
    ASSERT_EQ(Err(symlink(dev.c_str(), (lun + "/st0").c_str())), 0);
    EXPECT_EQ(Err(symlink(dev.c_str(), (mapped + "/st0").c_str())), EFAULT);
    ASSERT_EQ(Err(symlink(lun.c_str(), (mapped + "/st0").c_str())), 0);
    char target[256] = {};
    ASSERT_GT(readlink((mapped + "/st0").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), "../../../../../../../target/iscsi/" + kTgtName + "/tpgt_1/lun/lun_0");
    EXPECT_EQ(ReadAttr(mapped + "/st0/alua_tg_pt_gp"), "default_tg_pt_gp\n"); // followed through the mount
    EXPECT_EQ(Err(rmdir(lun.c_str())), EBUSY);

    ASSERT_EQ(WriteAttr(kTpg + "/attrib/authentication", "0"), 0);
    ASSERT_EQ(WriteAttr(kTpg + "/enable", "1"), 0);
    std::ofstream("/run/sim/logins") << kTgtName << " " << kHost << "\n";
    EXPECT_EQ(ReadAttr(kTpg + "/dynamic_sessions"), "");
    EXPECT_EQ(ReadAttr(acl + "/info").substr(0, 15 + kHost.size() + 1), "InitiatorName: " + kHost + "\n");
    std::ofstream("/run/sim/logins", std::ios::trunc);
    EXPECT_EQ(ReadAttr(acl + "/info"), "No active iSCSI Session for Initiator Endpoint: " + kHost + "\n");

    ASSERT_EQ(WriteAttr(kTpg + "/enable", "0"), 0);
    for (const auto &l : {mapped + "/st0", lun + "/st0"})
        ASSERT_EQ(Err(unlink(l.c_str())), 0) << l;
    for (const auto &p : {mapped, acl, lun, kTpg, kBase + "/iscsi/" + kTgtName, dev, kBase + "/core/pscsi_0"})
        EXPECT_EQ(Err(rmdir(p.c_str())), 0) << p;
}

} // namespace
