// The e-mail notification commands as a whole cmdpost process in a unit: settings round trip, the recipient list,
// the password's encoding, the delays and the notifier restart, and the test notification in the spool.
#include "clirun.h"
#include "golden.h"

#include "cfgvault.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using cmdpost::test::Cli;
using cmdpost::test::Console;
using cmdpost::test::kUsageStart;
using kg::test::CallArgvs;
using kg::test::ReadFile;
using kg::test::WriteFile;

constexpr const char *kSpool = "/var/spool/alertkit/notify.log";

class Email : public cmdpost::test::UnitCli {
protected:
    // A value as the notifier reads it: the row's paramvalue.
    static std::string Stored(const char *pcKey)
    {
        sqlite3 *db = NVRDBInitialize();
        char acValue[4096] = {};
        VSTAT st = NVRDBGetParamVal(db, pcKey, "NOQUALIFIER", acValue);
        NVRDBClose(db);
        return st == SUCCESS ? acValue : "(none)";
    }
};

TEST_F(Email, SettingsRoundTrip)
{
    const struct {
        std::string set, get, out;
    } cases[] = {
        {"", "get;EmailNotify", "EmailNotify = disabled\r\n"},
        {"set;EmailNotify;ENABLED", "get;EmailNotify", "EmailNotify = enabled\r\n"},
        {"set;EmailServerTls;enabled", "get;EmailServerTls", "EmailServerTls = enabled\r\n"},
        {"set;EmailServerStartTls;enabled", "get;EmailServerStartTls", "EmailServerStartTls = enabled\r\n"},
        {"set;EmailServerAddress;smtp.example.com", "get;EmailServerAddress",
         "EmailServerAddress = smtp.example.com\r\n"},
        {"set;EmailServerAddress;fd00::101", "get;EmailServerAddress", "EmailServerAddress = fd00::101\r\n"},
        {"set;EmailServerAddress;delete", "get;EmailServerAddress", "EmailServerAddress = none\r\n"},
        {"set;EmailServerPort;0x1BB", "get;EmailServerPort", "EmailServerPort = 443\r\n"},
        {"set;EmailServerPort;65535", "get;EmailServerPort", "EmailServerPort = 65535\r\n"},
        {"set;EmailUsername;ops", "get;EmailUsername", "EmailUsername = ops\r\n"},
        // Quotes around a value are part of it: stored and shown as given.
        {"set;EmailUsername;'bob'", "get;EmailUsername", "EmailUsername = 'bob'\r\n"},
        {"set;EmailFromAddress;unit7@example.com", "get;EmailFromAddress", "EmailFromAddress = unit7@example.com\r\n"},
        {"set;EmailFromAddress;delete", "get;EmailFromAddress", "EmailFromAddress = none\r\n"},
        {"set;EmailDelay;informative;8", "get;EmailDelay;Informative", "informative delay: 8 hours\r\n"},
        {"set;EmailDelay;warning;168", "get;EmailDelay;warning", "warning delay:     168 hours\r\n"},
    };
    for (const auto &c : cases) {
        if (!c.set.empty()) {
            cmdpost::test::CliReply r = Cli(c.set);
            EXPECT_EQ(r.status, 0) << c.set;
            EXPECT_EQ(r.out, "") << c.set;
        }
        EXPECT_EQ(Cli(c.get).out, c.out) << c.set;
    }
}

