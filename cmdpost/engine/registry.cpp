// The engine's reservation calls. A process runs one session, and nobody ever holds the configuration reservation:
// the calls keep no state, so no command is refused for a reservation and no prompt carries the reservation mark.
#include "engine/registry.h"

int CLIRegistrationGetReservedFlag()
{
    return 0;
}

DWORD CLIRegistrationGetCurrentUser()
{
    return CLI_RESERVE_NOBODY;
}

int CLIRegistrationReserve(DWORD)
{
    return 1;
}

void CLIRegistrationUnReserve(DWORD) {}

void CLIRegistrationPreemptReservation(DWORD) {}
