// The unit's boot as a whole: the parameter table checked, firstlight once, then the services in order, and the
// booted system answering on its console program and its REST service.
#include <gtest/gtest.h>

#include <string>

#include "simunit.h"

using namespace kg::test;

TEST(UnitBoot, BootsInOrderAndServesTheSystem)
{
    const auto res = RunShellInUnit(
        "cat /var/log/kgsim/boot.log; echo @@;"
        "/home/admin/apps/cmdpost.elf -n 'get;sn'; echo @@;"
        "pw=Kg7$(head -c 13 /etc/sn);"
        "for i in $(seq 300); do"
        "  code=$(curl -s -k -o /dev/null -w '%{http_code}' -u \"admin:$pw\" https://192.168.0.1/api/1.0);"
        "  [ \"$code\" = 200 ] && break; sleep 0.1;"
        "done; echo \"$code\"; echo @@;"
        "for i in $(seq 150); do grep -q ' NID_BOOT' /var/log/kgsim/notifier-sent.log && break; sleep 0.1; done;"
        "grep -c ' NID_BOOT' /var/log/kgsim/notifier-sent.log;"
        "for i in $(seq 150); do [ -s /var/spool/alertkit/notify.log ] || { echo emptied; break; }; sleep 0.1; done",
        UnitOptions{.boot = true});
    KG_SKIP_WITHOUT_UNIT(res);
    ASSERT_EQ(res.status, 0) << res.err;

    EXPECT_EQ(res.out.substr(0, res.out.find("@@\n")),
              "kgsim: service kgsim-journal ready\n"
              "kgsim: service notifier started\n"
              "kgsim: step nvrdbcheck ended with status 0\n"
              "kgsim: step firstlight ended with status 0\n"
              "kgsim: service bindery ready\n"
              "kgsim: service thermwatch started\n"
              "kgsim: step netmon-certs ended with status 0\n"
              "kgsim: service restgate started\n"
              "kgsim: step ssh-keygen ended with status 0\n"
              "kgsim: service sshd ready\n"
              "kgsim: service cmdpost started on the serial console\n");
    const size_t cli = res.out.find("@@\n") + 3;
    EXPECT_EQ(res.out.substr(cli, res.out.find("@@\n", cli) - cli).rfind("SN = QG3310K", 0), 0u) << res.out;
    const size_t rest = res.out.find("@@\n", cli) + 3;
    EXPECT_EQ(res.out.substr(rest, res.out.find("@@\n", rest) - rest), "200\n")
        << "restgate answers with the unit's password";
    // The spool is seen empty once rather than read again afterwards: the console's session at the end of the
    // boot has bindery report the devices, and their arrivals may be spooled at any moment.
    EXPECT_EQ(res.out.substr(res.out.rfind("@@\n") + 3), "1\nemptied\n")
        << "the boot notification was sent and the spool consumed";
}
