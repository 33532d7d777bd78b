// The certificate commands inside a unit: openssl for real on certificate files made in the unit, the stand-in
// systemctl's calls (its vexonetmon.service restart makes the missing certificates as the unit's monitor does), and
// the certificate lock held by another process. Long waits run under faketime's faster clock.
#include "cmdpostrun.h"
#include "golden.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using cmdpost::testing::RunDirect;
using kg::test::ReadFile;
using kg::test::WriteFile;
using Argvs = std::vector<std::vector<std::string>>;

constexpr const char *kCertDir = "/home/admin/apps/webgui/restgate/";
constexpr const char *kLock = "/home/admin/apps/cert_gen.lck";
const std::vector<std::string> kFast = cmdpost::testing::FasterClock(100);
constexpr const char *kWait = "Generating certificates. This operation will take several minutes.\r\n"
                              "Please wait................\r\n";

std::string LockRefusals()
{
    std::string out;
    for (int i = 1; i <= 10; ++i)
        out += "Cannot acquire certificate lock file attempt " + std::to_string(i) +
               " of 10: Resource temporarily unavailable.\r\n";
    return out + "Could not acquire certificate lock file, giving up.\r\nFailed to lock certificate file\r\n";
}

class Certificates : public cmdpost::testing::InProgramsFolder {
protected:
    void SetUp() override
    {
        InProgramsFolder::SetUp();
        kg::test::ClearCalls();
    }
    void TearDown() override { ReleaseLock(); }