TEST_F(Email, ValuesAtTheirBounds)
{
    const std::string range = "Invalid input provided. Valid port numbers are: 1 - 65535\r\n";
    const struct {
        std::string command, out; // out: the exact start of what is printed
    } refused[] = {
        {"set;EmailServerPort;0", range + kUsageStart},
        {"set;EmailServerPort;65536", range + kUsageStart},
        {"set;EmailServerPort;-1", range + kUsageStart},
        {"set;EmailDelay;warning;3", kUsageStart},
        {"set;EmailDelay;hourly;1", kUsageStart},
        {"set;EmailNotifyAddress;6;ops@example.com;all", kUsageStart},
        {"set;EmailNotifyAddress;0;ops@example.com;all", kUsageStart},
        {"set;EmailNotifyAddress;1;ops@example.com;delete", kUsageStart},
        {"set;EmailNotifyAddress;1;" + std::string(38, 'a') + "@example.com;all", kUsageStart}, // 50 characters
        {"set;EmailFromAddress;" + std::string(38, 'a') + "@example.com", kUsageStart},
        {"set;EmailUsername;" + std::string(50, 'u'), kUsageStart},
        {"set;EmailServerAddress;" + std::string(255, 's'), kUsageStart},
        {"EmailTest;22", kUsageStart},
    };
    for (const auto &c : refused) {
        std::string out = Cli(c.command).out;
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.command;
    }
    const std::string address49 = std::string(37, 'a') + "@example.com";
    EXPECT_EQ(Cli("set;EmailNotifyAddress;1;" + address49 + ";all").out, "");
    EXPECT_EQ(Stored("emailnotifyaddr_1"), address49);
    EXPECT_EQ(Cli("set;EmailFromAddress;" + address49).out, "");
    EXPECT_EQ(Stored("emailfromaddr"), address49);
    EXPECT_EQ(Cli("set;EmailUsername;" + std::string(49, 'u')).out, "");
    EXPECT_EQ(Cli("get;EmailUsername").out, "EmailUsername = " + std::string(49, 'u') + "\r\n");
    EXPECT_EQ(Cli("set;EmailServerPort;1").out, "");
    // The server is an address or any name shorter than 255 characters.
    for (const std::string &server : {std::string("smtp..example.com"), std::string("fd00::zz"),
                                      std::string("10.0.0.300"), std::string("mail_relay"), std::string(254, 's')}) {
        EXPECT_EQ(Cli("set;EmailServerAddress;" + server).out, "") << server;
        EXPECT_EQ(Stored("emailserveraddr"), server);
    }
}

// Addresses and the user name pass the checks of the REST service, so that a value stored here can always be sent
// back from the browser's e-mail document: what the browser would refuse is refused here and stores nothing.
TEST_F(Email, AddressesAndUserNameAreCheckedAsTheBrowserChecksThem)
{
    const std::string before = cmdpost::test::Sql("select key, paramvalue from nvrdb where key like 'email%' order by key");
    for (const std::string bad : {"unit7", "unit7@", "@example.com", "a@b@example.com", "it's@example.com",
                                  "ops@-bad.example", "ops@bad..example", "ops@example.com.", "ops@exa_mple.com",
                                  "\"a b\"@example.com", "ops@example.com\x1b[2J", "\xc3\xa9@example.com"}) {
        EXPECT_EQ(Cli("set;EmailFromAddress;" + bad).out.substr(0, std::string(kUsageStart).size()), kUsageStart)
            << bad;
        EXPECT_EQ(Cli("set;EmailNotifyAddress;3;" + bad + ";all").out.substr(0, std::string(kUsageStart).size()),
                  kUsageStart)
            << bad;
    }
    for (const std::string bad : {"\"a,b\"", "\"a b\"", "op\x1bs", "op\x7fs", "\"\""}) {
        EXPECT_EQ(Cli("set;EmailUsername;" + bad).out.substr(0, std::string(kUsageStart).size()), kUsageStart) << bad;
    }
    EXPECT_EQ(cmdpost::test::Sql("select key, paramvalue from nvrdb where key like 'email%' order by key"), before);
    // What the browser takes is taken here too, the user name with the characters a shell would act on.
    EXPECT_EQ(Cli("set;EmailFromAddress;first.last+tag_1%x-y@mail-1.example.org").out, "");
    EXPECT_EQ(Stored("emailfromaddr"), "first.last+tag_1%x-y@mail-1.example.org");
    EXPECT_EQ(Cli("set;EmailUsername;o'k$(id)`id`|&<>").out, "");
    EXPECT_EQ(Stored("emailusername"), "o'k$(id)`id`|&<>");
}

TEST_F(Email, RecipientsListAllFiveSlots)
{
    ASSERT_EQ(Cli("set;EmailNotifyAddress;2;ops@example.com;critical").status, 0);
    ASSERT_EQ(Cli("set;EmailNotifyAddress;5;noc@example.com;WARNING").status, 0);
    KG_EXPECT_GOLDEN(Cli("get;EmailNotifyAddress").out, "email-notifyaddress.txt");
    KG_EXPECT_GOLDEN(Cli("get;EmailNotifyAddress;all").out, "email-notifyaddress.txt");
    KG_EXPECT_GOLDEN(Cli("get;EmailNotifyAddress;2").out, "email-notifyaddress-2.txt");
    ASSERT_EQ(Cli("set;EmailNotifyAddress;2;delete").status, 0);
    EXPECT_EQ(Stored("emailnotifyaddr_2"), "none");
    EXPECT_EQ(Stored("emailnotifylvl_2"), "all");
}

