// The CLI session registry and its C interface.
#include "util/cliregistration.h"
#include "util/debug.h"

#include <memory>
#include <new>

int CliRegistration::Register(DWORD dwId, struct clidata *pCliData, CLIRESETFN pfReset)
{
    // CLI_REGISTRATION_BAD_ID is refused before the map is touched, so it can never be registered
    // and, since Reserve and PreemptReservation need a registered id, never reserved either.
    if (dwId == CLI_REGISTRATION_BAD_ID)
        return 0;
    try {
        // insert_or_assign replaces the record and callback of an id that is already present, so a
        // repeat registration updates the session but answers 0; a reservation that id holds is
        // kept.
        auto [it, bNew] = m_sessions.insert_or_assign(dwId, CliRegistrationStore{pCliData, pfReset});
        return bNew ? 1 : 0;
    } catch (const std::bad_alloc &) {
        // A single-element map insertion that throws leaves the map as it was.
        return 0;
    }
}

int CliRegistration::UnRegister(DWORD dwId)
{
    // For a map, erase answers 0 or 1, so an unknown id is reported without touching the
    // reservation.
    if (m_sessions.erase(dwId) == 0)
        return 0;
    // A session that goes away leaves no reservation behind that nobody could release.
    if (m_bReserved && m_dwReserveId == dwId) {
        m_bReserved = false;
        m_dwReserveId = CLI_REGISTRATION_NO_RESERVE;
    }
    return 1;
}

int CliRegistration::IsRegistered(DWORD dwId) const
{
    return m_sessions.count(dwId) != 0;
}

struct clidata *CliRegistration::GetCliData(DWORD dwId) const
{
    const auto it = m_sessions.find(dwId);
    return it != m_sessions.end() ? it->second.pCliData : nullptr;
}

int CliRegistration::Reserve(DWORD dwId)
{
    // Only a registered id can reserve; a holder that is unregistered later loses the reservation
    // in UnRegister.
    if (!IsRegistered(dwId))
        return 0;
    // While reserved, the holder gets 1 again and any other id gets 0, and nothing changes;
    // another id can take over only through PreemptReservation.
    if (m_bReserved)
        return m_dwReserveId == dwId;
    m_bReserved = true;
    m_dwReserveId = dwId;
    return 1;
}

int CliRegistration::UnReserve(DWORD dwId)
{
    if (!IsRegistered(dwId) || !m_bReserved || m_dwReserveId != dwId)
        return 0;
    m_bReserved = false;
    m_dwReserveId = CLI_REGISTRATION_NO_RESERVE;
    return 1;
}

int CliRegistration::IsReserved() const
{
    return m_bReserved;
}

DWORD CliRegistration::GetReserveId() const
{
    return m_dwReserveId;
}

void CliRegistration::ResetHolder() const
{
    // Callers in this file use it only while m_bReserved is set. The callback gets the holder's
    // own record and runs before the reservation fields change, so GetReserveId still names the
    // old holder during it.
    const auto it = m_sessions.find(m_dwReserveId);
    if (it != m_sessions.end() && it->second.pfReset != nullptr)
        it->second.pfReset(it->second.pCliData);
}

DWORD CliRegistration::ClearReservation()
{
    // The holder is reset before the fields are cleared; the answer is CLI_REGISTRATION_NO_RESERVE
    // whether or not anything was reserved.
    if (m_bReserved)
        ResetHolder();
    m_bReserved = false;
    m_dwReserveId = CLI_REGISTRATION_NO_RESERVE;
    return m_dwReserveId;
}

int CliRegistration::PreemptReservation(DWORD dwId)
{
    if (!IsRegistered(dwId)) {
        cmdpostdebug0("ERROR: Attempt to PreEmpt by an unregistered CLI Session %d", static_cast<int>(dwId));
        return 0;
    }
    // A holder preempting itself is not reset, and a different holder is reset while it still
    // holds. For example, with 3 holding and 7 preempting, 3 is reset and then the reserve id
    // becomes 7.
    if (m_bReserved && m_dwReserveId != dwId)
        ResetHolder();
    m_bReserved = true;
    m_dwReserveId = dwId;
    return 1;
}

