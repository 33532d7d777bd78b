// The engine's reservation calls, answered by the process's session registry.
#include "engine/registry.h"
#include "util/cliregistration.h"

CliRegistration &CLIRegistrationGetRegistry()
{
    static CliRegistration registry;
    return registry;
}

int CLIRegistrationRegister(DWORD dwCliId, PCLIDATA pThis)
{
    return CLIRegistrationGetRegistry().Register(dwCliId, pThis, nullptr);
}

int CLIRegistrationUnRegister(DWORD dwCliId)
{
    return CLIRegistrationGetRegistry().UnRegister(dwCliId);
}

int CLIRegistrationGetReservedFlag()
{
    return CLIRegistrationGetRegistry().IsReserved();
}

DWORD CLIRegistrationGetCurrentUser()
{
    return CLIRegistrationGetRegistry().GetReserveId();
}

int CLIRegistrationReserve(DWORD dwCliId)
{
    return CLIRegistrationGetRegistry().Reserve(dwCliId);
}

void CLIRegistrationUnReserve(DWORD dwCliId)
{
    CLIRegistrationGetRegistry().UnReserve(dwCliId);
}

void CLIRegistrationPreemptReservation(DWORD dwCliId)
{
    CLIRegistrationGetRegistry().PreemptReservation(dwCliId);
}