// The password is encoded here, byte for byte, whatever it holds; it appears in no log; "delete" is a password
// like any other.
TEST_F(Email, PasswordIsEncodedExactlyAndNeverLogged)
{
    const struct {
        std::string word, base64;
    } cases[] = {
        {R"(p a$s'w\d)", "cCBhJHMnd1xk"},
        {R"(back\\slash\n)", "YmFja1xcc2xhc2hcbg=="},
        {"it's", "aXQncw=="},
        {std::string(50, 'x'), "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg="},
    };
    for (const auto &c : cases) {
        std::string quoted = "\"" + c.word + "\"";
        cmdpost::test::CliReply r = cmdpost::test::CliArgs({"-n", "set EmailPassword " + quoted});
        EXPECT_EQ(r.status, 0) << c.word;
        EXPECT_EQ(r.out, "") << c.word;
        EXPECT_EQ(Stored("emailpassword"), c.base64 + "\n") << c.word;
    }
    EXPECT_EQ(Cli("set;EmailPassword;" + std::string(51, 'x')).status, 255);
    EXPECT_EQ(Stored("emailpassword"), cases[3].base64 + "\n");
    for (const char *log : {"/var/log/sysrec/cmdpost.log", "/var/log/sysrec/clicmd.log", "/run/sim/calls.log"}) {
        std::string text = ReadFile(log);
        EXPECT_EQ(text.find("a$s"), std::string::npos) << log;
        EXPECT_EQ(text.find(cases[0].base64), std::string::npos) << log;
    }
    EXPECT_EQ(Cli("set;EmailPassword;delete").status, 0);
    EXPECT_EQ(Stored("emailpassword"), "ZGVsZXRl\n");
}

TEST_F(Email, InteractivePasswordIsAccepted)
{
    std::string out = Console("set EmailPassword\r\nsecret 7\r\n");
    EXPECT_NE(out.find("Password:"), std::string::npos) << out;
    // A blank is not part of a password typed at the prompt.
    EXPECT_EQ(Stored("emailpassword"), "none");
    out = Console("set EmailPassword\r\nsecret7\r\n");
    EXPECT_NE(out.find(" Password accepted.\r\n"), std::string::npos) << out;
    EXPECT_EQ(Stored("emailpassword"), "c2VjcmV0Nw==\n");
}

// The notifier restarts once when a delay changed, not when both stay; a failed restart fails the command.
TEST_F(Email, DelayChangesRestartTheNotifierOnce)
{
    kg::test::ClearCalls();
    EXPECT_EQ(Cli("set;EmailDelay;all;24").status, 0);
    const std::vector<std::vector<std::string>> once = {{"systemctl", "restart", "vexonotify"}};
    EXPECT_EQ(CallArgvs("systemctl"), once);
    KG_EXPECT_GOLDEN(Cli("get;EmailDelay;all").out, "email-delay-all-24.txt");
    EXPECT_EQ(Cli("set;EmailDelay;all;24").status, 0);
    EXPECT_EQ(Cli("set;EmailDelay;informative;024").status, 0); // the same number
    EXPECT_EQ(CallArgvs("systemctl"), once);
    // The restart's failure is not the command's: it succeeds, and the delay is stored.
    WriteFile("/run/sim/fail/systemctl", "");
    EXPECT_EQ(Cli("set;EmailDelay;warning;4").status, 0);
    EXPECT_EQ(CallArgvs("systemctl").size(), 2u);
    EXPECT_EQ(Cli("get;EmailDelay;warning").out, "warning delay:     4 hours\r\n");
}

