// The web server's certificate helpers: checks of the PEM files and the switches of lighttpd between TLS and
// plain HTTP, all through the command runner.
#include "util/pki.h"
#include "util/debug.h"

#include "kernel/ossem.h"
#include "kernel/ostask.h"

#include "journalkit.h"
#include "vexoevents.h"

#include <string>

BOOL32 bPkiLockInUse = 0;
int iPkiLockTask = -2;
int iPkiLockCount = 0;
int ossPkiKeyGenTaskSemId = -1;

namespace {

constexpr DWORD kQuick = 2000;  // openssl checks, ls, mv, rm
constexpr DWORD kSlow = 30000;  // cp, systemctl, the TLS preparation
constexpr DWORD kMonth = 2678400;
constexpr DWORD kDay = 86400;

// The lock around one operation's commands. While the task layer runs it is re-entrant for its owner task, and
// other tasks wait for it a tick at a time; outside the task layer (always, in this program) taking it only marks
// it taken and giving it back marks it free.
class PkiLock {
public:
    PkiLock() { Take(); }
    ~PkiLock() { Give(); }
    PkiLock(const PkiLock &) = delete;
    PkiLock &operator=(const PkiLock &) = delete;
    void Give()
    {
        if (!m_bHeld)
            return;
        m_bHeld = false;
        if (OsIsRunning() && iPkiLockCount > 1) {
            --iPkiLockCount;
            return;
        }
        bPkiLockInUse = 0;
        iPkiLockTask = -2;
        iPkiLockCount = 0;
    }

private:
    void Take()
    {
        m_bHeld = true;
        if (!OsIsRunning()) {
            bPkiLockInUse = 1;
            iPkiLockTask = -1;
            iPkiLockCount = 1;
            return;
        }
        const OSTASKID me = OsTaskGetTID();
        while (bPkiLockInUse && iPkiLockTask != me)
            OsTimerWait(1);
        if (bPkiLockInUse) {
            ++iPkiLockCount;
            return;
        }
        bPkiLockInUse = 1;
        iPkiLockTask = me;
        iPkiLockCount = 1;
    }
    bool m_bHeld = false;
};

bool Run(const std::string &cmd, const char *pcSuccess, const char *pcFailure, DWORD dwLimit, BOOL32 bGroup,
    RUNNER_OUTPUT_FN pfOutput = nullptr)
{
    return LinuxCallCmdAndWait(cmd.c_str(), pcSuccess, pcFailure, pfOutput, dwLimit, bGroup) == 0;
}

const char *Pem(BOOL32 bCandidate)
{
    return bCandidate ? PKI_CANDIDATE_PEM : PKI_ACTIVE_PEM;
}

void Event(DWORD dwCode, const char *pcText)
{
    LogAsciiEvent(nullptr, EVT_SRC_GEN, dwCode, "%s", pcText);
}

bool StartServer()
{
    return Run("systemctl start lighttpd", nullptr, nullptr, kSlow, 0);
}

} // namespace