    // Another process holds the certificate lock until ReleaseLock.
    void HoldLock()
    {
        m_holder = fork();
        ASSERT_GE(m_holder, 0);
        if (m_holder == 0) {
            execlp("flock", "flock", "-o", kLock, "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        while (kg::ProgRun({"flock", "-n", kLock, "true"}).Ok())
            usleep(10000);
    }
    void ReleaseLock()
    {
        if (m_holder > 0) {
            kill(m_holder, SIGKILL);
            waitpid(m_holder, nullptr, 0);
            m_holder = -1;
        }
    }

    pid_t m_holder = -1;
};

// A certificate made with openssl in the unit (fixed key, serial and dates, so its text is fixed), a file openssl
// cannot read, and an address without a file.
TEST_F(Certificates, CertInfoShowsEachInterfaceAddress)
{
    const std::string key = std::string(CMDPOST_TEST_DATA_DIR) + "/certinfo.key";
    ASSERT_TRUE(kg::ProgRun({"env", "TZ=UTC", "FAKETIME_FMT=%s", "faketime", "-f", "1767225600", "openssl", "req",
                             "-x509", "-key", key, "-set_serial", "0x5eed", "-days", "3650", "-subj", "/CN=192.168.0.1",
                             "-addext", "subjectAltName=IP:192.168.0.1", "-out", "/tmp/cert.pem"})
                    .Ok());
    ASSERT_TRUE(kg::ProgRun({"openssl", "pkcs12", "-export", "-inkey", key, "-in", "/tmp/cert.pem", "-out",
                             std::string(kCertDir) + "192.168.0.1.p12", "-passout", "pass:!RK5m2wd"})
                    .Ok());
    WriteFile(std::string(kCertDir) + "10.0.0.1.p12", "not a certificate");
    const auto run = RunDirect({"CertInfo"});
    EXPECT_EQ(run.status, 0);
    KG_EXPECT_GOLDEN(run.out, "certinfo.txt");
    EXPECT_NE(access("/home/admin/apps/cli_temp.crt", F_OK), 0) << "the temporary certificate is left behind";
}

// The lock is a flock: a process holding it makes every certificate command give up after ten attempts; once that
// process ends, however it ends, the next command runs at once. A lock file by itself holds nobody up.
TEST_F(Certificates, LockHeldByAnotherProcess)
{
    HoldLock();
    for (const char *command : {"CertInfo", "CertGen"}) {
        const auto refused = RunDirect({command}, kFast);
        EXPECT_EQ(refused.status, 255) << command;
        EXPECT_EQ(refused.out, LockRefusals()) << command;
    }
    EXPECT_TRUE(kg::test::ReadCalls("systemctl").empty());
    ReleaseLock();
    ASSERT_EQ(access(kLock, F_OK), 0);
    const auto after = RunDirect({"CertInfo"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out.find("Cannot acquire"), std::string::npos) << after.out;
}

// CertGen throws the certificates away, has the monitor make new ones and restarts the web server, with sixteen
// dots five seconds apart in between.
TEST_F(Certificates, CertGenRemakesTheCertificates)
{
    WriteFile(std::string(kCertDir) + "192.168.0.1.p12", "old");
    WriteFile(std::string(kCertDir) + "10.9.9.9.p12", "old, of an address gone");
    WriteFile(std::string(kCertDir) + "token.key", "kept");
    const auto run = RunDirect({"CertGen"}, kFast);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kWait);
    EXPECT_EQ(kg::test::CallArgvs("systemctl"),
              (Argvs{{"systemctl", "restart", "vexonetmon.service"}, {"systemctl", "restart", "vexo_gui.service"}}));
    EXPECT_NE(access((std::string(kCertDir) + "10.9.9.9.p12").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(std::string(kCertDir) + "token.key"), "kept");
    for (const char *address : {"10.0.0.1", "172.16.0.1", "192.168.0.1"}) {
        EXPECT_TRUE(kg::ProgRun({"openssl", "pkcs12", "-in", std::string(kCertDir) + address + ".p12", "-passin",
                                 "pass:!RK5m2wd", "-noout"})
                        .Ok())
            << address;
    }
}

// A service that does not restart fails the command, and the lock is free again for the next one.
TEST_F(Certificates, CertGenReportsAServiceThatDoesNotRestart)
{
    const struct {
        const char *failing; // fail marker of the stand-in systemctl
        std::string out;
        Argvs calls;
    } cases[] = {
        {"systemctl.restart.vexonetmon.service", "Failed to restart netmon. Please reboot.\r\n",
         {{"systemctl", "restart", "vexonetmon.service"}}},
        {"systemctl.restart.vexo_gui.service",
         std::string(kWait) + "Failed to restart web server. Please reboot.\r\n",
         {{"systemctl", "restart", "vexonetmon.service"}, {"systemctl", "restart", "vexo_gui.service"}}},
    };
    for (const auto &c : cases) {
        kg::test::ClearCalls();
        const std::string marker = std::string("/run/sim/fail/") + c.failing;
        WriteFile(marker, "1");
        const auto run = RunDirect({"CertGen"}, kFast);
        unlink(marker.c_str());
        EXPECT_EQ(run.status, 255) << c.failing;
        EXPECT_EQ(run.out, c.out) << c.failing;
        EXPECT_EQ(kg::test::CallArgvs("systemctl"), c.calls) << c.failing;
        const auto next = RunDirect({"CertInfo"});
        EXPECT_EQ(next.status, 0) << c.failing;
        EXPECT_EQ(next.out.find("Cannot acquire"), std::string::npos) << next.out;
    }
}

TEST_F(Certificates, SsdpServerSwitchesTheService)
{
    const struct {
        const char *command;
        int status;
        std::string out;
        Argvs calls;
    } cases[] = {
        {"set;SSDPServer;disabled", 0, "",
         {{"systemctl", "disable", "--now", "--quiet", "vexo_ssdp_server.service"}}},
        {"get;SSDPServer", 0, "disabled\r\n", {{"systemctl", "is-enabled", "vexo_ssdp_server.service"}}},
        {"set;SSDPServer;ENABLED", 0, "", {{"systemctl", "enable", "--now", "--quiet", "vexo_ssdp_server.service"}}},
        {"SSDPServer", 0, "enabled\r\n", {{"systemctl", "is-enabled", "vexo_ssdp_server.service"}}},
    };
    for (const auto &c : cases) {
        kg::test::ClearCalls();
        const auto run = RunDirect({c.command});
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.out, c.out) << c.command;
        EXPECT_EQ(kg::test::CallArgvs("systemctl"), c.calls) << c.command;
    }
    // systemctl's failure is the command's.
    WriteFile("/run/sim/fail/systemctl.disable", "1");
    auto run = RunDirect({"set;SSDPServer;disabled"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Failed to change SSDP server status. Please reboot.\r\n");
    WriteFile("/run/sim/fail/systemctl", "1");
    run = RunDirect({"get;SSDPServer"});
    EXPECT_EQ(run.out, "Failed to get SSDP server status.\r\n");
}

} // namespace