struct clidata *CliRegistration::Get1stCliSession() const
{
    // std::map keeps its keys in ascending order, so begin() is the lowest id.
    return m_sessions.empty() ? nullptr : m_sessions.begin()->second.pCliData;
}

CliRegistration::Map::const_iterator CliRegistration::Holding(const struct clidata *pCliData) const
{
    // This is a linear search by pointer: when one record is registered under several ids, the
    // lowest of those ids is found.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (it->second.pCliData == pCliData)
            return it;
    return m_sessions.end();
}

struct clidata *CliRegistration::GetNextCliSession(const struct clidata *pCliData) const
{
    auto it = Holding(pCliData);
    // The first test catches a record that is not registered, the second a record under the
    // highest id. A full walk with Get1st and GetNext searches the map once per step.
    if (it == m_sessions.end() || ++it == m_sessions.end())
        return nullptr;
    return it->second.pCliData;
}

void CliRegistration::ResetCliSession(struct clidata *pCliData) const
{
    const auto it = Holding(pCliData);
    if (it != m_sessions.end() && it->second.pfReset != nullptr)
        it->second.pfReset(it->second.pCliData);
}

// This is process-wide and starts at 0; each Allocation pre-increments it, so the first serial is
// 1.
DWORD pointIdGen = 0;

Allocation::Allocation(void *pDataIn, size_t sizeIn) : dwSerial(++pointIdGen), pData(pDataIn), size(sizeIn) {}

void Allocation::free()
{
    // Only the pointer is cleared; size and dwSerial keep their values.
    pData = nullptr;
}

CliRegistration *ZADCliRegistrationNew(void)
{
    // The nothrow new yields nullptr instead of throwing when memory is short; release hands the
    // object to the C caller, who must pass it to ZADCliRegistrationDelete.
    return std::unique_ptr<CliRegistration>(new (std::nothrow) CliRegistration).release();
}

void ZADCliRegistrationDelete(CliRegistration *pReg)
{
    // The unique_ptr deletes the registry when it leaves scope; deleting nullptr does nothing.
    std::unique_ptr<CliRegistration> owned(pReg);
}

int ZADCliRegistrationRegister(CliRegistration *pReg, DWORD dwId, struct clidata *pCliData, CLIRESETFN pfReset)
{
    // This wrapper and the ones below use pReg without a check, so it must be a live registry from
    // ZADCliRegistrationNew.
    return pReg->Register(dwId, pCliData, pfReset);
}

int ZADCliRegistrationUnRegister(CliRegistration *pReg, DWORD dwId)
{
    return pReg->UnRegister(dwId);
}

int ZADCliRegistrationIsRegistered(CliRegistration *pReg, DWORD dwId)
{
    return pReg->IsRegistered(dwId);
}

struct clidata *ZADCliRegistrationGetCliData(CliRegistration *pReg, DWORD dwId)
{
    return pReg->GetCliData(dwId);
}

int ZADCliRegistrationReserve(CliRegistration *pReg, DWORD dwId)
{
    return pReg->Reserve(dwId);
}

int ZADCliRegistrationUnReserve(CliRegistration *pReg, DWORD dwId)
{
    return pReg->UnReserve(dwId);
}

int ZADCliRegistrationIsReserved(CliRegistration *pReg)
{
    return pReg->IsReserved();
}

DWORD ZADCliRegistrationGetReserveId(CliRegistration *pReg)
{
    return pReg->GetReserveId();
}

DWORD ZADCliRegistrationClearReservation(CliRegistration *pReg)
{
    return pReg->ClearReservation();
}

int ZADCliRegistrationPreemptReservation(CliRegistration *pReg, DWORD dwId)
{
    return pReg->PreemptReservation(dwId);
}

struct clidata *ZADCliRegistrationGet1stCliSession(CliRegistration *pReg)
{
    return pReg->Get1stCliSession();
}

struct clidata *ZADCliRegistrationGetNextCliSession(CliRegistration *pReg, struct clidata *pCliData)
{
    return pReg->GetNextCliSession(pCliData);
}

void ZADCliRegistrationResetCliSession(CliRegistration *pReg, struct clidata *pCliData)
{
    pReg->ResetCliSession(pCliData);
}
