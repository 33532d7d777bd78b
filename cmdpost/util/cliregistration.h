// The CLI session registry: the sessions of the process by id, each with its session record and a reset callback,
// and the one configuration reservation that a session at a time may hold. The class has a C interface of
// ZADCliRegistration functions taking the registry first.
#ifndef CMDPOST_UTIL_CLIREGISTRATION_H
#define CMDPOST_UTIL_CLIREGISTRATION_H

#include "vexotypes.h"

#include <cstddef>
#include <map>

struct clidata; /* the command engine's session record; the registry only keeps pointers to it */

/* Resets a session whose reservation another session takes or clears. */
typedef void (*CLIRESETFN)(struct clidata *pCliData);

/* The reserve id while nothing is reserved. */
#define CLI_REGISTRATION_NO_RESERVE 0xC01Au
/* The one id that can never be registered. */
#define CLI_REGISTRATION_BAD_ID 0xFFFFFFFFu

struct CliRegistrationStore {
    struct clidata *pCliData;
    CLIRESETFN pfReset;
};

class CliRegistration {
public:
    /* 1 when the id was new, 0 when its registration was replaced or the id is CLI_REGISTRATION_BAD_ID. */
    int Register(DWORD dwId, struct clidata *pCliData, CLIRESETFN pfReset);
    /* Removes the id; a reservation it held goes with it. 0 when it was not registered. */
    int UnRegister(DWORD dwId);
    int IsRegistered(DWORD dwId) const;
    struct clidata *GetCliData(DWORD dwId) const;
    /* 0 for an unregistered id; 1 when the id holds the reservation now (taken, or already its own). */
    int Reserve(DWORD dwId);
    /* Only the registered holder releases: 1 then, else 0. */
    int UnReserve(DWORD dwId);
    int IsReserved() const;
    DWORD GetReserveId() const;
    /* Resets the holder (when it has a reset callback) and clears the reservation; answers the free reserve id. */
    DWORD ClearReservation();
    /* The registered id takes the reservation, resetting another holder first (when it has a reset callback). */
    int PreemptReservation(DWORD dwId);
    /* The session record of the lowest id, or NULL. */
    struct clidata *Get1stCliSession() const;
    /* The record of the next id after the registration holding pCliData; NULL at the end or when not registered. */
    struct clidata *GetNextCliSession(const struct clidata *pCliData) const;
    /* Calls the reset callback of the registration holding pCliData, if there is one. */
    void ResetCliSession(struct clidata *pCliData) const;

private:
    using Map = std::map<DWORD, CliRegistrationStore>;
    Map::const_iterator Holding(const struct clidata *pCliData) const;
    void ResetHolder() const;

    Map m_sessions;
    bool m_bReserved = false;
    DWORD m_dwReserveId = CLI_REGISTRATION_NO_RESERVE;
};

/* A block of memory handed out under a serial number of the process-wide counter pointIdGen. */
extern DWORD pointIdGen;

class Allocation {
public:
    Allocation(void *pData = nullptr, size_t size = 0);
    /* Forgets the data pointer; the memory itself belongs to whoever handed it in. */
    void free();

    DWORD dwSerial;
    void *pData;
    size_t size;
};

extern "C" {
/* A new, empty registry (NULL when memory is short); ZADCliRegistrationDelete destroys one. */
CliRegistration *ZADCliRegistrationNew(void);
void ZADCliRegistrationDelete(CliRegistration *pReg);
int ZADCliRegistrationRegister(CliRegistration *pReg, DWORD dwId, struct clidata *pCliData, CLIRESETFN pfReset);
int ZADCliRegistrationUnRegister(CliRegistration *pReg, DWORD dwId);
int ZADCliRegistrationIsRegistered(CliRegistration *pReg, DWORD dwId);
struct clidata *ZADCliRegistrationGetCliData(CliRegistration *pReg, DWORD dwId);
int ZADCliRegistrationReserve(CliRegistration *pReg, DWORD dwId);
int ZADCliRegistrationUnReserve(CliRegistration *pReg, DWORD dwId);
int ZADCliRegistrationIsReserved(CliRegistration *pReg);
DWORD ZADCliRegistrationGetReserveId(CliRegistration *pReg);
DWORD ZADCliRegistrationClearReservation(CliRegistration *pReg);
int ZADCliRegistrationPreemptReservation(CliRegistration *pReg, DWORD dwId);
struct clidata *ZADCliRegistrationGet1stCliSession(CliRegistration *pReg);
struct clidata *ZADCliRegistrationGetNextCliSession(CliRegistration *pReg, struct clidata *pCliData);
void ZADCliRegistrationResetCliSession(CliRegistration *pReg, struct clidata *pCliData);
}

#endif
