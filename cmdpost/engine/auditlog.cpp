/*
 * Supplies the command audit log's place, built once on first use and shared by every later call.
 */
#include "engine/auditlog.h"

namespace cmdpost {

const kg::LogPlace &UnitAuditLog()
{
    static const kg::LogPlace place = kg::UnitLogPlace("/var/log/sysrec/clicmd.log");
    return place;
}

} // namespace cmdpost
