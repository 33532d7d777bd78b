// The unit's world reaches the emulator: its unit-wide attributes and a logins fixture given as a world file.
#include <gtest/gtest.h>

#include "simunit.h"

namespace {

TEST(ConfigfsWorld, UnitWideAttributesAndLoginsComeFromTheWorld) {
    const std::string tpg = "/sys/kernel/config/target/iscsi/iqn.2016-10.com.example:t0/tpgt_1";
    // The command prints the world's three unit-wide attributes, then enables a portal group open
    // to any initiator so the logins fixture shows as its session. Last, it expects writing 0 to
    // latency_sample_time to fail, since that attribute takes only 1 to 3600.
    const auto res = kg::test::RunShellInUnit(
        "cd /sys/kernel/config/target && cat latency_sample_time latency speedwrite && mkdir -p " + tpg +
            " && echo 0 > " + tpg + "/attrib/authentication && echo 1 > " + tpg +
            "/attrib/generate_node_acls && echo 1 > " + tpg + "/enable && cat " + tpg +
            "/dynamic_sessions && ! echo 0 > latency_sample_time 2>/dev/null && echo refused",
        {.world = R"({"configfs": {"latency_sample_time": "5", "latency": "lun 0: 12 us\nlun 1: 15 us",
                                   "speedwrite": "0"},
                      "files": {"/run/sim/logins": {"content": "iqn.2016-10.com.example:t0 iqn.2000-01.org.h:h1\n"}}})"});
    KG_SKIP_WITHOUT_UNIT(res);
    EXPECT_EQ(res.status, 0) << res.err;
    // The length 60 keeps the NUL byte after the session line in the expected text; without it,
    // the string would end at that byte.
    EXPECT_EQ(res.out, std::string("5\nlun 0: 12 us\nlun 1: 15 us\n0\niqn.2000-01.org.h:h1\n\0refused\n", 60));
}

} // namespace
