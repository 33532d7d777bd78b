// A long-lived simulated unit for host tests (sim/unit start ... stop), named after the test process so that
// tests running side by side never meet. It is stopped when the object goes.
#ifndef KG_TESTS_STARTEDUNIT_H
#define KG_TESTS_STARTEDUNIT_H

#include "simunit.h"

#include <string>
#include <string_view>

namespace kg::test {

class StartedUnit {
public:
    // tag tells the test's units apart; world: JSON merged over the default world (empty: none);
    // httpsPort: the host port forwarded to the REST service ("0": none).
    explicit StartedUnit(const std::string &tag, const std::string &world = {}, const std::string &httpsPort = "0");
    ~StartedUnit();
    StartedUnit(const StartedUnit &) = delete;
    StartedUnit &operator=(const StartedUnit &) = delete;

    const std::string &Name() const { return m_name; }
    // What `sim/unit start` answered (skip the test with KG_SKIP_WITHOUT_UNIT when no unit can be made).
    const UnitResult &Started() const { return m_started; }
    bool Up() const { return m_started.status == 0; }

    // A shell command line run by /bin/sh -c in the unit (sim/unit exec).
    UnitResult Shell(const std::string &script) const;
    // Typed on the unit's serial console (sim/unit console, input then end of file); its output while attached.
    UnitResult Console(std::string_view typed) const;
    // Any other sim/unit command for this unit (reboot, stop ...): the name is added.
    UnitResult Command(const std::string &command) const;

private:
    std::string m_name;
    UnitResult m_started;
};

} // namespace kg::test
#endif
