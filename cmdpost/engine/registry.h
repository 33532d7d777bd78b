// The engine's view of the session registry (util/cliregistration.h): the process's sessions and the one
// configuration reservation. A process runs one session, so in practice its own session always holds or takes the
// reservation; the dispatcher asks all the same, through these calls.
#ifndef CMDPOST_ENGINE_REGISTRY_H
#define CMDPOST_ENGINE_REGISTRY_H

#include "engine/record.h"
#include "vexotypes.h"

class CliRegistration;

/* The process's registry of sessions. */
CliRegistration &CLIRegistrationGetRegistry();
/* Enters a session (its id and record) in the registry: 1 when the id was new, 0 when it replaced a registration. */
int CLIRegistrationRegister(DWORD dwCliId, PCLIDATA pThis);
/* Removes a session; a reservation it held is released. 0 when the id was not registered. */
int CLIRegistrationUnRegister(DWORD dwCliId);

/* 1 while a session holds the reservation, else 0. */
int CLIRegistrationGetReservedFlag();
/* The id of the session that holds the reservation, 0xC01A while nobody does. */
DWORD CLIRegistrationGetCurrentUser();
/* 1 when the session dwCliId now holds the reservation, else 0 (another holds it, or the id is not registered). */
int CLIRegistrationReserve(DWORD dwCliId);
/* Releases the reservation when dwCliId holds it. */
void CLIRegistrationUnReserve(DWORD dwCliId);
/* dwCliId takes the reservation from whoever holds it. */
void CLIRegistrationPreemptReservation(DWORD dwCliId);

#endif
