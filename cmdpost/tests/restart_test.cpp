// The orderly restart inside a unit: the update guard, the boot environment, the final notification, the event,
// the board controller's files and the stand-in shutdown's call; a restart that does not start leaves a working
// session.
#include "capture.h"
#include "engine/cli.h"
#include "cfgvault.h"
#include "board/clirestart.h"
#include "journalkit.h"
#include "progutil.h"
#include "vexoubootenv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

constexpr const char *kCalls = "/run/sim/calls.log";
constexpr const char *kReady = CPLD_DIR "/ready";
constexpr const char *kResultFile = "/tmp/restart-result";
constexpr const char *kUpdateLines = "\r\n\033[31mA firmware or rootfs update is in progress.\033[0m\r\n"
                                     "Run \"FlashStatus\" for more information.\r\n";
constexpr const char *kQuestion = "\r\nRestarting during a firmware update may cause the system to become "
                                  "unresponsive.\r\n\r\nRestart anyway (y/n) ?\r\n";
constexpr const char *kShutdownCall = R"("argv": ["shutdown", "-r", "now"])";

std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void Touch(const char *path, const char *text = "")
{
    std::ofstream(path) << text;
}

const char *g_answer = "";

int Answer(pTTYControl, char *pcBuf, int iLen)
{
    const int n = std::min(static_cast<int>(std::strlen(g_answer)), iLen - 1);
    std::memcpy(pcBuf, g_answer, static_cast<size_t>(n));
    pcBuf[n] = '\0';
    return n;
}

struct RestartCase {
    const char *name;
    DWORD dwReason;
    int ask;
    bool bUpdating;
    bool bDirect;       // confirmations answer yes by themselves
    const char *answer; // typed at the question
    bool bShutdownFails;
    bool bRestarts;     // got as far as the stand-in shutdown
    int iResult;        // when it came back
    std::string printed;
};

class Restart : public ::testing::TestWithParam<RestartCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
        std::remove(kResultFile);
    }

    // Runs the restart in a child, since a restart that starts never returns. Answers whether the stand-in
    // shutdown was called; the child's result and printed text land in kResultFile when it came back.
    bool RunRestart(const RestartCase &c)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            CLIDATA s = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE, c.bDirect ? CLI_FLAG_AUTO_YES : 0);
            g_answer = c.answer;
            s.GetLine = Answer;
            s.pDbHandle = NVRDBInitialize();
            s.pLMHandle = LogMgrRegister();
            const int r = IMDoFirmwareRestart(&s, c.dwReason, c.ask);
            char *sn = s.pDbHandle ? NVRDBGetStrNoCr(s.pDbHandle, "sernum", NVR_NOQUALIFIER) : nullptr;
            std::ofstream(kResultFile) << r << '\n'
                                       << (s.pLMHandle != nullptr) << '\n'
                                       << (sn ? sn : "") << '\n'
                                       << Captured();
            std::free(sn);
            _exit(0);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return Read(kCalls).find(kShutdownCall) != std::string::npos;
            // A shutdown that fails comes back: wait for the child to report. One that starts never returns; a
            // restart that came back all the same ends the child and leaves its result within the grace time.
            if (!c.bShutdownFails && Read(kCalls).find(kShutdownCall) != std::string::npos) {
                const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (std::chrono::steady_clock::now() < grace && waitpid(pid, nullptr, WNOHANG) != pid)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "the restart neither came back nor called shutdown";
        return false;
    }
};

TEST_P(Restart, Table)
{
    const RestartCase &c = GetParam();
    if (c.bUpdating)
        Touch(FW_UPDATING_MARKER);
    if (c.bShutdownFails)
        Touch("/run/sim/fail/shutdown");
    const std::string readyBefore = Read(kReady);
    const bool bShutdownCalled = RunRestart(c);
    EXPECT_EQ(bShutdownCalled, c.bRestarts) << c.name;

    char reason[UBOOTENV_VAL_MAX] = {};
    GetUbootEnvVal("RebootReason", reason);
    const std::string notes = Read("/var/spool/alertkit/notify.log");
    const std::string events = Read(JOURNALKIT_EVENTS_PATH);
    const std::string event = "0 0xFEFF Firmware restart requested, " + std::to_string(c.dwReason & 0xff) +
                              ". Resetting unit.";
    if (c.bRestarts) {
        EXPECT_STREQ(reason, "FirmwareRestart");
        EXPECT_NE(notes.find(" 19 NID_FW_RESTART final"), std::string::npos) << notes;
        EXPECT_NE(events.find(event), std::string::npos) << events;
        EXPECT_EQ(Read(kReady), "0");
        EXPECT_EQ(Read(CPLD_DIR "/fault"), "0");
        // The journal is flushed before the reboot is asked for.
        const std::string calls = Read(kCalls);
        EXPECT_LT(calls.find(R"("argv": ["journalctl", "--flush"])"), calls.find(kShutdownCall)) << calls;
    } else {
        EXPECT_STRNE(reason, "FirmwareRestart");
        EXPECT_EQ(notes.find("NID_FW_RESTART"), std::string::npos);
        EXPECT_EQ(events.find("Firmware restart requested"), std::string::npos);
        EXPECT_EQ(Read(kReady), readyBefore);
    }
    const std::string result = Read(kResultFile);
    if (c.bRestarts && !c.bShutdownFails) {
        EXPECT_EQ(result, "") << "a started restart came back";
        return;
    }
    // Came back: -1, and the session's handles work again.
    EXPECT_EQ(result, std::to_string(c.iResult) + "\n1\nQG3310K004217\n" + c.printed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Reasons, Restart, ::testing::Values(
    RestartCase{"firmware_restart", RESTART_FIRMWARE, 0, false, false, "", false, true, 0, ""},
    RestartCase{"update_refuses_without_question", RESTART_FIRMWARE, 0, true, false, "", false, false, -1, kUpdateLines},
    RestartCase{"update_question_no", RESTART_FIRMWARE, 1, true, false, "n\n", false, false, -1,
                std::string(kUpdateLines) + kQuestion},
    RestartCase{"update_question_yes", RESTART_FIRMWARE, 1, true, false, "Y\n", false, true, 0, ""},
    RestartCase{"update_direct_answers_yes_unasked", RESTART_FIRMWARE, 1, true, true, "", false, true, 0, ""},
    RestartCase{"oldest_image_skips_guard", RESTART_BOOT_OLDEST_IMAGE, 0, true, false, "", false, true, 0, ""},
    RestartCase{"restore_configuration_skips_guard", RESTART_RESTORE_CONFIGURATION, 0, true, false, "", false, true,
                0, ""},
    RestartCase{"restore_credentials_is_guarded", RESTART_RESTORE_CREDENTIALS, 0, true, false, "", false, false, -1,
                kUpdateLines},
    RestartCase{"failed_shutdown_reopens_handles", RESTART_FIRMWARE, 0, false, false, "", true, true, -1, ""}),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

TEST(ShellOutput, PrintsEveryLineAndAnswersTheStatus)
{
    CLIDATA s = MakeSession();
    EXPECT_EQ(CLIRunCmdAndPrintOutput("printf 'one\\ntwo\\n'; exit 3", &s) >> 8, 3);
    EXPECT_EQ(Captured(), "one\ntwo\n");
}

} // namespace