extern "C" {

int PKIValidateKey(BOOL32 bCandidate)
{
    PkiLock lock;
    if (Run(std::string("openssl rsa -in ") + Pem(bCandidate) + " -check -noout", "RSA key ok",
            "No such file or directory", kQuick, 1))
        return 1;
    if (!bCandidate)
        Event(EVT_FACTORY_INFO, "HTTPS private key is corrupt or cannot be loaded.");
    return 0;
}

int PKIValidateCertificate(BOOL32 bCandidate)
{
    PkiLock lock;
    if (Run(std::string("openssl x509 -in ") + Pem(bCandidate) + " -noout -text", nullptr,
            "unable to load certificate", kQuick, 1))
        return 1;
    if (!bCandidate)
        Event(EVT_FACTORY_INFO, "HTTPS certificate is corrupt or cannot be loaded.");
    return 0;
}

int PKIValidateCertificateDate(BOOL32 bSignal, BOOL32 bCandidate)
{
    PkiLock lock;
    auto checkEnd = [&](DWORD dwSeconds) {
        return "openssl x509 -checkend " + std::to_string(dwSeconds) + " -in " + Pem(bCandidate);
    };
    if (Run(checkEnd(kMonth), "Certificate will not expire", nullptr, kQuick, 1))
        return 1;
    if (Run(checkEnd(kDay), nullptr, "Certificate will expire", kQuick, 1)) {
        Event(EVT_FACTORY_WARN, "HTTPS certificate expiring shortly.");
        return 1;
    }
    Event(EVT_FACTORY_WARN, "HTTPS certificate is expiring now.");
    if (bSignal)
        PKISignalKeyGenTask();
    return 0;
}

int PKIDateChanged(void)
{
    return PKIValidateCertificateDate(1, 0);
}

int PKIValidateKeyPair(BOOL32 bCandidate)
{
    PkiLock lock;
    if (bCandidate) {
        PKIValidateKey(1);
        PKIValidateCertificate(1);
        PKIValidateCertificateDate(0, 1);
    } else if (PKIValidateKey(0) && PKIValidateCertificate(0)) {
        PKIValidateCertificateDate(0, 0);
    }
    return 0;
}

int PKIShowCertInfo(RUNNER_OUTPUT_FN pfOutput)
{
    PkiLock lock;
    return Run("openssl x509 -in " PKI_ACTIVE_PEM " -text -certopt no_sigdump,no_pubkey", nullptr,
               "unable to load certificate", kQuick, 1, pfOutput)
               ? 1
               : 0;
}

int PKIStartLighttpdNoTLS(void)
{
    PkiLock lock;
    if (!Run("cp /var/www/lighttpdnotls.conf /var/www/lighttpd.conf", nullptr, nullptr, kSlow, 0)) {
        cmdpostdebug0("Failed to set lighttpd config.\r\n");
        return 0;
    }
    if (!StartServer()) {
        cmdpostdebug0("Failed to start lighttpd no tls.\r\n");
        return 0;
    }
    return 1;
}

int PKIStartLighttpdTLS(void)
{
    PkiLock lock;
    if (!Run("ls " PKI_DHPARAMS_PEM, nullptr, "No such file or directory", kQuick, 1)) {
        Event(EVT_FACTORY_WARN, "HTTPS - Diffie-Hellman parameter file is missing.");
        return 0;
    }
    PKIValidateKeyPair(1);
    PKIValidateKeyPair(0);
    PKISignalKeyGenTask();
    OsTimerWait(15);
    // The private key is written readable by its owner only, whatever this process's umask, and the PEM files'
    // mode is set however far the sequence got.
    bool bOk = Run("umask 077 && openssl pkey -in " PKI_ACTIVE_PEM " -out " PKI_KEY_PEM, nullptr, nullptr, kSlow, 0);
    bOk = bOk && Run("openssl x509 -in " PKI_ACTIVE_PEM " -out " PKI_CERT_PEM, nullptr, nullptr, kSlow, 0);
    bOk = bOk && Run("cp /var/www/lighttpdtls.conf /var/www/lighttpd.conf", nullptr, nullptr, kSlow, 0);
    bOk = bOk && StartServer();
    const bool bMode = Run("chmod 600 " PKI_DIR "/*.pem", nullptr, nullptr, kSlow, 0);
    return bOk && bMode ? 1 : 0;
}

int PKIStopLighttpd(void)
{
    PkiLock lock;
    return Run("systemctl stop lighttpd", nullptr, "Failed", kSlow, 1) ? 1 : 0;
}

int PKIDelKeypair(void)
{
    PkiLock lock;
    Run("systemctl stop lighttpd", nullptr, "Failed", kSlow, 1);
    lock.Give();
    if (!Run("rm " PKI_ACTIVE_PEM, nullptr, nullptr, kQuick, 1))
        return 0;
    Run("rm " PKI_CANDIDATE_PEM, nullptr, nullptr, kQuick, 1);
    return 1;
}

int PKILoadTempPEMFile(void)
{
    PkiLock lock;
    if (Run("\\mv " PKI_CANDIDATE_PEM " " PKI_ACTIVE_PEM, nullptr, "No such file or directory", kQuick, 1)) {
        Run("rm " PKI_CANDIDATE_PEM, nullptr, nullptr, kQuick, 1);
        Event(EVT_FACTORY_WARN, "HTTPS now using newly uploaded certificate.");
        return 1;
    }
    cmdpostdebug0("Uploaded PEM file did not replace extant PEM file!\r\n");
    Event(EVT_FACTORY_WARN, "HTTPS failed to load certifvicate into active use.");
    return 0;
}

int PKIValidateAttributes(void) { return 0; }
int PKIValidateCertificateIP(void) { return 0; }
int PKIGenerateKeyPair(void) { return 0; }
int atCommitPemFile(void) { return 0; }
int PKIPrepForCertGen(void) { return -1; }
void PKIInit(void) {}

void PKISignalKeyGenTask(void)
{
    OsSemSignal(ossPkiKeyGenTaskSemId);
}

void PkiKeyGenTask(DWORD)
{
    // This model generates no key pair on its own: the task only takes each signal.
    for (;;)
        OsSemWait(ossPkiKeyGenTaskSemId, 0);
}

} // extern "C"
