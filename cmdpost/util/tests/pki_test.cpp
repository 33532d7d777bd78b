// The web server's certificate helpers with the real openssl on the unit's flash folder; systemctl is the unit's
// stand-in, whose calls are checked in order.
#include "util/pki.h"

#include "kernel/ossem.h"
#include "kernel/ostask.h"

#include "tests/capture.h"
#include "eventlog.h"
#include "simunit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kg::test::CallArgvs;
using kg::test::ReadFile;
using kg::test::WriteFile;
using Argvs = std::vector<std::vector<std::string>>;
using cmdpost::testing::ClearEvents;
using cmdpost::testing::CapturePrintf;
using cmdpost::testing::Captured;
using cmdpost::testing::Events;

int Sh(const std::string &cmd)
{
    return system(cmd.c_str());
}

// A key and a self-signed certificate in one PEM file; the certificate ends after `validity` (an openssl -days
// count), counted from `start` hours ago.
void MakePem(const std::string &path, int iDays, int iHoursAgo = 0)
{
    const std::string faked = iHoursAgo ? "faketime -f -" + std::to_string(iHoursAgo) + "h " : "";
    ASSERT_EQ(Sh(faked + "openssl req -x509 -newkey rsa:1024 -nodes -keyout /tmp/k.pem -out /tmp/c.pem -days " +
                 std::to_string(iDays) + " -subj /CN=kestrelgate >/dev/null 2>&1 && cat /tmp/k.pem /tmp/c.pem > " +
                 path),
        0);
}

unsigned Mode(const char *pcPath)
{
    struct stat st{};
    return stat(pcPath, &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

bool Exists(const char *pcPath)
{
    return access(pcPath, F_OK) == 0;
}

class Pki : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/var/www", 0755);
        mkdir("/run/sim/fail", 0755);
        WriteFile("/var/www/lighttpdtls.conf", "tls\n");
        WriteFile("/var/www/lighttpdnotls.conf", "notls\n");
        ClearEvents();
        kg::test::ClearCalls();
    }
};

TEST_F(Pki, KeyAndCertificateChecks)
{
    MakePem(PKI_ACTIVE_PEM, 100);
    EXPECT_EQ(PKIValidateKey(0), 1);
    EXPECT_EQ(PKIValidateCertificate(0), 1);
    // The candidate is missing: refused without an event.
    EXPECT_EQ(PKIValidateKey(1), 0);
    EXPECT_EQ(PKIValidateCertificate(1), 0);
    EXPECT_TRUE(Events().empty());
    WriteFile(PKI_ACTIVE_PEM, "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(PKIValidateKey(0), 0);
    EXPECT_EQ(PKIValidateCertificate(0), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"0xFFFF HTTPS private key is corrupt or cannot be loaded.",
                            "0xFFFF HTTPS certificate is corrupt or cannot be loaded."}));
    EXPECT_EQ(bPkiLockInUse, 0);
    EXPECT_EQ(iPkiLockTask, -2);
}

TEST_F(Pki, CertificateDates)
{
    const struct {
        const char *pcName;
        int iDays, iHoursAgo;
        int iResult;
        std::vector<std::string> events;
    } cases[] = {
        {"valid for 100 days", 100, 0, 1, {}},
        {"valid for 32 days", 32, 0, 1, {}},
        {"valid for 30 days", 30, 0, 1, {"0xFFFE HTTPS certificate expiring shortly."}},
        {"valid for 10 days", 10, 0, 1, {"0xFFFE HTTPS certificate expiring shortly."}},
        {"valid for 2 days", 2, 0, 1, {"0xFFFE HTTPS certificate expiring shortly."}},
        {"valid for 12 hours", 1, 12, 0, {"0xFFFE HTTPS certificate is expiring now."}},
        {"expired", 1, 48, 0, {"0xFFFE HTTPS certificate is expiring now."}},
    };
    for (const auto &c : cases) {
        MakePem(PKI_CANDIDATE_PEM, c.iDays, c.iHoursAgo);
        ClearEvents();
        EXPECT_EQ(PKIValidateCertificateDate(1, 1), c.iResult) << c.pcName;
        EXPECT_EQ(Events(), c.events) << c.pcName;
    }
    MakePem(PKI_ACTIVE_PEM, 10);
    ClearEvents();
    EXPECT_EQ(PKIDateChanged(), 1);
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFFFE HTTPS certificate expiring shortly."});
}

