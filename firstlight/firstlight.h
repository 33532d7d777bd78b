// firstlight: the boot-time initialisation of the unit. Each step logs its failures and the run goes on.
#ifndef FIRSTLIGHT_H
#define FIRSTLIGHT_H

#include "shadowfile.h"
#include "vexotypes.h"

#include <optional>
#include <string>

#define FIRSTLIGHT_LOG "/var/log/sysrec/firstlight.log"

// Debug log, off until FirstlightLogOpen.
void FirstlightLogOpen(const char *pcPath);
void firstlightdebug(int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));

// Event log: the handle registered at start (NULL before and after, which the event log accepts).
void FirstlightSetEventLog(PVOID hLog);
void FirstlightEvent(DWORD dwSource, DWORD dwCode, const std::string &text);

// Whole files (kg::ReplaceFile writes a temporary file renamed over the target).
bool FileExists(const std::string &path);
using kg::ReadWholeFile;
using kg::ReplaceFile;

// The parameter database, through cfgvault: opened once, NULL when it cannot be opened.
class FirstlightParams {
public:
    FirstlightParams();
    ~FirstlightParams();
    FirstlightParams(const FirstlightParams &) = delete;
    FirstlightParams &operator=(const FirstlightParams &) = delete;
    bool Open() const { return m_pDb != nullptr; }
    // The value (a read keeps its line end), or nothing when it cannot be read.
    std::optional<std::string> Get(const char *pcKey) const;
    bool Set(const char *pcKey, const char *pcValue) const;

private:
    void *m_pDb;
};

void FirstlightCheckFilesExist(int iModel);
void FirstlightCheckInterfaces();
void FirstlightCheckAccounts();
void FirstlightSetSftpPassword();
void FirstlightCheckDefaultPassword(const FirstlightParams &params);
void SetRootAccessState(const FirstlightParams &params);
void FirstlightConfigureSysFs(const FirstlightParams &params);
void WriteInstallLogToLogMgr();
void FirstlightReconcileBootEnv();
void FirstlightSendBootNotification();

#endif
