// The command audit log's file, /var/log/sysrec/clicmd.log: bounded as every log of the unit (boundedlog.h), written
// by the dispatcher (CliLogCommand), shown by DumpCliLog and removed with its copies by ClearCliLog.
#ifndef CMDPOST_ENGINE_AUDITLOG_H
#define CMDPOST_ENGINE_AUDITLOG_H

#include "boundedlog.h"

namespace cmdpost {

// The unit's: "/var/log/sysrec/clicmd.log", 1 MiB, three copies in "/var/log/sysrec/archive", a second's wait.
const kg::LogPlace &UnitAuditLog();

} // namespace cmdpost

#endif