TEST_F(Pki, CertificateExpiringNowWakesKeyGeneration)
{
    OsSemInitialize();
    ossPkiKeyGenTaskSemId = OsSemCreate("PkiKGen", 0);
    ASSERT_GE(ossPkiKeyGenTaskSemId, 0);
    MakePem(PKI_ACTIVE_PEM, 1, 12);
    EXPECT_EQ(PKIValidateCertificateDate(0, 0), 0);
    EXPECT_EQ(OsSemTable[ossPkiKeyGenTaskSemId].semCount, 0);
    EXPECT_EQ(PKIDateChanged(), 0);
    EXPECT_EQ(OsSemTable[ossPkiKeyGenTaskSemId].semCount, 1);
    MakePem(PKI_ACTIVE_PEM, 10);
    EXPECT_EQ(PKIDateChanged(), 1);
    EXPECT_EQ(OsSemTable[ossPkiKeyGenTaskSemId].semCount, 1);
}

// The key-generation task sits on its semaphore; every signal wakes it once and it waits again, so no signal piles
// up in the count (-1: one waiter, nothing pending).
TEST(PkiKeyGenTaskTest, TakesEachSignalAndWaitsAgain)
{
    OsTaskInitializeTables();
    ossPkiKeyGenTaskSemId = OsSemCreate("PkiKGen", 0);
    ASSERT_GE(ossPkiKeyGenTaskSemId, 0);
    const OSTASKID id = OsTaskCreate("PkiKGen", 1, nullptr, 65536, PkiKeyGenTask, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(OsTaskReady(id, false), 0);
    const auto runUntilIdle = [] {
        for (int i = 0; i < 100 && OsReadyQMap != 0; ++i)
            OsTaskSchedule();
    };
    runUntilIdle();
    EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SEM_WAIT));
    EXPECT_EQ(OsTcbTable[id].tcbSem, ossPkiKeyGenTaskSemId);
    for (int i = 0; i < 3; ++i) {
        PKISignalKeyGenTask();
        EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_READY)) << i;
        runUntilIdle();
        EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SEM_WAIT)) << i;
        EXPECT_EQ(OsSemTable[ossPkiKeyGenTaskSemId].semCount, -1) << i;
    }
    EXPECT_EQ(OsTaskDelete(id), 0);
    ossPkiKeyGenTaskSemId = -1;
}

