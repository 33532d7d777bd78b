// The engine's configuration-reservation calls. They keep no state: nobody holds the reservation, taking it always
// succeeds and releasing it does nothing. The session registry (util/cliregistration.h) is a separate piece that
// these calls do not use.
#ifndef CMDPOST_ENGINE_REGISTRY_H
#define CMDPOST_ENGINE_REGISTRY_H

#include "vexotypes.h"

/* The holder id that stands for nobody. */
#define CLI_RESERVE_NOBODY 0xC01Au

/* Always 0: nobody holds the reservation. */
int CLIRegistrationGetReservedFlag();
/* Always 0xC01A (nobody). */
DWORD CLIRegistrationGetCurrentUser();
/* Does nothing; answers 1 (success). */
int CLIRegistrationReserve(DWORD dwCliId);
/* Do nothing. */
void CLIRegistrationUnReserve(DWORD dwCliId);
void CLIRegistrationPreemptReservation(DWORD dwCliId);

#endif
