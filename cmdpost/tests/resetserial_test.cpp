// A reset of the console session on its pseudo-terminal (inside a unit): the terminal cleaned up and started
// again, the banner, the unit's identity read anew, the access the session had and the prompt; a session of
// another UART is not reset.
#include "board/hwcfg.h"
#include "console/cliconsole.h"
#include "console/tty.h"
#include "engine/cli.h"
#include "progutil.h"
#include "ptyread.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr const char *kBannerEnd = "For help, type HELP.\r\r\n";
constexpr const char *kDebugLog = "/var/log/sysrec/cmdpost.log";

// The identity texts the start read from the parameter database, as one mark.
std::string Identity()
{
    auto text = [](const char *pc) { return std::string(pc != nullptr ? pc : "(none)"); };
    return "<id " + text(pcVendorID) + "|" + text(pcProductID) + "|" + text(pcModelID) + "|" + text(pcIQNPrefix) +
           ">";
}

size_t Count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

TEST(ResetSerial, ConsoleStartsAgainWithItsAccess)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        kg::test::AttachToPtySlave(master, slave);
        signal(SIGHUP, SIG_IGN);
        HwCfgStart();
        SerialCliData.dwFlags = 0;
        CLI_CFG *pCc = GetHwcCliPtr();
        pCc->CLIInit(pCc);
        PCLIDATA p = &SerialCliData;
        p->dwAccess |= CLI_ACCESS_DEBUG;
        TTYSetEcho(p->pTty, 0);
        p->SrlPrintf("%s", Identity().c_str());
        // The start reads the identity anew: a model changed meanwhile shows after the reset.
        kg::test::WriteFile("/etc/model", "3310Z\n");
        p->SrlPrintf("%s", "<reset>");
        CLIResetSerial(p);
        // Echo back on after the start: the terminal was set up again, and the handles opened anew.
        p->SrlPrintf("<access %x echo %d db %d>", static_cast<unsigned>(p->dwAccess), p->pTty->InputEcho,
                     p->pDbHandle != nullptr);
        p->SrlPrintf("%s", Identity().c_str());
        p->dwCliId = 1;
        p->SrlPrintf("%s", "<other>");
        CLIResetSerial(p);
        p->SrlPrintf("<access %x><end>", static_cast<unsigned>(p->dwAccess));
        _exit(0);
    }
    close(slave);
    const std::string out = kg::test::ReadPtyUntil(master, "<end>", std::chrono::seconds(30));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(master);
    const size_t reset = out.find("<reset>");
    ASSERT_NE(reset, std::string::npos) << out;
    EXPECT_EQ(Count(out.substr(0, reset), kBannerEnd), 1u) << out;
    EXPECT_TRUE(out.substr(0, reset).ends_with("<id VEXO|KestrelGATE|3310K|iqn.2016-10.com.vexo:kgatexn.sn->")) << out;
    const std::string after = out.substr(reset + 7);
    // The banner again, then the prompt, the access the session had and a terminal set up anew.
    const size_t banner = after.find(kBannerEnd);
    ASSERT_NE(banner, std::string::npos) << after;
    EXPECT_EQ(Count(after, kBannerEnd), 1u) << after;
    EXPECT_EQ(after.substr(banner + std::string(kBannerEnd).size()),
              "\r\r\nReady.\r\r\n<access 13 echo 1 db 1><id VEXO|KestrelGATE|3310Z|iqn.2016-10.com.vexo:kgatexn.sn->"
              "<other><access 13><end>");
    EXPECT_NE(kg::test::ReadFile(kDebugLog).find("Unexpected CLI reset called on CLI ID 1"), std::string::npos);
    EXPECT_EQ(kg::test::ReadFile(kDebugLog).find("Unexpected CLI reset called on CLI ID 0"), std::string::npos);
}

} // namespace