TEST_F(Pki, KeyPairChecksStopAtTheFirstFailure)
{
    WriteFile(PKI_ACTIVE_PEM, "nothing\n");
    EXPECT_EQ(PKIValidateKeyPair(0), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFFFF HTTPS private key is corrupt or cannot be loaded."});
    ClearEvents();
    MakePem(PKI_ACTIVE_PEM, 10);
    EXPECT_EQ(PKIValidateKeyPair(0), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFFFE HTTPS certificate expiring shortly."});
}

TEST_F(Pki, CertificateInformation)
{
    MakePem(PKI_ACTIVE_PEM, 10);
    Captured().clear();
    EXPECT_EQ(PKIShowCertInfo(CapturePrintf), 1);
    EXPECT_NE(Captured().find("Subject: CN = kestrelgate"), std::string::npos) << Captured();
    EXPECT_EQ(Captured().find("Signature Value"), std::string::npos);
    unlink(PKI_ACTIVE_PEM);
    EXPECT_EQ(PKIShowCertInfo(CapturePrintf), 0);
}

TEST_F(Pki, StartWithTls)
{
    MakePem(PKI_ACTIVE_PEM, 100);
    // No Diffie-Hellman parameters: nothing is started.
    unlink(PKI_DHPARAMS_PEM);
    EXPECT_EQ(PKIStartLighttpdTLS(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFFFE HTTPS - Diffie-Hellman parameter file is missing."});
    EXPECT_TRUE(CallArgvs("systemctl").empty());

    WriteFile(PKI_DHPARAMS_PEM, "dh\n");
    ClearEvents();
    const mode_t old = umask(0);
    EXPECT_EQ(PKIStartLighttpdTLS(), 1);
    umask(old);
    EXPECT_EQ(CallArgvs("systemctl"), (Argvs{{"systemctl", "start", "lighttpd"}}));
    EXPECT_EQ(ReadFile("/var/www/lighttpd.conf"), "tls\n");
    EXPECT_EQ(Sh("openssl rsa -in " PKI_KEY_PEM " -check -noout >/dev/null 2>&1"), 0);
    EXPECT_EQ(Sh("openssl x509 -in " PKI_CERT_PEM " -noout"), 0);
    for (const char *pcPem : {PKI_KEY_PEM, PKI_CERT_PEM, PKI_ACTIVE_PEM, PKI_DHPARAMS_PEM})
        EXPECT_EQ(Mode(pcPem), 0600u) << pcPem;
    // The active pair is sound; of the missing candidate only the date check records its event.
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFFFE HTTPS certificate is expiring now."});
}

TEST_F(Pki, PrivateKeyKeepsItsModeWhenTheServerDoesNotStart)
{
    MakePem(PKI_ACTIVE_PEM, 100);
    WriteFile(PKI_DHPARAMS_PEM, "dh\n");
    WriteFile("/run/sim/fail/systemctl.start", "1");
    const mode_t old = umask(0);
    EXPECT_EQ(PKIStartLighttpdTLS(), 0);
    umask(old);
    ASSERT_TRUE(Exists(PKI_KEY_PEM));
    EXPECT_EQ(Mode(PKI_KEY_PEM), 0600u);
}

TEST_F(Pki, StartWithoutTlsAndStop)
{
    EXPECT_EQ(PKIStartLighttpdNoTLS(), 1);
    EXPECT_EQ(ReadFile("/var/www/lighttpd.conf"), "notls\n");
    EXPECT_EQ(PKIStopLighttpd(), 1);
    EXPECT_EQ(CallArgvs("systemctl"), (Argvs{{"systemctl", "start", "lighttpd"}, {"systemctl", "stop", "lighttpd"}}));
    WriteFile("/run/sim/fail/systemctl.stop", "1");
    EXPECT_EQ(PKIStopLighttpd(), 0);
    unlink("/var/www/lighttpdnotls.conf");
    kg::test::ClearCalls();
    EXPECT_EQ(PKIStartLighttpdNoTLS(), 0);
    EXPECT_TRUE(CallArgvs("systemctl").empty());
}

TEST_F(Pki, DeleteKeyPair)
{
    MakePem(PKI_ACTIVE_PEM, 100);
    WriteFile(PKI_CANDIDATE_PEM, "candidate\n");
    EXPECT_EQ(PKIDelKeypair(), 1);
    EXPECT_EQ(CallArgvs("systemctl"), (Argvs{{"systemctl", "stop", "lighttpd"}}));
    EXPECT_FALSE(Exists(PKI_ACTIVE_PEM));
    EXPECT_FALSE(Exists(PKI_CANDIDATE_PEM));
    EXPECT_EQ(bPkiLockInUse, 0);
    // Nothing left to remove; the server is stopped all the same.
    EXPECT_EQ(PKIDelKeypair(), 0);
    EXPECT_EQ(CallArgvs("systemctl").size(), 2u);
}

TEST_F(Pki, LoadUploadedFile)
{
    WriteFile(PKI_CANDIDATE_PEM, "uploaded\n");
    EXPECT_EQ(PKILoadTempPEMFile(), 1);
    EXPECT_EQ(ReadFile(PKI_ACTIVE_PEM), "uploaded\n");
    EXPECT_FALSE(Exists(PKI_CANDIDATE_PEM));
    EXPECT_EQ(PKILoadTempPEMFile(), 0);
    EXPECT_EQ(ReadFile(PKI_ACTIVE_PEM), "uploaded\n");
    EXPECT_EQ(Events(), (std::vector<std::string>{"0xFFFE HTTPS now using newly uploaded certificate.",
                            "0xFFFE HTTPS failed to load certifvicate into active use."}));
}

TEST_F(Pki, OperationsOfOtherModels)
{
    EXPECT_EQ(PKIValidateAttributes(), 0);
    EXPECT_EQ(PKIValidateCertificateIP(), 0);
    EXPECT_EQ(PKIGenerateKeyPair(), 0);
    EXPECT_EQ(atCommitPemFile(), 0);
    EXPECT_EQ(PKIPrepForCertGen(), -1);
}

} // namespace
