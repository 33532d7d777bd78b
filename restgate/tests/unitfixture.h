// The fixture of the end-to-end tests of restgate inside a simulated unit: certificates made by the test with
// openssl, a stand-in cmdpost that records its argument vectors, the unit's own password script, restgate started
// (with its service's limits, as the unit starts it) and answering on its addresses.
#pragma once

#include "simunit.h"
#include "unitshell.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace restgate::test {

inline constexpr const char *kDir = "/home/admin/apps/webgui/restgate";
inline constexpr const char *kCalls = "/tmp/cmdpost.calls";
inline constexpr const char *kCa = "/tmp/restgate-test/cert-192.168.0.1.pem";
inline constexpr const char *kTokenKey = "0123456789abcdef0123456789abcdef";

// Canned replies in the form cmdpost prints them (a stored user name and an access entry's initiator name with bytes
// that are not UTF-8, as the unit may hold them); every call's arguments are logged NUL-separated, one run a line.
// A diagnostics run (Diag; "Diag" in quotes and g,DIAG too, as cmdpost reads them) takes the diagnostics' turn as
// cmdpost's does (the descriptor handed down to it, else the lock file,
// waiting up to 30 s), then notes when it began in /tmp/restgate-test/diag.starts (seconds of the clock, one a line)
// and the descriptor handed down in /tmp/restgate-test/diag.turns ("none" without one), and takes the seconds
// /tmp/restgate-test/diag.delay names (none without it). A "big" command prints 3,700,000 x's; a "bigerror" command
// fails, printing an error line and 4 MiB of x's. A "slow" command
// takes the seconds of /tmp/restgate-test/slow.delay and notes, as it begins, how many slow commands run (itself
// among them) in /tmp/restgate-test/slow.running. An address set notes when it began and what it set in
// /tmp/restgate-test/address.sets ("<seconds of the clock> <command>", one a line); any other set takes the seconds of
// /tmp/restgate-test/set.delay (none without it). While /tmp/restgate-test/runs.delay names seconds, every run takes
// them before it answers, and notes as it begins how many runs are under way (itself among them) in
// /tmp/restgate-test/runs.count.
inline constexpr const char *kFakeCmdpost = R"(#!/bin/sh
rec=$(mktemp)
for a in "$@"; do printf '%s\0' "$a" >> "$rec"; done
printf '\n' >> "$rec"
cat "$rec" >> /tmp/cmdpost.calls
rm -f "$rec"
if [ -e /tmp/restgate-test/runs.delay ]; then
  mkdir -p /tmp/restgate-test/runs; : > /tmp/restgate-test/runs/$$
  ls /tmp/restgate-test/runs | wc -l >> /tmp/restgate-test/runs.count
  sleep $(cat /tmp/restgate-test/runs.delay); rm -f /tmp/restgate-test/runs/$$
fi
for cmd in "$@"; do :; done
case "$cmd" in
get\;ethhwaddr\;MP1) echo 'EthHwAddr = 00:0a:0b:0c:0d:01' ;;
get\;ethhwaddr\;*) echo 'EthHwAddr = 00:0a:0b:0c:0d:02' ;;
get\;ipaddress\;MP1) echo 'IPAddress = 192.168.0.1' ;;
get\;ipaddress\;DP1) echo 'IPAddress = 10.0.0.1 (DHCP)' ;;
get\;ipaddress\;DP2) cat /tmp/restgate-test/dp2.reply 2>/dev/null || echo 'IPAddress = ' ;;
get\;ipaddress\;*) echo 'IPAddress = ' ;;
get\;ipdhcp\;*) echo 'IPDHCP = disabled' ;;
get\;ipsubnetmask\;*) echo 'IPSubnetMask = 255.255.0.0' ;;
get\;ipgateway\;*) echo 'IPGateway = none' ;;
get\;ethmtu\;all) printf '  DP1  9000\n  DP2  9000\n  MP1  1500\n' ;;
Diag|'"Diag"'|g,DIAG) turn=${KG_DIAG_TURN_FD:-none}; [ "$turn" = 3 ] || exec 3>>/run/diag.lck
      flock -w 30 3 || { echo 'no diagnostics turn'; exit 1; }
      date +%s.%N >> /tmp/restgate-test/diag.starts; echo "$turn" >> /tmp/restgate-test/diag.turns
      delay=$(cat /tmp/restgate-test/diag.delay 2>/dev/null)
      sleep "${delay:-0}"
      cp /tmp/restgate-test/report /home/sftp/sftp/diag.tgz 2>/dev/null; echo 'Diagnostics done' ;;
