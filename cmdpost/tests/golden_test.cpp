// Multi-line outputs of the engine and the console, run through cmdpost.elf in a fresh unit and compared byte for
// byte with the files in golden/.
#include "golden.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kg::test::RunShellInUnit;
using kg::test::UnitResult;

constexpr const char *kPrepare = "cd /home/admin/apps && /usr/libexec/kgsim/nvrdbcheck >/dev/null && ";

// The usage text of a refused command: an immediate record's one line, a set/get record's get and set lines, a
// get-only record's get line (refused arguments, and a set form that has no set operation).
TEST(Golden, UsageLayouts)
{
    const UnitResult r = RunShellInUnit(std::string(kPrepare) +
                                        "./cmdpost.elf -n 'Info;x' -n 'set;SpeedWrite;maybe' -n 'get;Temperature;x' "
                                        "-n 'set;Temperature'");
    KG_SKIP_WITHOUT_UNIT(r);
    EXPECT_EQ(r.status, 0) << r.err;
    KG_EXPECT_GOLDEN(r.out, "usage_layouts.txt");
}

// The console's start when the self-test marker says BAD, up to the first prompt, and Exit; bindery answers the
// session's boot-complete request, as on a booted unit (started without its restore wait, asked until it answers).
TEST(Golden, BannerWithBadSelfTest)
{
    const UnitResult r = RunShellInUnit(std::string(kPrepare) +
                                        "KG_BINDERY_RESTORE_WAIT_MS=0 ./bindery.elf >/dev/null 2>&1 & "
                                        "for i in $(seq 100); do BINDLINK_ACQUIRE_TIMEOUT_MS=200 "
                                        "BINDLINK_EXEC_TIMEOUT_MS=200 " KG_BINDREQ " 5 >/dev/null && break; done; "
                                        "printf BAD > /var/tmp/selftest && printf 'Exit\\r\\n' | ./cmdpost.elf");
    KG_SKIP_WITHOUT_UNIT(r);
    EXPECT_EQ(r.status, 0) << r.err;
    KG_EXPECT_GOLDEN(r.out, "banner_bad_selftest.txt");
}

} // namespace
