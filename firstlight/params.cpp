// The parameter database through cfgvault.
#include "firstlight.h"

#include "cfgvault.h"

#include <cstdlib>
#include <memory>

namespace {

// Every read and write in the database uses this one qualifier.
constexpr const char *kUnitWide = "NOQUALIFIER";

sqlite3 *Db(void *p)
{
    return static_cast<sqlite3 *>(p);
}

} // namespace

// The handle may be null; Open() reports whether it is, and Get and Set then fail.
FirstlightParams::FirstlightParams() : m_pDb(NVRDBInitialize()) {}

FirstlightParams::~FirstlightParams()
{
    NVRDBClose(Db(m_pDb));
}

std::optional<std::string> FirstlightParams::Get(const char *pcKey) const
{
    if (m_pDb == nullptr) {
        return std::nullopt;
    }
    // The value returned by NVRDBGetStr is released with free once it has been copied.
    std::unique_ptr<char, decltype(&free)> value(NVRDBGetStr(Db(m_pDb), pcKey, kUnitWide), &free);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.get());
}

bool FirstlightParams::Set(const char *pcKey, const char *pcValue) const
{
    // Without a database this is false, and no write is attempted.
    return m_pDb != nullptr && NVRDBSetStr(Db(m_pDb), pcKey, kUnitWide, pcValue) == SUCCESS;
}
