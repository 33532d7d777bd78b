// The configuration reservation of the session registry. Nobody ever holds it on this unit, so no command is
// refused for it; the dispatcher asks through these calls all the same.
#ifndef CMDPOST_ENGINE_REGISTRY_H
#define CMDPOST_ENGINE_REGISTRY_H

#include "vexotypes.h"

/* 1 while a session holds the reservation, else 0. */
int CLIRegistrationGetReservedFlag();
/* The id of the session that holds (or last held) the reservation. */
DWORD CLIRegistrationGetCurrentUser();
/* 1 when the session dwCliId now holds the reservation, else 0. */
int CLIRegistrationReserve(DWORD dwCliId);
void CLIRegistrationUnReserve(DWORD dwCliId);

#endif
