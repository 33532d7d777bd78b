// iSCSILatency in units with and without the kernel target's latency attributes: the kernel's report passed
// through, and the data ports' bandwidth over the sample time.
#include <gtest/gtest.h>

#include <string>

#include "simunit.h"

using namespace kg::test;

namespace {

constexpr const char *kRun = "/usr/libexec/kgsim/nvrdbcheck >/dev/null && cd /home/admin/apps && "
                             "./cmdpost.elf -n iSCSILatency; echo \"@$?\"";

TEST(IscsiLatency, WithoutTheAttributesSaysSoAndSucceeds)
{
    const auto res = RunShellInUnit(kRun);
    KG_SKIP_WITHOUT_UNIT(res);
    EXPECT_EQ(res.out, "Latency and Data Port bandwidth measurements not supported\r\n@0\n") << res.err;
}

TEST(IscsiLatency, PassesTheKernelsReportAndThePortsBandwidth)
{
    // An hour of sampling: the few bytes the ports may carry meanwhile round down to 0 B/s.
    const auto res = RunShellInUnit(
        kRun, {.world = R"({"configfs": {"latency_sample_time": "3600",
                             "latency": "Target 0 Read  Length 262144 Response 812\nTarget 0 Write Length 262144 R2Ts 4"}})"});
    KG_SKIP_WITHOUT_UNIT(res);
    EXPECT_EQ(res.out, "Collecting metrics...\r\n"
                       "Target 0 Read  Length 262144 Response 812\nTarget 0 Write Length 262144 R2Ts 4\n"
                       "Current Data Port bandwidth:\r\n"
                       "DP1 RX: 0 B/s TX: 0 B/s\r\n"
                       "DP2 RX: 0 B/s TX: 0 B/s\r\n"
                       "@0\n")
        << res.err;
}

} // namespace
