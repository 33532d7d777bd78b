// The configuration reservation: no session ever holds it on this unit (stand-ins until the session registry).
#include "engine/registry.h"

int CLIRegistrationGetReservedFlag() { return 0; }
DWORD CLIRegistrationGetCurrentUser() { return 0xC01A; }
int CLIRegistrationReserve(DWORD) { return 1; }
void CLIRegistrationUnReserve(DWORD) {}
