// DocGen's document in its three variants, read back with an XML parser and held against model 81's command table
// (each case runs cmdpost.elf as a console session in its own booted unit).
#include "clirun.h"
#include "engine/cli.h"
#include "board/hwcfg.h"
#include "golden.h"
#include "journalkit.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using cmdpost::test::Cli;
using cmdpost::test::Console;

struct DocFree {
    void operator()(xmlDoc *p) const { xmlFreeDoc(p); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

constexpr const char *kAuditLogPath = "/var/log/sysrec/clicmd.log";

// XML's own line-end handling: a document's CR LF and lone CR read as LF.
std::string Lf(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Text(const xmlNode *p)
{
    xmlChar *pc = xmlNodeGetContent(p);
    std::string s = pc ? reinterpret_cast<const char *>(pc) : "";
    xmlFree(pc);
    return s;
}

std::string Name(const xmlNode *p)
{
    return reinterpret_cast<const char *>(p->name);
}

std::vector<const xmlNode *> Children(const xmlNode *p)
{
    std::vector<const xmlNode *> v;
    for (const xmlNode *c = p->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            v.push_back(c);
    return v;
}

const xmlNode *Child(const xmlNode *p, const char *pcName)
{
    for (const xmlNode *c : Children(p))
        if (Name(c) == pcName)
            return c;
    return nullptr;
}

// The document a console session prints for the line, parsed; failures of the parser fail the test. pRaw receives
// everything the session printed.
Doc Document(const std::string &line, std::string *pRaw = nullptr)
{
    const std::string out = Console(line + "\r\n");
    if (pRaw != nullptr)
        *pRaw = out;
    const size_t start = out.find("<CliDump>");
    const size_t end = out.find("</CliDump>");
    EXPECT_NE(start, std::string::npos) << out;
    EXPECT_NE(end, std::string::npos) << out;
    if (start == std::string::npos || end == std::string::npos)
        return nullptr;
    const std::string xml = out.substr(start, end + 10 - start);
    Doc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "docgen.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    EXPECT_NE(doc, nullptr) << "not well-formed:\n" << xml;
    return doc;
}

// Records of the model's enabled list that the variant lists, by the documented selection rule, in name order.
std::vector<PCLI_CMD_TBL> Expected(const std::string &variant)
{
    CLIHwInit();
    std::vector<PCLI_CMD_TBL> v;
    for (PPCLI_CMD_TBL pp = GetHwcCliEnCmdList(); (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS; ++pp) {
        const DWORD f = (*pp)->dwFlags;
        if (f & (0x10 | 0x800 | 0x1000))
            continue;
        bool listed;
        if (variant == "Hidden")
            listed = f & 0x2;
        else if (variant == "PrivOEM")
            listed = f & 0x40;
        else
            listed = (f & 0x42) != 0x2 || (f & 0x22) == 0x22 || (f & 0x2002) == 0x2002;
        if (listed)
            v.push_back(*pp);
    }
    std::sort(v.begin(), v.end(),
              [](PCLI_CMD_TBL a, PCLI_CMD_TBL b) { return strcasecmp(a->pcCmdName, b->pcCmdName) < 0; });
    return v;
}

std::vector<std::string> ExpectedFlags(PCLI_CMD_TBL p)
{
    std::vector<std::string> v;
    const DWORD f = p->dwFlags;
    if (p->DoCmd == nullptr)
        v.push_back("NoSetFn");
    if (p->GetCmd == nullptr)
        v.push_back("NoGetFn");
    const std::pair<DWORD, const char *> bits[] = {{0x1, "ImmediateCmd"}, {0x2, "HiddenCmd"}, {0x4, "NoReservation"},
        {0x8, "DisableOnError"}, {0x20, "OemConfigAllowed"}, {0x40, "SetOemOnly"}, {0x401, "ImmediateROAllowed"},
        {0x2000, "DumpConfig"}, {0x4000, "InBandCmd"}};
    for (const auto &[bits_, name] : bits)
        if ((f & bits_) == bits_)
            v.push_back(name);
    return v;
}

std::string S(const char *pc)
{
    return pc != nullptr ? pc : "";
}

// The document's command entries against the table: the same records in name order, each with its texts and flags.
void CheckCliTable(const xmlNode *pRoot, const std::string &variant)
{
    const std::vector<PCLI_CMD_TBL> want = Expected(variant);
    std::vector<const xmlNode *> entries;
    for (const xmlNode *c : Children(pRoot))
        if (Name(c) == "CliTableCmdEntry")
            entries.push_back(c);
    ASSERT_EQ(entries.size(), want.size()) << variant;
    for (size_t i = 0; i < want.size(); ++i) {
        const xmlNode *e = entries[i];
        const std::vector<const xmlNode *> parts = Children(e);
        ASSERT_GE(parts.size(), 4u);
        EXPECT_EQ(Name(parts[0]), "CmdName");
        EXPECT_EQ(Text(parts[0]), S(want[i]->pcCmdName)) << variant << " entry " << i;
        EXPECT_EQ(Name(parts[1]), "CmdUsage");
        EXPECT_EQ(Text(parts[1]), Lf(S(want[i]->pcUsage))) << want[i]->pcCmdName;
        EXPECT_EQ(Name(parts[2]), "CmdGetUsage");
        EXPECT_EQ(Text(parts[2]), Lf(S(want[i]->pcGetUsage))) << want[i]->pcCmdName;
        EXPECT_EQ(Name(parts[3]), "CmdHelpText");
        EXPECT_EQ(Text(parts[3]), Lf("\r\n" + S(want[i]->pcHelpText) + "\r\n")) << want[i]->pcCmdName;
        std::vector<std::string> flags;
        for (size_t k = 4; k < parts.size(); ++k) {
            EXPECT_EQ(Name(parts[k]), "CliFlag");
            flags.push_back(Text(parts[k]));
        }
        EXPECT_EQ(flags, ExpectedFlags(want[i])) << want[i]->pcCmdName;
    }
}

void CheckPlatform(const xmlNode *pRoot)
{
    const xmlNode *p = Child(pRoot, "PlatformInfo");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    for (const xmlNode *c : Children(p))
        names.push_back(Name(c));
    EXPECT_EQ(names, (std::vector<std::string>{"PlatformDevice", "PlatformDeviceVersion", "PlatformBuildNumber",
                                               "PlatformBuildDate", "PlatformBaseVersion", "PlatformVersionNumber"}));
    // The unit's identity files, which the parameters "productid" and "model" read.
    std::string product, model;
    std::getline(std::ifstream("/etc/productid"), product);
    std::getline(std::ifstream("/etc/model"), model);
    ASSERT_FALSE(product.empty());
    EXPECT_EQ(Text(Child(p, "PlatformDevice")), product + " " + model);
    EXPECT_EQ(Text(Child(p, "PlatformDeviceVersion")), "2.08.0f4");
    EXPECT_EQ(Text(Child(p, "PlatformBuildNumber")), "f4");
    EXPECT_EQ(Text(Child(p, "PlatformBaseVersion")), "3.00  ");
    // The build date the program reports of itself.
    const std::string version = cmdpost::test::CliArgs({"-v"}).out;
    const size_t at = version.find("Build Date: ");
    ASSERT_NE(at, std::string::npos) << version;
    const std::string date = version.substr(at + 12, version.find('\n', at) - at - 12);
    ASSERT_FALSE(date.empty());
    EXPECT_EQ(Text(Child(p, "PlatformBuildDate")), date);
    EXPECT_EQ(Text(Child(p, "PlatformVersionNumber")), "1.00");
}

std::vector<std::string> TopLevel(const xmlNode *pRoot)
{
    std::vector<std::string> v;
    for (const xmlNode *c : Children(pRoot))
        if (Name(c) != "CliTableCmdEntry")
            v.push_back(Name(c));
    return v;
}

// The DefaultValueCmdString texts of one of the default listings.
std::vector<std::string> Sent(const xmlNode *pRoot, const char *pcListing)
{
    std::vector<std::string> v;
    const xmlNode *p = Child(pRoot, pcListing);
    if (p == nullptr)
        return v;
    for (const xmlNode *e : Children(p)) {
        EXPECT_EQ(Name(e), "DefaultValueCmdEntry");
        const std::vector<const xmlNode *> parts = Children(e);
        EXPECT_EQ(parts.size(), 2u);
        if (parts.size() == 2) {
            EXPECT_EQ(Name(parts[0]), "DefaultValueCmdString");
            EXPECT_EQ(Name(parts[1]), "DefaultValueCmdRsp");
            v.push_back(Text(parts[0]));
        }
    }
    return v;
}

std::string Response(const xmlNode *pRoot, const char *pcListing, const std::string &sent)
{
    for (const xmlNode *e : Children(Child(pRoot, pcListing)))
        if (Text(Children(e)[0]) == sent)
            return Text(Children(e)[1]);
    return "(none)";
}

// The read line of a command as the document shows it: "all" ports, the first port or no qualifier.
std::string ReadLineOf(PCLI_CMD_TBL p)
{
    const std::string usage = S(p->pcGetUsage);
    std::string line = "get " + S(p->pcCmdName);
    if (usage.find("all") != std::string::npos)
        line += " all";
    else if (usage.find("MP[n]") != std::string::npos)
        line += " MP1";
    return Lf(line + "\r\n");
}

// The hidden, configurable commands (HiddenCmd and OemConfigAllowed, neither NullCmd nor SetOemOnly), in name
// order.
std::vector<PCLI_CMD_TBL> HidCfgRecords()
{
    std::vector<PCLI_CMD_TBL> v;
    for (PCLI_CMD_TBL p : Expected("Hidden"))
        if ((p->dwFlags & 0x72) == 0x22)
            v.push_back(p);
    return v;
}

// Their read lines.
std::vector<std::string> HidCfgLines()
{
    std::vector<std::string> v;
    for (PCLI_CMD_TBL p : HidCfgRecords())
        v.push_back(ReadLineOf(p));
    return v;
}

// The unit is booted: the settings' reads of the iSCSI commands need bindery's answers.
class DocGen : public cmdpost::test::UnitCli {
protected:
    void SetUp() override
    {
        kg::test::BootThisUnit();
        cmdpost::test::UnitCli::SetUp();
    }
};

TEST_F(DocGen, WithoutArgumentDocumentsTheCommandsAndReadsTheSettings)
{
    // An event written before DocGen: the replayed event-log dump must not show it.
    void *pLog = LogMgrRegister();
    LogAsciiEvent(pLog, 0, 0xFFFF, "%s", "marker written before DocGen");
    LogMgrRelease(pLog);
    ASSERT_NE(Cli("DumpEventLog;all").out.find("marker written before DocGen"), std::string::npos);

    std::string raw;
    Doc doc = Document("DocGen", &raw);
    ASSERT_NE(doc, nullptr);
    const xmlNode *pRoot = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(Name(pRoot), "CliDump");
    // The printed layout, byte for byte: tags alone or with their value on one line, every line ending in CR LF.
    for (const char *pcFrame : {"<CliDump>\r\n<PlatformInfo>\r\n<PlatformDevice>",
                                "</PlatformVersionNumber>\r\n</PlatformInfo>\r\n<CliTableCmdEntry>\r\n",
                                "</CliTableCmdEntry>\r\n<DefaultDump>\r\n<DefaultValueCmdEntry>\r\n",
                                "<DefaultValueCmdEntry>\r\n<DefaultValueCmdString>Uptime\r\n</DefaultValueCmdString>"
                                "\r\n<DefaultValueCmdRsp>\r\n",
                                "</DefaultValueCmdRsp>\r\n</DefaultValueCmdEntry>\r\n</DefaultDump>\r\n"
                                "<DefaultOEMDump>\r\n</DefaultOEMDump>\r\n<DefaultHidCfgDump>\r\n<DefaultValueCmdEntry>",
                                "</DefaultValueCmdEntry>\r\n</DefaultHidCfgDump>\r\n</CliDump>\r\n"})
        EXPECT_NE(raw.find(pcFrame), std::string::npos) << kg::test::Visible(pcFrame);
    std::string entries;
    for (const char *pcName : {"Exit", "Temperature"}) {
        const size_t at = raw.find(std::string("<CliTableCmdEntry>\r\n<CmdName>") + pcName + "</CmdName>");
        ASSERT_NE(at, std::string::npos) << pcName;
        const std::string end = "</CliTableCmdEntry>\r\n";
        entries += raw.substr(at, raw.find(end, at) + end.size() - at);
    }
    KG_EXPECT_GOLDEN(entries, "docgen_entries.txt");
    EXPECT_EQ(TopLevel(pRoot),
              (std::vector<std::string>{"PlatformInfo", "DefaultDump", "DefaultOEMDump", "DefaultHidCfgDump"}));
    CheckPlatform(pRoot);
    CheckCliTable(pRoot, "");

    std::vector<std::string> dumpLines;
    for (const char *const *pp = GetHwcCliDumpAllCmdsPtr(); *pp != nullptr; ++pp)
        if (std::string(*pp).rfind("set ", 0) != 0)
            dumpLines.push_back(Lf(*pp));
    EXPECT_EQ(Sent(pRoot, "DefaultDump"), dumpLines);
    const std::string events = Response(pRoot, "DefaultDump", "DumpEventLog 2048\n");
    EXPECT_EQ(events.find("marker written before DocGen"), std::string::npos) << events;
    EXPECT_NE(Response(pRoot, "DefaultDump", "Uptime\n").find("Ready."), std::string::npos);

    EXPECT_EQ(Sent(pRoot, "DefaultOEMDump"), std::vector<std::string>{}); // no enabled command has SetOemOnly
    EXPECT_EQ(Sent(pRoot, "DefaultHidCfgDump"), HidCfgLines());
}

// Text from outside the unit's own code reaches the document through the replayed reads: an audit-log line holding
// ESC, C1 controls and bytes that are not UTF-8 still leaves a document every parser takes, the controls shown as
// the terminal shows them and the stray bytes replaced.
TEST_F(DocGen, OutsideTextInTheLogsStillParses)
{
    std::ofstream(kAuditLogPath, std::ios::binary | std::ios::trunc)
        << "Sat Dec 12 10:00:00 2026 PID:7 TTY:pts0 Cmd:[set ControllerName \x1b[2J\x9b" "31m\xc2\x9b" "0m"
           "\xff\xfe\xe2\x82 & <x> \x01\x7f ok]\r\n";
    Doc doc = Document("DocGen");
    ASSERT_NE(doc, nullptr);
    const std::string log = Response(xmlDocGetRootElement(doc.get()), "DefaultDump", "DumpCliLog\n");
    EXPECT_NE(log.find("Cmd:[set ControllerName ^[[2JM-^[31mM-^[0m\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdM-^B & <x> "
                       "^A^? ok]\n"),
              std::string::npos)
        << log;
}

TEST_F(DocGen, HiddenListsTheHiddenCommands)
{
    std::string raw;
    Doc doc = Document("DocGen Hidden\r\nget CLIJSON", &raw);
    ASSERT_NE(doc, nullptr);
    const xmlNode *pRoot = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(TopLevel(pRoot), (std::vector<std::string>{"PlatformInfo", "DefaultHidCfgDump"}));
    CheckPlatform(pRoot);
    CheckCliTable(pRoot, "Hidden");
    EXPECT_EQ(Sent(pRoot, "DefaultHidCfgDump"), HidCfgLines());
    // Each read ran: its answer ends with the prompt. (A command without a read would show "N/A"; every hidden,
    // configurable command of this model has one.)
    for (PCLI_CMD_TBL p : HidCfgRecords()) {
        ASSERT_NE(p->GetCmd, nullptr) << p->pcCmdName;
        const std::string rsp = Response(pRoot, "DefaultHidCfgDump", ReadLineOf(p));
        EXPECT_NE(rsp.find("Ready."), std::string::npos) << p->pcCmdName << rsp;
    }
    // The session reads its own lines again afterwards.
    const size_t end = raw.find("</CliDump>\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(raw.find("disabled\r\n", end), std::string::npos) << raw.substr(end);
}

TEST_F(DocGen, PrivOemListsTheOemOnlyCommands)
{
    Doc doc = Document("docgen privoem");
    ASSERT_NE(doc, nullptr);
    const xmlNode *pRoot = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(TopLevel(pRoot), (std::vector<std::string>{"PlatformInfo", "DefaultOEMDump"}));
    CheckCliTable(pRoot, "PrivOEM");
    EXPECT_EQ(Sent(pRoot, "DefaultOEMDump"), std::vector<std::string>{});
}

TEST_F(DocGen, RefusesOtherWords)
{
    const std::string out = Console("DocGen Everything\r\nDocGen Hidden PrivOEM\r\n");
    EXPECT_EQ(out.find("<CliDump>"), std::string::npos);
    EXPECT_NE(out.find(cmdpost::test::kUsageStart), std::string::npos);
}

} // namespace