big) head -c 3700000 /dev/zero | tr '\0' x ;;
bigerror) echo 'ERROR  Too much'; head -c 4194304 /dev/zero | tr '\0' x; exit 1 ;;
slow) mkdir -p /tmp/restgate-test/slow; : > /tmp/restgate-test/slow/$$
      ls /tmp/restgate-test/slow | wc -l >> /tmp/restgate-test/slow.running
      delay=$(cat /tmp/restgate-test/slow.delay 2>/dev/null || echo 1); sleep "$delay"; rm -f /tmp/restgate-test/slow/$$
      echo 'Slow = done' ;;
set\;ipaddress\;*) echo "$(date +%s.%N) $cmd" >> /tmp/restgate-test/address.sets; echo "Reply = $cmd" ;;
set\;*) delay=$(cat /tmp/restgate-test/set.delay 2>/dev/null); [ -z "$delay" ] || sleep "$delay"; echo "Reply = $cmd" ;;
showdevices) printf '{\n  "Devices": [ { "DeviceId": 2, "Lun": 0, "Type": "Changer" } ]\n}\r\n' ;;
get\;EmailUsername) printf 'EmailUsername = ab\377cd\r\n' ;;
get\;AccessEntry\;0) printf 'Target Name: iqn.t0\r\nAccess Control: DISABLED\r\n'
  printf 'Initiators on Access Control List:\r\n\tiqn.1994-05.com.h\351st:client1\r\n' ;;
*) echo "Reply = $cmd" ;;
esac
)";

inline void Write(const std::string &path, const std::string &text, const char *mode)
{
    std::ofstream(path, std::ios::binary) << text;
    Shell(std::string("chmod ") + mode + " " + path);
}

inline std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The runs of the stand-in, each an argument vector.
inline std::vector<std::vector<std::string>> Calls()
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(Read(kCalls));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        std::size_t pos = 0;
        while (pos < line.size()) {
            auto end = line.find('\0', pos);
            args.push_back(line.substr(pos, end - pos));
            pos = end + 1;
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

class RestgateUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build may have installed the real cmdpost read-only; the stand-in is bound over it in this unit.
        Write("/tmp/cmdpost-standin", kFakeCmdpost, "0755");
        Shell("touch /home/admin/apps/cmdpost.elf 2>/dev/null; mount --bind /tmp/cmdpost-standin /home/admin/apps/cmdpost.elf");
        Shell("mkdir -p /tmp/restgate-test /home/admin/apps/webgui/web/css");
        Write("/home/admin/apps/webgui/web/index.html", "<html>KestrelPANE</html>\n", "0644");
        BeforeStart();
        for (const std::string &a : Addresses()) {
            std::string key = "/tmp/restgate-test/key-" + a + ".pem";
            std::string cert = "/tmp/restgate-test/cert-" + a + ".pem";
            Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " +
                cert + " -days 2 -subj /CN=" + a + " -addext subjectAltName=IP:" + a + " 2>/dev/null");
            Shell("openssl pkcs12 -export -inkey " + key + " -in " + cert + " -out " + kDir + "/" + a +
                ".p12 -passout 'pass:!RK5m2wd' 2>/dev/null");
        }
        Write(std::string(kDir) + "/token.key", kTokenKey, "0600");
        // Started as the unit starts its service, with the service's limits (open files above all).
        std::vector<std::string> words = kg::test::AsItsService("vexo_gui.service");
        words.push_back(std::string(kDir) + "/restgate.elf");
        std::vector<char *> argv;
        for (auto &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Wait until its addresses and port 80 answer (up to 60 s: a loaded machine under the sanitizers starts it
        // slowly).
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            if (Curl("-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0") == "401" &&
                Curl("-o /dev/null -w '%{http_code}' http://192.168.0.1/api/1.0") == "301" &&
                Curl("-k -o /dev/null -w '%{http_code}' https://10.0.0.1/api/1.0") == "401") {
                std::remove(kCalls); // start-up runs are checked elsewhere
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "restgate did not come up";
    }

    // The addresses restgate listens on (each gets its certificate), and what a case prepares before it starts.
    virtual std::vector<std::string> Addresses() const { return {"192.168.0.1", "10.0.0.1"}; }
    virtual void BeforeStart() {}

    void TearDown() override
    {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGTERM);
        // Ended within 30 s of its SIGTERM, or the test fails (and restgate is killed).
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                return;
            }
            if (std::chrono::steady_clock::now() >= until) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "restgate did not end within 30 s of its SIGTERM";
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    static std::string Curl(const std::string &args)
    {
        return Shell(std::string("curl -s --max-time 10 --cacert ") + kCa + " " + args);
    }

    pid_t m_pid = -1;
};

inline constexpr const char *kAdmin = "-u admin:password ";

} // namespace restgate::test
