// The command runner: argument vectors reach the program unchanged, time limits hold, refusals are failures.
#include "fakecli.h"
#include "runner.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace restgate {
namespace {

TEST(Runner, ArgumentsReachTheProgramAsSingleWords)
{
    test::FakeCli cli("*) echo 'Value = ok' ;;");
    const std::vector<std::string> tricky = {"it's", "a b", "x;y", "$(touch /tmp/pwned)", "`id`", "line\nbreak", "\"q\""};
    for (const auto &value : tricky) {
        RunResult r = CliRun("set;emailusername;" + value);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "Value = ok");
    }
    auto calls = cli.calls();
    ASSERT_EQ(calls.size(), tricky.size());
    for (std::size_t i = 0; i < tricky.size(); ++i) {
        EXPECT_EQ(calls[i], (std::vector<std::string>{"-n", "set;emailusername;" + tricky[i]}));
    }
    EXPECT_EQ(CliGetVal("get;x"), "ok");
}

TEST(Runner, ExitCodesRefusalsAndMissingProgram)
{
    test::FakeCli cli("get\\;refused) printf 'ERROR  Access Denied.\\r\\n' ;;\n"
                      "get\\;fails) echo 'bad thing'; exit 254 ;;\n"
                      "get\\;novalue) echo 'no equals sign' ;;");
    RunResult refused = CliRun("get;refused");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.code, 0); // the exit status stays cmdpost's own
    EXPECT_EQ(refused.out, "ERROR  Access Denied.");
    RunResult fails = CliRun("get;fails");
    EXPECT_EQ(fails.code, 254);
    EXPECT_EQ(fails.out, "bad thing");
    EXPECT_EQ(CliGetVal("get;novalue"), std::nullopt);
    EXPECT_EQ(CliGetVal("get;refused"), std::nullopt);

    Cli().program = cli.scratch().path("absent.elf");
    RunResult missing = CliRun("get;sn");
    EXPECT_EQ(missing.code, -2);
    EXPECT_EQ(missing.out, "cmdpost.elf not present.");
}

TEST(Runner, ChildIsKilledWhenItsTimeRunsOut)
{
    test::Scratch scratch;
    std::string slow = scratch.write("slow", "#!/bin/sh\necho started\nexec sleep 30\n", 0700);
    auto start = std::chrono::steady_clock::now();
    RunResult r = RunProgram({slow}, scratch.path(""), std::chrono::milliseconds(300));
    EXPECT_EQ(r.code, -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(RunProgram({"relative/path"}, "").code, -2);
    // qemu-user runs a spawned child as a plain fork, so a failed exec shows there as a child that exited 127.
    if (!std::getenv("KG_EMULATED")) {
        EXPECT_EQ(RunProgram({scratch.path("none")}, "").code, -2);
    }
}

} // namespace
} // namespace restgate