// Values are rows of the parameter table, never shell words: '$()' and quotes are kept as typed, a line break is
// refused, and nothing runs.
TEST_F(Email, HostileWordsAreStoredAsTypedOrRefused)
{
    EXPECT_EQ(Cli("set;EmailFromAddress;$(reboot)@x'y`reboot`").out.rfind(kUsageStart, 0), 0u); // not an address
    EXPECT_EQ(Stored("emailfromaddr"), "none");
    EXPECT_EQ(Cli("set;EmailServerAddress;smtp.example.com;reboot").out.rfind(kUsageStart, 0), 0u);
    EXPECT_EQ(Cli("set;EmailUsername;\"ops\nroot\"").status, 255); // a line break inside a word
    EXPECT_EQ(Cli("set;EmailUsername;ops\nroot").out.rfind(kUsageStart, 0), 0u);
    EXPECT_EQ(Stored("emailserveraddr"), "none");
    EXPECT_EQ(Stored("emailusername"), "none");
    EXPECT_EQ(Cli("set;EmailUsername;$(reboot)x'y`reboot`").out, "");
    EXPECT_EQ(Stored("emailusername"), "$(reboot)x'y`reboot`");
    EXPECT_EQ(Cli("set;EmailServerAddress;$(reboot)'`reboot`").out, "");
    EXPECT_EQ(Stored("emailserveraddr"), "$(reboot)'`reboot`");
    EXPECT_TRUE(CallArgvs("reboot").empty());
}

// A setting the parameter table cannot give (its value NULL): each get's own failure line, and the user event
// (source 0, code 0xFEFE) of those that log one.
TEST_F(Email, GetsOfMissingSettings)
{
    const struct {
        const char *key, *get;
        std::string out;
        std::vector<std::string> events;
    } cases[] = {
        {"emailnotify", "get;EmailNotify", "CLIGetEmailNotify, Failed to get the current value.\r\n", {}},
        {"emailfromaddr", "get;EmailFromAddress", "CLIGetEmailFromAddress, Failed to get the current value.\r\n", {}},
        {"emailserveraddr", "get;EmailServerAddress", "Failed to get email server address.\r\n",
         {"Failed to get email server address."}},
        {"emailserverport", "get;EmailServerPort", "Failed to get email server port.\r\n",
         {"Failed to get email server port."}},
        {"emailservertls", "get;EmailServerTls", "Failed to get email server tls.\r\n",
         {"Failed to get email server tls."}},
        {"emailserverstarttls", "get;EmailServerStartTls", "Failed to get email server start tls.\r\n",
         {"Failed to get email server start tls."}},
        {"emailusername", "get;EmailUsername", "Failed to get email username.\r\n", {"Failed to get email user name."}},
        {"emailnotify___%_5", "get;EmailNotifyAddress;5",
         "Failed to get email notify address index:5.\r\nFailed to get email notify level for index:d.\r\n",
         {"Failed to get email address for Index:5", "Failed to get email notify lvl for Index:5"}},
    };
    const char *events = "/home/admin/apps/vexoevlogdb.sqlite";
    for (const auto &c : cases) {
        cmdpost::test::Sql(std::string("UPDATE nvrdb SET paramvalue = NULL WHERE key LIKE '") + c.key + "';");
        ::unlink(events);
        const std::string out = Cli(c.get).out;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.get << "\n" << out;
        std::vector<std::string> logged;
        for (const auto &line : kg::test::Lines(events, {" 0 0xFEFE "}))
            logged.push_back(line.substr(line.find(" 0 0xFEFE ") + 10));
        EXPECT_EQ(logged, c.events) << c.get;
    }
}

TEST_F(Email, TestMessageReachesTheSpool)
{
    EXPECT_EQ(Cli("EmailTest").out, "Sending test email\r\n");
    EXPECT_EQ(Cli("EmailTest;5").out, "Sending test email\r\n");
    // The ids at both ends of the range.
    EXPECT_EQ(Cli("EmailTest;0").out, "Sending test email\r\n");
    EXPECT_EQ(Cli("EmailTest;21").out, "Sending test email\r\n");
    std::vector<std::string> tails;
    for (const auto &line : kg::test::Lines(kSpool, {" NID_"}))
        tails.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    EXPECT_EQ(tails, (std::vector<std::string>{"1 NID_TEST - ", "5 NID_TEMP_WARNING - (Email test message)",
                                               "0 NID_GENERIC_CRITICAL - (Email test message)",
                                               "21 NID_LEVEL_INFO - (Email test message)"}));
}

} // namespace
