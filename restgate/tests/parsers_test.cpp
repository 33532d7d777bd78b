// Parsers of cmdpost's replies, the checks every value passes before it becomes part of a command, and the media
// type of a static file.
#include "netifc.h"
#include "runner.h"
#include "staticfiles.h"
#include "textutil.h"
#include "validate.h"
#include "textcheck.h"

#include <gtest/gtest.h>

namespace restgate {
namespace {

TEST(Replies, KeyValueKeepsLaterEqualsSigns)
{
    auto kv = SplitKeyVal("EmailUsername = a=b = c\r\n");
    ASSERT_TRUE(kv);
    EXPECT_EQ(kv->first, "EmailUsername");
    EXPECT_EQ(kv->second, "a=b = c");
    EXPECT_FALSE(SplitKeyVal("ERROR  Access Denied."));
}

TEST(Replies, AddressValueWithAndWithoutDhcpMark)
{
    EXPECT_EQ(ParseAddressValue("192.168.0.1"), "192.168.0.1");
    EXPECT_EQ(ParseAddressValue("10.1.2.3 (DHCP)"), "10.1.2.3");
    EXPECT_EQ(ParseAddressValue("10.1.2.3(DHCP)"), std::nullopt);
    EXPECT_EQ(ParseAddressValue(""), std::nullopt);
    EXPECT_EQ(ParseAddressValue("none"), std::nullopt);
}

TEST(Replies, PortValueOfAllGet)
{
    // "all" prints each port between two blanks on each side, followed by its value (with or without line end).
    std::string reply = "; Port EthMTU\r\n;================================= \r\n  DP1  9000\n  DP2  9000\n  MP1  1500\n";
    EXPECT_EQ(PortValueOfAll(reply, "MP1"), "1500");
    EXPECT_EQ(PortValueOfAll(reply, "dp2"), "9000");
    EXPECT_EQ(PortValueOfAll("  DP1  9000  MP1  1500", "MP1"), "1500");
    EXPECT_EQ(PortValueOfAll(reply, "DP3"), std::nullopt);
}

TEST(Replies, SplitLinesAndFields)
{
    EXPECT_EQ(splitLines(" a \r\n\r\n b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitFields("DDR Temp    45        85  Good", 2),
              (std::vector<std::string>{"DDR Temp", "45", "85", "Good"}));
}

TEST(Replies, UpTimeLosesItsLeadingWordOnce)
{
    EXPECT_EQ(removePrefix("up 3 hours, 4 minutes", "up "), "3 hours, 4 minutes");
    EXPECT_EQ(removePrefix("up up", "up "), "up");
    EXPECT_EQ(removePrefix("upper", "up "), "upper");
    EXPECT_EQ(removePrefix("", "up "), "");
}

// A request target's query: names with every value in the order given, escapes undone, everything after the
// first "=" the value; no query, no parameters.
TEST(Requests, QueryParametersOfATarget)
{
    using Params = std::map<std::string, std::vector<std::string>>;
    const struct {
        const char *target;
        Params params;
    } cases[] = {
        {"/api/1.0/EthernetInterfaces/DP1", {}},
        {"/api/1.0/EthernetInterfaces/DP1?", {}},
        {"/api/1.0?x=1", {{"x", {"1"}}}},
        {"/p?x=1&y=&x=1&z", {{"x", {"1", "1"}}, {"y", {""}}, {"z", {""}}}},
        {"/p?a=b=c&&=lost", {{"a", {"b=c"}}}},
        {"/p?n%61me=a%20b+c%2B%3d%&w=%zz%4", {{"name", {"a b c+=%"}}, {"w", {"%zz%4"}}}},
        {"/p?f=1#frag", {{"f", {"1"}}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QueryParamsOf(c.target), c.params) << c.target;
    }
}

TEST(Values, CheckedByKind)
{
    struct Case {
        bool (*check)(std::string_view);
        const char *value;
        bool ok;
    };
    const Case cases[] = {
        {IsInterfaceId, "MP1", true},          {IsInterfaceId, "mp1", false},
        {IsInterfaceId, "DP3", false},         {IsInterfaceId, "MP1;reboot", false},
        {IsIpv4, "10.0.0.1", true},            {IsIpv4, "10.0.0.256", false},
        {IsIpv4, "10.0.0.1;x", false},         {IsIpv4, "$(reboot)", false},
        {IsSubnetMask, "255.255.0.0", true},   {IsSubnetMask, "255.0.255.0", false},
        {IsSubnetMask, "0.0.0.0", false},      {IsOnOff, "enabled", true},
        {IsOnOff, "Enabled", false},           {IsPort, "25", true},
        {IsPort, "1", true},                   {IsPort, "0", false},
        {IsPort, "65535", true},               {IsPort, "65536", false},
        {IsPort, "+25", false},                {kg::EmailAddressValid, "ops@example.com", true},
        {kg::EmailAddressValid, "a b@example.com", false}, {kg::EmailAddressValid, "a;b@example.com", false},
        {kg::EmailAddressValid, "a@b@example.com", false}, {kg::EmailAddressValid, "a'@example.com", false},
        {IsHostName, "mail.example.com", true}, {IsHostName, "-bad.example", false},
        {IsSafeWord, "p'w$(x)`|&<>", true},    {IsSafeWord, "a;b", false},
        {IsSafeWord, "a b", false},            {IsSafeWord, "a\nb", false},
        {IsSafeWord, "a\tb", false},           {IsSafeWord, "a,b", false},
        {IsSafeWord, "a\"b\"", false},          {IsSafeWord, "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.check(c.value), c.ok) << c.value;
    }
    // Both sides of each limit: the last value accepted, the first refused.
    EXPECT_EQ(ParseMtu("1280"), 1280);
    EXPECT_EQ(ParseMtu("1279"), std::nullopt);
    EXPECT_EQ(ParseMtu("9000"), 9000);
    EXPECT_EQ(ParseMtu("9001"), std::nullopt);
    EXPECT_EQ(ParseMtu("1500 "), std::nullopt);
}

TEST(Values, OnlyDirectCommandFormsPass)
{
    using Args = std::vector<std::string>;
    const std::pair<Args, bool> cases[] = {
        {{"-n", "get;sn"}, true},
        {{"-j", "-n", "showdevices"}, true},
        {{"-n", "get;sn", "-n", "get;controllername"}, true},
        {{}, false},
        {{"-n"}, false},
        {{"-i", "/etc/shadow", "-o", "/tmp/x"}, false},
        {{"-c", "/", "-n", "get;sn"}, false},
        {{"-n", "get;sn", "-o", "/tmp/x"}, false},
        {{"-n", "-i"}, false},
        {{"-n", "get;sn\nreboot"}, false},
        {{"-v", "all"}, false},
        {{"-n", "a", "-n", "b", "-n", "c", "-n", "d", "-n", "e", "-n", "f"}, true},
        {{"-n", "a", "-n", "b", "-n", "c", "-n", "d", "-n", "e", "-n", "f", "-n", "g"}, false},
        {{"-n", std::string(1023, 'x')}, true},
        {{"-n", std::string(1024, 'x')}, false},
    };
    for (const auto &[args, ok] : cases) {
        std::string joined;
        for (const auto &a : args) {
            joined += a + " ";
        }
        EXPECT_EQ(IsDirectCommandForm(args), ok) << joined;
    }
}

// Whether a pass-through runs the diagnostics is read from each of its commands as cmdpost splits and dispatches
// it: any letter case, quotes, blanks, commas or ';' around the word, the get or set form, any of several commands.
// A line cmdpost refuses to split (a quote left open, more than 13 ';' or 15 words) runs nothing.
TEST(Values, EverySpellingOfDiagRunsTheDiagnostics)
{
    using Args = std::vector<std::string>;
    auto words = [](int n) {
        std::string line = "Diag";
        for (int i = 1; i < n; ++i) {
            line += " w";
        }
        return line;
    };
    const std::pair<Args, bool> cases[] = {
        {{"-n", "Diag"}, true},
        {{"-n", "diag"}, true},
        {{"-n", "DIAG"}, true},
        {{"-n", "\"Diag\""}, true},
        {{"-n", "\"dIaG\""}, true},
        {{"-n", " Diag"}, true},
        {{"-n", ";Diag;"}, true},
        {{"-n", ",Diag"}, true},
        {{"-n", "\tDiag"}, true},
        {{"-n", "Diag;x"}, true},
        {{"-n", "get;Diag"}, true},
        {{"-n", "g,diag"}, true},
        {{"-n", "GET \"Diag\""}, true},
        {{"-n", "\"get\";\"Diag\""}, true},
        {{"-n", "set;Diag"}, true},
        {{"-j", "-n", "Diag"}, true},
        {{"-n", "get;sn", "-n", "\"Diag\""}, true},
        {{"-n", "a", "-n", "b", "-n", "c", "-n", "d", "-n", "e", "-n", "diag"}, true},
        {{"-n", "Diag" + std::string(13, ';')}, true},
        {{"-n", words(15)}, true},
        {{"-n", "Diag" + std::string(14, ';')}, false},
        {{"-n", words(16)}, false},
        {{"-n", "Diagnostics"}, false},
        {{"-n", "Dia"}, false},
        {{"-n", "\"Diag"}, false},
        {{"-n", "Diag\""}, false},
        {{"-n", "Di\"ag\""}, false},
        {{"-n", "\"Di ag\""}, false},
        {{"-n", "\"\";Diag"}, false},
        {{"-n", "x;Diag"}, false},
        {{"-n", "get;sn"}, false},
        {{"-n", "get;sn", "-n", "get;Diagnostics"}, false},
    };
    for (const auto &[args, runs] : cases) {
        std::string joined;
        for (const auto &a : args) {
            joined += a + " ";
        }
        EXPECT_EQ(RunsDiagnostics(args), runs) << joined;
    }
}

JsonParm Proposed(const std::string &key, Json value)
{
    JsonParm p;
    p.key = key;
    p.friendlyName = key;
    p.newDynVal = std::move(value);
    return p;
}

TEST(NetIfcChange, PlansCheckedCommandsAndDefersTheAddress)
{
    JsonNetIfc body;
    body.url = "/u";
    body.parameters = std::vector<JsonParm>{Proposed("interface-mtu", 9000), Proposed("interface-ipaddress", "10.0.0.9"),
                                            Proposed("interface-gateway", ""), Proposed("interface-dhcp", false)};
    std::string error;
    auto plan = PlanNetIfcChange("DP1", body, error);
    ASSERT_TRUE(plan) << error;
    ASSERT_EQ(plan->size(), 4u);
    EXPECT_EQ((*plan)[0].command, "set;ethmtu;DP1;9000");
    EXPECT_FALSE((*plan)[0].deferred);
    EXPECT_EQ((*plan)[1].command, "set;ipaddress;DP1;10.0.0.9");
    EXPECT_TRUE((*plan)[1].deferred);
    EXPECT_EQ((*plan)[2].command, "set;ipgateway;DP1;none");
    EXPECT_EQ((*plan)[3].command, "set;ipdhcp;DP1;disabled");
}

// One command at most per parameter of the interface: a parameter named again is set once, to its last value, where
// it was first set (the address change too: one deferred command).
TEST(NetIfcChange, AParameterNamedAgainIsSetOnceToItsLastValueWhereItWasFirstSet)
{
    JsonNetIfc body;
    body.parameters = std::vector<JsonParm>{Proposed("interface-ipaddress", "10.0.0.8"), Proposed("interface-mtu", 1500),
                                            Proposed("interface-ipaddress", "10.0.0.9"), Proposed("interface-gateway", ""),
                                            Proposed("interface-mtu", 9000)};
    std::string error;
    auto plan = PlanNetIfcChange("DP2", body, error);
    ASSERT_TRUE(plan) << error;
    std::vector<std::pair<std::string, bool>> commands;
    for (const auto &step : *plan) {
        commands.emplace_back(step.command, step.deferred);
    }
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, bool>>{{"set;ipaddress;DP2;10.0.0.9", true},
                                                                   {"set;ethmtu;DP2;9000", false},
                                                                   {"set;ipgateway;DP2;none", false}}));
    // A value that is not what it claims is refused wherever it is, even where a later one would replace it.
    body.parameters = std::vector<JsonParm>{Proposed("interface-mtu", 100000), Proposed("interface-mtu", 9000)};
    EXPECT_FALSE(PlanNetIfcChange("DP2", body, error));
    EXPECT_EQ(error, "Invalid value for interface-mtu.");
}

// A body names at most as many parameters as an interface has (5); one more is refused with the route's error, before
// any of them is looked at.
TEST(NetIfcChange, ABodyNamingMoreParametersThanAnInterfaceHasIsRefused)
{
    const struct {
        std::size_t count;
        const char *key;
        bool taken;
    } cases[] = {
        {5, "interface-mtu", true},   {6, "interface-mtu", false},       {4000, "interface-mtu", false},
        {5, "interface-dns", false},  {6, "interface-dns", false},       {5, "interface-ipaddress", true},
        {6, "interface-ipaddress", false},
    };
    for (const auto &c : cases) {
        JsonNetIfc body;
        std::vector<JsonParm> list;
        for (std::size_t i = 0; i < c.count; ++i) {
            list.push_back(Proposed(c.key, std::string(c.key) == "interface-mtu" ? Json(9000) : Json("10.0.0." + std::to_string(i + 1))));
        }
        body.parameters = std::move(list);
        std::string error;
        auto plan = PlanNetIfcChange("DP1", body, error);
        EXPECT_EQ(plan.has_value(), c.taken) << c.count << " x " << c.key << ": " << error;
        if (plan) {
            ASSERT_EQ(plan->size(), 1u) << c.count << " x " << c.key;
        } else if (c.count > 5) {
            EXPECT_EQ(error, "Invalid input data.") << c.count << " x " << c.key;
        } else {
            EXPECT_EQ(error, "Invalid Command Option.") << c.count << " x " << c.key;
        }
    }
}

TEST(NetIfcChange, RefusesValuesThatAreNotWhatTheyClaim)
{
    const std::pair<const char *, Json> bad[] = {
        {"interface-ipaddress", "10.0.0.1;reboot"}, {"interface-ipaddress", "$(reboot)"},
        {"interface-subnetmask", "255.255.0.0 x"},  {"interface-gateway", "a'b"},
        {"interface-mtu", 100000},                  {"interface-mtu", "9000;x"},
        {"interface-dhcp", "on"},                   {"interface-dhcp", 1},
        {"interface-dns", "1.1.1.1"},
    };
    for (const auto &[key, value] : bad) {
        JsonNetIfc body;
        body.parameters = std::vector<JsonParm>{Proposed(key, value)};
        std::string error;
        EXPECT_FALSE(PlanNetIfcChange("DP1", body, error)) << key << " " << value.dump();
        EXPECT_FALSE(error.empty());
    }
    // The management port's MTU is shown only: sent back as shown, it is passed over.
    JsonNetIfc shown;
    shown.parameters = std::vector<JsonParm>{Proposed("interface-mtu", "Standard (1500)")};
    std::string none;
    auto plan = PlanNetIfcChange("MP1", shown, none);
    ASSERT_TRUE(plan) << none;
    EXPECT_TRUE(plan->empty());
    JsonNetIfc empty;
    std::string error;
    EXPECT_FALSE(PlanNetIfcChange("eth0", empty, error));
    EXPECT_EQ(error, "eth0 was not found.");
}

// A static file's media type is found by its extension in any letter case (a browser interface's files are named by
// whoever made it); a name without a known extension, or whose last dot is in a folder's name, is plain text.
TEST(StaticFiles, MediaTypeByTheExtensionInAnyCase)
{
    const struct {
        const char *name;
        const char *type;
    } cases[] = {
        {"/web/index.html", "text/html"},   {"/web/INDEX.HTML", "text/html"},  {"/web/Page.Htm", "text/html"},
        {"/web/app.js", "text/javascript"}, {"/web/App.JS", "text/javascript"}, {"/web/logo.PNG", "image/png"},
        {"/web/photo.JpEg", "image/jpeg"},  {"/web/font.WOFF2", "font/woff2"}, {"/web/site.CSS", "text/css"},
        {"/web/data.Json", "application/json"}, {"/web/notes", "text/plain"}, {"/web.d/notes", "text/plain"},
        {"/web/archive.tar.GZ", "application/gzip"}, {"/web/file.jss", "text/plain"}, {"/web/file.", "text/plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MediaTypeOf(c.name), c.type) << c.name;
    }
}

} // namespace
} // namespace restgate
