/*
 * Checks and switches for the certificate of the unit's lighttpd web server: openssl, cp, mv, rm, ls, chmod and
 * systemctl run through the command runner on the PEM files of the flash file system /mnt/qspifs. Every operation
 * takes the PKI lock around its commands. Results are 1 (done, valid) or 0 unless said otherwise.
 */
#ifndef CMDPOST_UTIL_PKI_H
#define CMDPOST_UTIL_PKI_H

#include "util/runner.h"
#include "vexotypes.h"

#define PKI_DIR "/mnt/qspifs"
#define PKI_ACTIVE_PEM PKI_DIR "/httpspem.pem"
#define PKI_CANDIDATE_PEM PKI_DIR "/basetemp.pem"
#define PKI_DHPARAMS_PEM PKI_DIR "/dhparams.pem"
#define PKI_KEY_PEM PKI_DIR "/key.pem"
#define PKI_CERT_PEM PKI_DIR "/cert.pem"

#ifdef __cplusplus
extern "C" {
#endif

/* The PKI lock: in use, its owner task (-1 taken outside the task layer, -2 free) and its depth. */
extern BOOL32 bPkiLockInUse;
extern int iPkiLockTask;
extern int iPkiLockCount;
/* The semaphore the key-generation task waits on (-1 until the task layer creates it). */
extern int ossPkiKeyGenTaskSemId;

/* Each check runs on the active file, or with bCandidate on the uploaded candidate basetemp.pem. */
int PKIValidateKey(BOOL32 bCandidate);
int PKIValidateCertificate(BOOL32 bCandidate);
/* 1 while the certificate is valid for another 31 days, or for another day (event "expiring shortly"); 0 when it
 * expires within a day (event "expiring now", and the key-generation task is signalled when bSignal is set). */
int PKIValidateCertificateDate(BOOL32 bSignal, BOOL32 bCandidate);
int PKIDateChanged(void);
/* Runs the checks only for their events; always 0. */
int PKIValidateKeyPair(BOOL32 bCandidate);
/* The certificate's text, passed chunk by chunk to the output function. */
int PKIShowCertInfo(RUNNER_OUTPUT_FN pfOutput);
int PKIStartLighttpdNoTLS(void);
int PKIStartLighttpdTLS(void);
int PKIStopLighttpd(void);
/* Stops the web server and removes the active key pair (and the candidate): 1 when the active file was removed. */
int PKIDelKeypair(void);
/* Makes the uploaded candidate the active file. */
int PKILoadTempPEMFile(void);
/* Operations of other models that do nothing here. */
int PKIValidateAttributes(void);
int PKIValidateCertificateIP(void);
int PKIGenerateKeyPair(void);
int atCommitPemFile(void);
int PKIPrepForCertGen(void); /* -1 */
void PKIInit(void);
void PKISignalKeyGenTask(void);
/* The key-generation task's body (a task of the task layer): waits on ossPkiKeyGenTaskSemId for ever, taking each
 * signal. */
void PkiKeyGenTask(DWORD dwInitArg);

#ifdef __cplusplus
}
#endif
#endif
