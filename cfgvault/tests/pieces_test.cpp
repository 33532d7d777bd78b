// The library's pure pieces, on the host: the default table's shape, how a value becomes one shell word, the
// program name of the debug log and which values the log hides. Runs /bin/sh only to read back quoted words.
#include "internal.h"

#include "progutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace cfgvault;

namespace {

std::vector<const NVR_TBL *> DefaultRows()
{
    std::vector<const NVR_TBL *> rows;
    for (const NVR_TBL *p = nvramDefaultTbl; strcmp(p->subsystem, "End") != 0; ++p) {
        rows.push_back(p);
    }
    return rows;
}

std::string Text(const char *pc)
{
    return pc ? pc : "-";
}

} // namespace

TEST(DefaultTable, HoldsEightyThreeRowsAndATerminator)
{
    std::vector<const NVR_TBL *> rows = DefaultRows();
    ASSERT_EQ(rows.size(), 83u);
    EXPECT_EQ(DefaultRowCount(), 83);
    const NVR_TBL &end = nvramDefaultTbl[83];
    EXPECT_STREQ(end.subsystem, "End");
    EXPECT_EQ(end.key, nullptr);
    EXPECT_EQ(end.dflt, nullptr);
    EXPECT_EQ(end.flags, 0);
}

// What every row must hold for the library to work: the classifier rules, no quote in any text (the texts are
// joined into shell commands), no stored value, each (subsystem, key, classifier) once.
TEST(DefaultTable, RowsKeepTheTableRules)
{
    std::set<std::string> seen;
    for (const NVR_TBL *p : DefaultRows()) {
        SCOPED_TRACE(Text(p->key) + "/" + Text(p->classifier));
        EXPECT_TRUE(Text(p->subsystem) == "net" || Text(p->subsystem) == "system");
        EXPECT_TRUE(std::set<std::string>({"MP1", "DP1", "DP2", "NOQUALIFIER"}).count(Text(p->classifier)));
        EXPECT_EQ(p->flags & NVR_FLAG_CASE_SENSITIVE, 0);
        EXPECT_EQ(p->flags & NVR_FLAG_OBSOLETE, 0);
        EXPECT_EQ(p->paramvalue, nullptr);
        EXPECT_TRUE(seen.insert(Text(p->subsystem) + "/" + Text(p->key) + "/" + Text(p->classifier)).second);
        const char *apc[] = {p->subsystem, p->key,       p->classifier, p->getparam1, p->getparam2,
                             p->getparam3, p->getparam4, p->setparam1,  p->setparam2, p->setparam3,
                             p->setparam4, p->getscript, p->setscript,  p->dflt};
        for (const char *pc : apc) {
            if (pc != nullptr) {
                EXPECT_EQ(strpbrk(pc, "'\"\\"), nullptr) << pc;
            }
        }
    }
}

// The per-port rows name the interface of their own port, and the port name of each interface is the one the
// DHCP look-up reads (getparam2 of ipdhcprev1) and porttranslate's default.
TEST(DefaultTable, PortRowsNameTheirOwnInterface)
{
    const std::map<std::string, std::string> ifOf = {{"MP1", "eth0"}, {"DP1", "eth1"}, {"DP2", "eth2"}};
    std::map<std::string, int> portRows;
    for (const NVR_TBL *p : DefaultRows()) {
        std::string cls = Text(p->classifier);
        if (!ifOf.count(cls)) {
            continue;
        }
        ++portRows[cls];
        SCOPED_TRACE(Text(p->key) + "/" + cls);
        for (const char *pc : {p->getparam1, p->getparam2, p->getparam3, p->setparam1, p->setparam2, p->dflt}) {
            if (pc != nullptr && std::regex_match(pc, std::regex("eth[0-9]+"))) {
                EXPECT_EQ(pc, ifOf.at(cls));
            }
        }
        if (Text(p->key) == "ipdhcprev1") {
            EXPECT_EQ(Text(p->getparam2), ifOf.at(cls));
        }
    }
    EXPECT_EQ(portRows, (std::map<std::string, int>{{"DP1", 14}, {"DP2", 14}, {"MP1", 14}}));
}

// Each value, handed to the shell as the word ShellQuote makes of it, reaches the program as exactly one argument
// holding the caller's text unchanged (quotes around it included), and nothing in it runs.
TEST(ShellWord, ValueReachesTheProgramAsOneUnchangedArgument)
{
    const std::vector<std::string> values = {
        "192.168.0.1", "two words", "", "it's", "'wrapped'", "'it's'", "''", "'", "a'",
        "$(touch /tmp/x); `id` && echo \"$HOME\" | cat; d", "line\nbreak\ttab\\back", "*?[a]~ #!",
    };
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        // printf writes each argument between markers, so the count and the bytes of the arguments show.
        kg::ProgResult res = kg::ProgRunShell("printf '<%s>' " + ShellQuote(value));
        ASSERT_TRUE(res.Ok());
        EXPECT_EQ(res.out, "<" + value + ">");
    }
}

TEST(ShellWord, StoredWordsJoinUpToTheFirstMissingColumn)
{
    using W = std::vector<std::optional<std::string>>;
    EXPECT_EQ(JoinWords(W{"python net/flowctl.py", "eth1", "set", std::nullopt, std::nullopt}),
              "python net/flowctl.py eth1 set ");
    EXPECT_EQ(JoinWords(W{"cat /etc/sn", std::nullopt, "ignored", std::nullopt, std::nullopt}), "cat /etc/sn ");
    EXPECT_EQ(JoinWords(W{std::nullopt, "get", std::nullopt, std::nullopt, std::nullopt}), "");
}

TEST(DebugLog, ProgramNameIsTheBaseNameCutAtItsFirstDot)
{
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/admin/apps/cmdpost.elf\0-n\0get;ipaddress;\0"s, "cmdpost"},
        {"./nvrdbcheck\0"s, "nvrdbcheck"},
        {"firstlight.elf"s, "firstlight"},
        {"/usr/bin/python3\0net/x.py\0"s, "python3"},
        {"/opt/a.b/prog.v2.elf\0"s, "prog"},
        {""s, "Unknown"},
        {"/path/.hidden\0"s, "Unknown"},
        {std::string(300, 'x'), std::string(128, 'x')},
    };
    for (const auto &[cmdline, name] : cases) {
        EXPECT_EQ(ProgramNameFromCmdline(cmdline), name) << cmdline;
    }
}

TEST(DebugLog, PasswordValuesNeverShow)
{
    for (const char *pcKey : {"passwdvfycur", "passwdupdate", "emailpassword"}) {
        EXPECT_STREQ(Shown(pcKey, "Secret#1"), "********") << pcKey;
    }
    for (const char *pcKey : {"emailusername", "ipaddress", "uniquepassword"}) {
        EXPECT_STREQ(Shown(pcKey, "shown"), "shown") << pcKey;
    }
}
