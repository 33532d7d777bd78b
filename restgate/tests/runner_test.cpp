// The command runner: argument vectors reach the program unchanged, time limits hold, refusals are failures.
#include "fakecli.h"
#include "runner.h"

#include "uniquefd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

// A descriptor passed on reaches cmdpost under its number, open across exec and named in the environment in place
// of any value there; also when it has that number already. Runs without one get neither.
TEST(Runner, PassedDescriptorReachesTheRunUnderItsNumber)
{
    test::FakeCli cli("*) echo \"$X_FD $(readlink /proc/self/fd/$X_FD 2>/dev/null)\" ;;");
    const std::string file = cli.scratch().write("held", "");
    kg::UniqueFd held(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // A number that is free in this process (the test runner may leave low ones open).
    kg::UniqueFd probe(fcntl(held.get(), F_DUPFD_CLOEXEC, 40));
    ASSERT_TRUE(probe);
    const int as = probe.get();
    probe.reset();
    setenv("X_FD", "unset", 1);
    EXPECT_EQ(cliExec({"-n", "Diag"}, std::chrono::seconds(10), PassedFd{held.get(), as, "X_FD"}).out,
              std::to_string(as) + " " + file);
    EXPECT_EQ(CliRun("Diag").out, "unset");
    EXPECT_EQ(cliExec({"-n", "Diag"}, std::chrono::seconds(10), PassedFd{-1, as, "X_FD"}).out, "unset");
    // The descriptor numbered as it is passed on.
    kg::UniqueFd same(fcntl(held.get(), F_DUPFD_CLOEXEC, as));
    ASSERT_EQ(same.get(), as);
    EXPECT_EQ(cliExec({"-n", "Diag"}, std::chrono::seconds(10), PassedFd{as, as, "X_FD"}).out,
              std::to_string(as) + " " + file);
    unsetenv("X_FD");
}

TEST(Runner, ChildIsKilledWhenItsTimeRunsOut)
{
    test::Scratch scratch;
    std::string slow = scratch.write("slow", "#!/bin/sh\necho started\nexec sleep 30\n", 0700);
    auto start = std::chrono::steady_clock::now();
    RunResult r = shellExec(slow, {}, scratch.path(""), std::chrono::milliseconds(300));
    EXPECT_EQ(r.code, -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(shellExec("relative/path", {}, "").code, -2);
    // qemu-user runs a spawned child as a plain fork, so a failed exec shows there as a child that exited 127.
    if (!std::getenv("KG_EMULATED")) {
        EXPECT_EQ(shellExec(scratch.path("none"), {}, "").code, -2);
    }
}

TEST(Runner, ReadsRunSideBySideAndAnswerInTheirOrder)
{
    // Each waiting read returns only once all three have started: run one after the other, the first would give
    // up after ten seconds and answer "alone".
    test::Scratch marks;
    const std::string dir = marks.path("");
    test::FakeCli cli("get\\;wait*) touch '" + dir + "'\"$cmd\"; i=0\n"
                      "  while [ $(ls '" + dir + "' | wc -l) -lt 3 ]; do\n"
                      "    i=$((i + 1)); [ $i -lt 500 ] || { echo alone; exit 3; }; sleep 0.02\n"
                      "  done\n"
                      "  echo \"Value = $cmd\" ;;\n"
                      "get\\;refused) printf 'ERROR  Access Denied.\\r\\n' ;;\n"
                      "get\\;fails) echo 'bad thing'; exit 254 ;;");
    const std::string commands[] = {"get;wait1", "get;refused", "get;wait2", "get;fails", "get;wait3"};
    std::vector<RunResult> runs = CliRunAll(commands);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].out, "Value = get;wait1");
    EXPECT_EQ(runs[2].out, "Value = get;wait2");
    EXPECT_EQ(runs[4].out, "Value = get;wait3");
    for (std::size_t i : {0u, 2u, 4u}) {
        EXPECT_TRUE(runs[i].ok()) << i;
    }
    EXPECT_FALSE(runs[1].ok());
    EXPECT_EQ(runs[1].code, 0);
    EXPECT_EQ(runs[1].out, "ERROR  Access Denied.");
    EXPECT_EQ(runs[3].code, 254);
    EXPECT_EQ(runs[3].out, "bad thing");
    EXPECT_EQ(ValueOf(runs[4]), "get;wait3");
    EXPECT_EQ(ValueOf(runs[1]), std::nullopt);
    EXPECT_EQ(TextOf(runs[3]), "");
    EXPECT_EQ(cli.calls().size(), 5u);

    Cli().program = cli.scratch().path("absent.elf");
    for (const auto &missing : CliRunAll(commands)) {
        EXPECT_EQ(missing.code, -2);
        EXPECT_EQ(missing.out, "cmdpost.elf not present.");
    }
}

TEST(Runner, OnlyTheLateRunIsKilledWhenTheTimeRunsOut)
{
    test::Scratch scratch;
    std::string slow = scratch.write("slow", "#!/bin/sh\necho started\nexec sleep 30\n", 0700);
    std::string quick = scratch.write("quick", "#!/bin/sh\necho \"  $1  \"\nexit 7\n", 0700);
    const std::vector<std::vector<std::string>> argvs = {{quick, "one"}, {slow}, {"relative/path"}, {quick, "two"}};
    std::vector<RunResult> runs = RunPrograms(argvs, scratch.path(""), std::chrono::milliseconds(1000));
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].code, 7);
    EXPECT_EQ(runs[0].out, "one");
    EXPECT_EQ(runs[1].code, -3);
    EXPECT_EQ(runs[2].code, -2);
    EXPECT_EQ(runs[2].out, "");
    EXPECT_EQ(runs[3].code, 7);
    EXPECT_EQ(runs[3].out, "two");
    EXPECT_TRUE(RunPrograms({}, "").empty());
}

} // namespace
} // namespace restgate
