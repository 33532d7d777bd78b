// E-mail and system resources: parsers on the texts cmdpost prints, golden documents, checked change plans.
#include "email.h"
#include "fakecli.h"
#include "service.h"
#include "system.h"
#include "uniquefd.h"

#include "waitfor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

namespace restgate {
namespace {

TEST(Temperatures, HeadingAndRuleLinesArePassedOver)
{
    std::string reply = "Sensor (Degrees C)            Current   Warn      Crit      Status    \r\n"
                        "======================================================================\r\n"
                        "DDR Temperature               45        85        95        Good      \r\n"
                        "SFP DP1                       -3        70        80        Normal    \r\n"
                        "CPU Core                      101       95        105       Warning   \r\n"
                        "Board Inlet                   40        80        90\r\n";
    auto sensors = ParseTemperatures(reply);
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[0].toJson().dump(),
              R"({"Description":"Memory","TempState":"Good","Id":0,"Temperature":45,"TempThreshWarn":85,"TempThreshUpper":95})");
    EXPECT_EQ(sensors[1].description, "SFP");
    EXPECT_EQ(sensors[1].temperature, -3);
    EXPECT_EQ(sensors[2].description, "Temperature");
    EXPECT_EQ(sensors[2].id, 2);
    EXPECT_EQ(JsonTempSensor{}.toJson().dump(), R"({"Id":0})");
}

// cmdpost prints "Unknown" for a sensor whose read gave no number: the sensor stays, with its id, thresholds and
// state, and only its reading is left out; the sensors after it keep their ids.
TEST(Temperatures, ASensorWithoutAReadingKeepsItsPlace)
{
    std::string reply = "Sensor (Degrees C)            Current   Warn      Crit      Status    \r\n"
                        "======================================================================\r\n"
                        "DDR Temperature               Unknown   85        95        Warning   \r\n"
                        "SFP DP1                       41        70        80        Normal    \r\n"
                        "CPU Core                      n/a       95        105       Warning   \r\n";
    auto sensors = ParseTemperatures(reply);
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[0].toJson().dump(),
              R"({"Description":"Memory","TempState":"Warning","Id":0,"TempThreshWarn":85,"TempThreshUpper":95})");
    EXPECT_EQ(sensors[1].toJson().dump(),
              R"({"Description":"SFP","TempState":"Normal","Id":1,"Temperature":41,"TempThreshWarn":70,"TempThreshUpper":80})");
    EXPECT_EQ(sensors[2].toJson().dump(),
              R"({"Description":"Temperature","TempState":"Warning","Id":2,"TempThreshWarn":95,"TempThreshUpper":105})");
}

TEST(Recipients, SlotsFromTheListWithoutHeadingsOrFailures)
{
    std::string reply = ";Idx   Email Address                                      Level   \r\n"
                        ";---------------------------------------------------------------\r\n"
                        "1      ops@example.com                                    all     \r\n"
                        "2      none                                               warning \r\n"
                        "Failed to get email notify address index:3.\r\n"
                        "4      night@example.com                                  CRITICAL\r\n"
                        "5      quiet@example.com                                  none    \r\n";
    EXPECT_EQ(ParseRecipients(reply), (std::vector<RecipientSlot>{{1, "ops@example.com", "all"},
                                                                 {2, "none", "warning"},
                                                                 {4, "night@example.com", "critical"},
                                                                 {5, "quiet@example.com", "none"}}));
}

TEST(SystemFacts, RepliesParsed)
{
    EXPECT_EQ(ParseDelayHours("Informative: 4 hours"), "4");
    EXPECT_EQ(ParseDelayHours("24"), "24");
    const std::pair<const char *, const char *> connectors[] = {
        {"12", "1 external 2 internal"}, {"44", "4 external 4 internal"}, {"40", "4 external"},
        {"04", "4 internal"},            {"-2", "2 internal"},            {"00", "Unknown"},
        {"--", "Unknown"},               {"123", "Unknown"},              {"", "Unknown"},
    };
    for (const auto &[value, description] : connectors) {
        EXPECT_EQ(ConnConfigDescription(value), description) << value;
    }
    VersionFacts v = ParseVersionReport("Firmware: 2.08.0f4\nGUI Version: 1.2.3\nBuild Date: Dec  1 2026 10:00:00\n"
                                        "Build Type: Final\nOEM ID: 00010001\nOEM: VEXO KestrelGATE\n3310K\n");
    EXPECT_EQ(v.firmware, "2.08.0f4");
    EXPECT_EQ(v.guiVersion, "1.2.3");
    EXPECT_EQ(v.buildDate, "Dec 1 2026 10:00:00");
    EXPECT_EQ(v.buildType, "Final");
    EXPECT_EQ(v.oemId, "00010001");
    auto modes = ParseMappingModes("Current Mapping Mode: auto\r\nReservation Mode: aptpl\r\n");
    EXPECT_EQ(modes, (std::pair<Fact, Fact>{"auto", "aptpl"}));
    OsProps os = ParseOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    EXPECT_EQ(os.name, "Debian GNU/Linux");
    EXPECT_EQ(os.versionId, "12");
}

TEST(EmailModel, DocumentWithoutRecipientsAndReadingDefaults)
{
    JsonEmailMgt m = BuildEmailMgt("/e", {{{"email-notify", "enabled"}, {"email-informativedelay", "Informative: 8 hours"}}, {}});
    Json out = m.toJson();
    std::vector<std::string> keys;
    for (const auto &[k, v] : out.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Url", "Commands", "Parameters", "Recipients", "RecipientParams"}));
    EXPECT_EQ(out["Recipients"], Json::array());
    EXPECT_EQ(out["Parameters"][0]["CurrVal"], "enabled");
    EXPECT_EQ(out["Parameters"][3]["CurrVal"], "none"); // empty server address
    EXPECT_EQ(out["Parameters"][3]["MaxValSize"], 64);
    EXPECT_EQ(out["Parameters"][6]["CurrVal"], "");     // the password is never read
    EXPECT_EQ(out["Parameters"][8]["CurrVal"], "8");
    EXPECT_EQ(out["Parameters"][8]["WidgetOptions"]["1 Week"], "168");
    EXPECT_EQ(out["RecipientParams"][1]["DefVal"], "all");

    std::string error;
    auto in = JsonEmailMgt::fromJson(Json::parse(R"({"Url":"/e","Commands":[],"Recipients":[],
        "NewRecipients":[{"Id":"1"},{"Id":"1"}]})"), error);
    ASSERT_TRUE(in) << error;
    EXPECT_EQ(in->newRecipients->size(), 1u);
    EXPECT_EQ(in->toJson()["SavedRecipients"], Json::array());
    EXPECT_FALSE(JsonEmailMgt::fromJson(Json::parse(R"({"Url":"/e","Commands":[]})"), error));
}

JsonParm Proposed(const std::string &key, Json value)
{
    JsonParm p;
    p.key = key;
    p.friendlyName = key;
    p.currVal = std::move(value);
    return p;
}

JsonEmailRecipient Recipient(const std::string &id, const std::string &address, const std::string &level)
{
    JsonEmailRecipient r;
    r.id = id;
    r.parameters = std::vector<JsonParm>{Proposed("email-recipientaddress", address),
                                         Proposed("email-recipientalertlevel", level)};
    return r;
}

// The command lines of a change plan, in order.
std::vector<std::string> Commands(const std::vector<std::pair<std::string, std::string>> &plan)
{
    std::vector<std::string> commands;
    for (const auto &[failure, command] : plan) {
        commands.push_back(command);
    }
    return commands;
}

TEST(EmailChange, PasswordOnlyWhenGivenAndOnlyChangedSlots)
{
    JsonEmailMgt body;
    body.parameters = std::vector<JsonParm>{Proposed("email-notify", true), Proposed("email-password", ""),
                                            Proposed("email-serverport", "587"),
                                            Proposed("email-informativedelay", "24")};
    body.recipients = {Recipient("1", "ops@example.com", "all"), Recipient("2", "new@example.com", "warning")};
    std::vector<RecipientSlot> current = {{1, "ops@example.com", "all"}, {3, "old@example.com", "all"}};
    std::string error;
    auto plan = PlanEmailChange(body, current, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(Commands(*plan), (std::vector<std::string>{"set;emailnotify;enabled", "set;emailserverport;587",
                                                   "set;emaildelay;informative;24",
                                                   "set;emailnotifyaddress;2;new@example.com;warning",
                                                   "set;emailnotifyaddress;3;delete"}));
    EXPECT_EQ((*plan)[1].first, "Failed to set Server Port");
    EXPECT_EQ((*plan)[3].first, "Failed to set index 2");
    EXPECT_EQ((*plan)[4].first, "Failed to set index 3");
}

// One command at most per setting: a setting named again is set once, to the value it would have ended with (a
// password left empty sends nothing, so the one given before stays), where it was first set.
TEST(EmailChange, ASettingNamedAgainIsSetOnceToItsLastValueWhereItWasFirstSet)
{
    JsonEmailMgt body;
    body.parameters = std::vector<JsonParm>{Proposed("email-serverport", "25"), Proposed("email-notify", true),
                                            Proposed("email-password", "pw1"), Proposed("email-serverport", "587"),
                                            Proposed("email-password", ""), Proposed("email-notify", false)};
    std::string error;
    auto plan = PlanEmailChange(body, {}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(*plan, (std::vector<std::pair<std::string, std::string>>{
                         {"Failed to set Server Port", "set;emailserverport;587"},
                         {"Failed to set Email Notifications", "set;emailnotify;disabled"},
                         {"Failed to set Password", "set;emailpassword;pw1"}}));
}

// A body names at most as many settings as there are (10); one more is refused with the route's error, before any
// of them is looked at.
TEST(EmailChange, ABodyNamingMoreSettingsThanThereAreIsRefused)
{
    const char *keys[] = {"email-notify", "email-servertls", "email-serverstarttls", "email-smtpserver",
                          "email-serverport", "email-username", "email-password", "email-senderaddress",
                          "email-informativedelay", "email-warningdelay"};
    const Json values[] = {true, false, false, "smtp.example.com", "25", "bob", "pw", "a@example.com", "4", "8"};
    JsonEmailMgt body;
    body.parameters = std::vector<JsonParm>{};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        body.parameters->push_back(Proposed(keys[i], values[i]));
    }
    std::string error;
    auto plan = PlanEmailChange(body, {}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->size(), 10u);
    for (std::size_t count : {11, 4000}) {
        body.parameters->resize(count, Proposed("email-smtpserver", "smtp.example.com"));
        EXPECT_FALSE(PlanEmailChange(body, {}, error)) << count;
        EXPECT_EQ(error, "Invalid Input Type") << count;
    }
    body.parameters = std::vector<JsonParm>(10, Proposed("email-smtpserver", "smtp.example.com"));
    plan = PlanEmailChange(body, {}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(Commands(*plan), std::vector<std::string>{"set;emailserveraddress;smtp.example.com"});
}

// Both ends of the five recipient slots: the first and the fifth are written and cleared like the others.
TEST(EmailChange, FirstAndLastRecipientSlots)
{
    JsonEmailMgt body;
    body.recipients = {Recipient("1", "first@example.com", "critical"), Recipient("5", "last@example.com", "all")};
    std::string error;
    auto plan = PlanEmailChange(body, {}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(*plan, (std::vector<std::pair<std::string, std::string>>{
                         {"Failed to set index 1", "set;emailnotifyaddress;1;first@example.com;critical"},
                         {"Failed to set index 5", "set;emailnotifyaddress;5;last@example.com;all"}}));
    std::vector<RecipientSlot> current = {{1, "first@example.com", "critical"}, {5, "last@example.com", "all"}};
    plan = PlanEmailChange(JsonEmailMgt{}, current, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(*plan, (std::vector<std::pair<std::string, std::string>>{
                         {"Failed to set index 1", "set;emailnotifyaddress;1;delete"},
                         {"Failed to set index 5", "set;emailnotifyaddress;5;delete"}}));
}

// The document as the device shows it, sent back: empty settings ("none") are cleared, empty slots stay empty.
TEST(EmailChange, EmptyValuesAsShownClearTheirSettings)
{
    JsonEmailMgt body;
    body.parameters = std::vector<JsonParm>{Proposed("email-smtpserver", "none"), Proposed("email-serverport", "none"),
                                            Proposed("email-username", "none"),
                                            Proposed("email-senderaddress", "none")};
    body.recipients = {Recipient("1", "none", "all"), Recipient("2", "ops@example.com", "critical")};
    std::vector<RecipientSlot> current = {{1, "none", "all"}, {2, "ops@example.com", "critical"}};
    std::string error;
    auto plan = PlanEmailChange(body, current, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(Commands(*plan), (std::vector<std::string>{"set;emailserveraddress;delete", "set;emailserverport;delete",
                                                   "set;emailusername;delete", "set;emailfromaddress;delete"}));
}

TEST(EmailChange, ValuesThatWouldBreakACommandAreRefused)
{
    const std::pair<const char *, Json> bad[] = {
        {"email-smtpserver", "mail.example.com;reboot"}, {"email-serverport", "25 26"},
        {"email-username", "a b"},                       {"email-password", "p;w"},
        {"email-password", "p\nw"},                      {"email-senderaddress", "$(id)@example.com"},
        {"email-warningdelay", "3"},                     {"email-notify", "yes"},
        {"email-unknown", "x"},
    };
    for (const auto &[key, value] : bad) {
        JsonEmailMgt body;
        body.parameters = std::vector<JsonParm>{Proposed(key, value)};
        std::string error;
        EXPECT_FALSE(PlanEmailChange(body, {}, error)) << key << " " << value.dump();
        EXPECT_EQ(error == "Invalid Command Option.", std::string(key) == "email-unknown") << key << " " << error;
    }
    JsonEmailMgt body;
    body.recipients = {Recipient("6", "ops@example.com", "all")};
    std::string error;
    EXPECT_FALSE(PlanEmailChange(body, {}, error));
    body.recipients = {Recipient("1", "ops@example.com;x", "all")};
    EXPECT_FALSE(PlanEmailChange(body, {}, error));
}

// The sender, the recipients and the user name are what the command line stores: shorter than 50 characters.
TEST(EmailChange, AddressesAndUserNameAsLongAsTheCommandLineStores)
{
    const std::string address49 = std::string(37, 'a') + "@example.com";
    const std::string address50 = "a" + address49;
    const std::string user49(49, 'u');
    std::string error;
    JsonEmailMgt body;
    body.parameters = std::vector<JsonParm>{Proposed("email-senderaddress", address49),
                                            Proposed("email-username", user49)};
    body.recipients = {Recipient("1", address49, "all")};
    auto plan = PlanEmailChange(body, {}, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(Commands(*plan), (std::vector<std::string>{"set;emailfromaddress;" + address49,
                                                   "set;emailusername;" + user49,
                                                   "set;emailnotifyaddress;1;" + address49 + ";all"}));
    for (const auto &[key, value] : {std::pair<const char *, std::string>{"email-senderaddress", address50},
                                     {"email-username", user49 + "u"}}) {
        body = JsonEmailMgt{};
        body.parameters = std::vector<JsonParm>{Proposed(key, value)};
        EXPECT_FALSE(PlanEmailChange(body, {}, error)) << key;
        EXPECT_EQ(error, std::string("Invalid value for ") + key + ".");
    }
    body = JsonEmailMgt{};
    body.recipients = {Recipient("1", address50, "all")};
    EXPECT_FALSE(PlanEmailChange(body, {}, error));
    EXPECT_EQ(error, "Invalid recipient 1.");
}

// A change request that does not read as the e-mail resource is refused before anything runs.
TEST(EmailChange, BodiesThatDoNotReadRunNothing)
{
    test::FakeCli cli("*) echo 'Value = ' ;;");
    ServiceConfig config;
    config.tokenKeyFile = cli.scratch().path("none");
    RestService svc(config);
    const std::string parm = R"({"ParamType":"cmdpost","Key":"email-notify","FriendlyName":"N","KeyType":0,"ValType":3})";
    const std::string bodies[] = {
        "not json",
        "[]",
        R"({"Commands":[],"Recipients":[]})",                             // no Url
        R"({"Url":"/e","Recipients":[]})",                                // no Commands
        R"({"Url":"/e","Commands":[]})",                                  // no Recipients
        R"({"Url":5,"Commands":[],"Recipients":[]})",
        R"({"Url":"/e","Id":5,"Commands":[],"Recipients":[]})",
        R"({"Url":"/e","Commands":["jump"],"Recipients":[]})",
        R"({"Url":"/e","Commands":[],"Command":"jump","Recipients":[]})",
        R"({"Url":"/e","Commands":[],"Recipients":{}})",
        R"({"Url":"/e","Commands":[],"Recipients":[[]]})",
        R"({"Url":"/e","Commands":[],"Recipients":[{"Id":1}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[{"Parameters":{}}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":"x"})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":[{"Key":"email-notify"}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":[)" + parm.substr(0, parm.size() - 1) + R"(,"GroupId":23}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"NewRecipients":{}})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"NewRecipients":[{"Id":3}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"SavedRecipients":"x"})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"RecipientParams":[{}]})",
        R"({"Url":"/e","Commands":[],"Recipients":[],"RecipientParams":[)" + parm + R"(,7]})",
        // More settings than there are: refused before anything is read or set.
        R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":[)" + [&] {
            std::string list = parm.substr(0, parm.size() - 1) + R"(,"NewDynVal":"enabled"})";
            for (int i = 0; i < 10; ++i) {
                list += "," + list.substr(0, list.find('}') + 1);
            }
            return list;
        }() + "]}",
    };
    for (const auto &body : bodies) {
        Reply r = svc.setEmailMgt({"POST", "/api/1.0/Systems/0/EmailManagement", "", "h", body});
        EXPECT_EQ(r.status, 500) << body;
        EXPECT_EQ(r.body, R"({"Status":[{"Message":"Invalid Input Type","Severity":"error"}]})") << body;
    }
    EXPECT_TRUE(cli.calls().empty());
    // The same request, read as it should be, runs its command.
    Reply r = svc.setEmailMgt({"POST", "/api/1.0/Systems/0/EmailManagement", "", "h",
                               R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":[)" + parm.substr(0, parm.size() - 1) +
                                   R"(,"GroupId":22,"NewDynVal":"enabled"}]})"});
    EXPECT_EQ(r.status, 200) << r.body;
    auto calls = cli.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"-n", "set;emailnotify;enabled"}), calls.end());
}

TEST(SystemDoc, KeysInOrderAndRefusedSetsReported)
{
    test::FakeCli cli("get\\;temperature) printf 'Sensor (Degrees C)            Current   Warn      Crit      Status\\n"
                      "DDR Temperature               45        85        95        Good\\n' ;;\n"
                      "get\\;emailnotifyaddress) printf '1      ops@example.com                                    all\\n' ;;\n"
                      "get\\;controllername) echo 'ControllerName = bridge-7' ;;\n"
                      "set\\;emailserverport\\;*) printf '\\r\\nERROR  Invalid port.\\r\\n' ;;\n"
                      "*) echo 'Value = ' ;;");
    ServiceConfig config;
    config.tokenKeyFile = cli.scratch().path("none");
    RestService svc(config);
    svc.initSystem();
    RequestView req{"GET", "/api/1.0/Systems/0", "", "192.168.0.1", ""};
    Json doc = Json::parse(svc.getSystemInfo(req).body);
    std::vector<std::string> keys;
    for (const auto &[k, v] : doc.items()) {
        keys.push_back(k);
    }
    std::vector<std::string> head(keys.begin(), keys.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"FlashMgt", "Url", "Id", "OsType"}));
    EXPECT_EQ(keys.back(), "StorageTargets");
    EXPECT_EQ(doc["FriendlyName"], "bridge-7");
    EXPECT_EQ(doc["Temps"].size(), 1u);
    EXPECT_EQ(doc["EmailMgt"]["Recipients"][0]["Id"], "1");
    EXPECT_EQ(doc["SasConfiguration"], "Unknown");
    EXPECT_EQ(doc["EthernetInterfaces"].dump(),
              R"({"Url":"/api/1.0/EthernetInterfaces","Members":[{"Url":"/api/1.0/EthernetInterfaces/MP1","Id":"MP1"},)"
              R"({"Url":"/api/1.0/EthernetInterfaces/DP1","Id":"DP1"},{"Url":"/api/1.0/EthernetInterfaces/DP2","Id":"DP2"}]})");

    RequestView post{"POST", "/api/1.0/Systems/0/EmailManagement", "", "192.168.0.1",
                     R"({"Url":"/e","Commands":[],"Recipients":[],"Parameters":[)"
                     R"({"ParamType":"cmdpost","Key":"email-serverport","FriendlyName":"Server Port","KeyType":0,"ValType":1,"CurrVal":"70000"}]})"};
    Reply refused = svc.setEmailMgt(post);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(Json::parse(refused.body)["Status"][0]["Message"], "Invalid value for email-serverport.");
    post.body = R"({"Url":"/e","Commands":[],"Recipients":[{"Id":"1","Parameters":[)"
                R"({"ParamType":"cmdpost","Key":"email-recipientaddress","FriendlyName":"A","KeyType":0,"ValType":1,"CurrVal":"ops@example.com"},)"
                R"({"ParamType":"cmdpost","Key":"email-recipientalertlevel","FriendlyName":"L","KeyType":0,"ValType":1,"CurrVal":"all"}]}],"Parameters":[)"
                R"({"ParamType":"cmdpost","Key":"email-serverport","FriendlyName":"Server Port","KeyType":0,"ValType":1,"CurrVal":"25"}]})";
    Reply failed = svc.setEmailMgt(post);
    EXPECT_EQ(failed.status, 500);
    Json out = Json::parse(failed.body);
    EXPECT_EQ(out["Status"][0]["Message"], "Failed to set Server Port:\nERROR  Invalid port.");
    EXPECT_EQ(out["Url"], "/api/1.0/Systems/0/EmailManagement");
    for (const auto &run : cli.calls()) {
        EXPECT_NE(run.back().substr(0, 22), "set;emailnotifyaddress") << "unchanged slot rewritten";
    }
}

} // namespace
} // namespace restgate

namespace restgate {
namespace {

// A reply's body: its text, or what its file holds (read from the file the reply opened).
std::string BodyOf(const Reply &r)
{
    if (!r.file) {
        return r.body;
    }
    std::string out(r.file->size, '\0');
    const ssize_t n = pread(r.file->fd->get(), out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST(Report, FreshArchiveOrErrorNeverAStaleOne)
{
    test::Scratch files;
    std::string archive = files.path("diag.tgz");
    std::string mode = files.path("diag-mode");
    files.write("member.txt", "diagnostics\n");
    // The stand-in's Diag: a whole archive, a failed run, or what a full /home leaves (an archive of an empty tar, one
    // cut short).
    test::FakeCli cli("Diag) m=$(cat '" + mode + "' 2>/dev/null)\n"
                      "  case \"$m\" in\n"
                      "  fail) echo 'Diag failed'; exit 255 ;;\n"
                      "  empty) : | gzip > '" + archive + "' ;;\n"
                      "  link) ln -s '" + files.path("victim.tgz") + "' '" + archive + "' ;;\n"
                      "  cut) tar czf whole.tgz -C '" + files.path("") + "' member.txt; head -c 40 whole.tgz > '" +
                      archive + "' ;;\n"
                      "  *) tar czf '" + archive + "' -C '" + files.path("") + "' member.txt ;;\n"
                      "  esac ;;\n*) echo 'Value = ' ;;");
    ServiceConfig config;
    config.tokenKeyFile = files.path("none");
    config.reportFile = archive;
    config.diagTurnFile = files.path("diag.lck");
    RestService svc(config);
    RequestView req{"POST", "/api/1.0/Systems/0/Report", "", "h", R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})"};

    Reply good = svc.getSystemFile(req);
    EXPECT_EQ(good.status, 200);
    ASSERT_TRUE(good.file) << "the archive is sent from its file";
    EXPECT_EQ(good.body, "");
    EXPECT_EQ(BodyOf(good), files.read("diag.tgz"));
    EXPECT_EQ(BodyOf(good).substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(good.contentType, "application/gzip");

    files.write("diag-mode", "fail");
    Reply failed = svc.getSystemFile(req);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(Json::parse(failed.body)["Status"][0]["Message"], "CLI error Diag failed");
    EXPECT_FALSE(std::filesystem::exists(archive)); // the earlier archive was removed before the run

    // An archive that holds no file, or not the whole of one, is no diagnostic file.
    for (const char *broken : {"empty", "cut"}) {
        files.write("diag-mode", broken);
        Reply r = svc.getSystemFile(req);
        EXPECT_TRUE(std::filesystem::exists(archive)) << broken;
        EXPECT_EQ(r.status, 500) << broken;
        EXPECT_EQ(Json::parse(r.body)["Status"][0]["Message"], "Diagnostic file does not exist.") << broken;
    }
    // The archive's folder is another account's: a link put in the archive's place (to a whole archive of root's)
    // is not the archive, and what it points at is neither sent nor removed.
    ASSERT_EQ(std::system(("tar czf '" + files.path("victim.tgz") + "' -C '" + files.path("") + "' member.txt").c_str()),
              0);
    const std::string victim = files.read("victim.tgz");
    files.write("diag-mode", "link");
    for (int i = 0; i < 2; ++i) {
        Reply r = svc.getSystemFile(req);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(Json::parse(r.body)["Status"][0]["Message"], "Diagnostic file does not exist.");
        EXPECT_EQ(files.read("victim.tgz"), victim) << "the second run removed the link, not what it points at";
    }

    const std::pair<const char *, const char *> bad[] = {
        {R"({"Url":"r","Commands":[],"Format":"zip","Enabled":true,"InProg":false})", "Invalid command."},
        {R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Format":"tgz","InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":"yes","InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":0})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Format":5,"Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Format":"tgz","FilePath":5,"Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Commands":[],"Format":"tgz","Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Format":"tgz","Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":["jump"],"Format":"tgz","Enabled":true,"InProg":false})", "Invalid input data."},
        {R"({"Url":"r","Commands":[],"Command":"jump","Format":"tgz","Enabled":true,"InProg":false})", "Invalid input data."},
        {"[]", "Invalid input data."},
    };
    for (const auto &[body, message] : bad) {
        req.body = body;
        EXPECT_EQ(Json::parse(svc.getSystemFile(req).body)["Status"][0]["Message"], message) << body;
    }
}

// A diagnostics run removes the newest archive, which a report's reply may still be reading: while the most archives
// are held open by replies, a report (or a Diag of the command resource) runs nothing and gets the error reply once
// it has waited the time a run may take; as soon as a reply lets its archive go, the next one runs.
TEST(Report, NoRunWhileTheMostArchivesAreStillRead)
{
    test::Scratch files;
    const std::string archive = files.path("diag.tgz");
    files.write("member.txt", "diagnostics\n");
    test::FakeCli cli("Diag) tar czf '" + archive + "' -C '" + files.path("") + "' member.txt ;;\n*) echo 'Value = ' ;;");
    ServiceConfig config;
    config.tokenKeyFile = files.path("none");
    config.reportFile = archive;
    config.diagTurnFile = files.path("diag.lck");
    config.archivesRead = 2;
    config.reportLimit = std::chrono::milliseconds(300);
    RestService svc(config);
    RequestView req{"POST", "/api/1.0/Systems/0/Report", "", "h", R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})"};
    auto diagRuns = [&cli] {
        const auto calls = cli.calls();
        return std::count_if(calls.begin(), calls.end(), [](const auto &run) { return run.back() == "Diag"; });
    };

    std::vector<Reply> read;
    for (int i = 0; i < 2; ++i) {
        read.push_back(svc.getSystemFile(req));
        EXPECT_EQ(read.back().status, 200) << "report " << i + 1;
    }
    EXPECT_EQ(diagRuns(), 2);
    Reply refused = svc.getSystemFile(req);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(Json::parse(refused.body)["Status"][0]["Message"], "Diagnostic file does not exist.");
    EXPECT_EQ(Json::parse(svc.postCliCommand({"POST", "/api/1.0/Systems/0/CliCommand", "", "h",
                                              R"({"Url":"c","Commands":["exec"],"Arguments":["-n","Diag"]})"})
                              .body)["ExitCode"],
              -3);
    EXPECT_EQ(diagRuns(), 2) << "a run while two archives were read";

    read.erase(read.begin()); // its reader is done
    Reply next = svc.getSystemFile(req);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(diagRuns(), 3);
}

// Reports take turns: no two diagnostics runs overlap, each archive sent is the one its own run made, and a request
// that does not get its turn within the time a run may take gets the error reply instead of someone else's file.
// Each run is handed the turn: the lock is held by its report while it runs, and its descriptor 3 is that lock.
TEST(Report, OneRunAtATimeAndNoTurnWithinTheLimitIsAnError)
{
    test::Scratch files;
    const std::string archive = files.path("diag.tgz");
    const std::string lock = files.path("diag.lck");
    test::FakeCli cli("Diag) [ -e running ] && echo overlap >> overlaps; touch running\n"
                      "  [ \"$KG_DIAG_TURN_FD\" = 3 ] && flock -n 3 true || echo 'not handed down' >> overlaps\n"
                      "  flock -n '" + lock + "' true && echo 'not held' >> overlaps\n"
                      "  sleep 1.1; echo $$ > run-$$; tar czf '" + archive + "' run-$$; rm -f running run-$$ ;;\n"
                      "*) echo 'Value = ' ;;");
    ServiceConfig config;
    config.tokenKeyFile = files.path("none");
    config.reportFile = archive;
    // The limit holds for the wait for the turn and for the run itself: a run of 1.1 s and its few programs fit
    // into it with room for a loaded machine, and two runs do not.
    config.reportLimit = std::chrono::milliseconds(2000);
    config.diagTurnFile = lock;
    RestService svc(config);
    const RequestView req{"POST", "/api/1.0/Systems/0/Report", "", "h",
                          R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})"};

    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < 4; ++i) {
        replies.push_back(std::async(std::launch::async, [&] { return svc.getSystemFile(req); }));
    }
    std::set<std::string> archives;
    int refused = 0;
    for (auto &reply : replies) {
        Reply r = reply.get();
        if (r.status == 200) {
            EXPECT_EQ(BodyOf(r).substr(0, 2), "\x1f\x8b");
            EXPECT_TRUE(archives.insert(BodyOf(r)).second) << "one archive sent twice";
        } else {
            EXPECT_EQ(Json::parse(r.body)["Status"][0]["Message"], "Diagnostic file does not exist.");
            ++refused;
        }
    }
    // Each run takes at least 1.1 s: the first two fit into the time the others wait, the last two cannot.
    EXPECT_GE(archives.size(), 1u);
    EXPECT_GE(refused, 2);
    EXPECT_EQ(cli.scratch().read("overlaps"), "");
    EXPECT_EQ(cli.calls().size(), 4u - refused); // a request without its turn runs nothing
    // Whoever else holds the turn (a Diag of a session) keeps every report waiting.
    kg::DiagTurn other = kg::DiagTurnTake(std::chrono::milliseconds(0), lock);
    ASSERT_TRUE(other);
    EXPECT_EQ(Json::parse(svc.getSystemFile(req).body)["Status"][0]["Message"], "Diagnostic file does not exist.");
    EXPECT_EQ(cli.calls().size(), 4u - refused);
}

} // namespace
} // namespace restgate

namespace restgate {
namespace {

// A service whose firmware folders are in a scratch folder: "work" (where the private folders of the uploads are
// made) and "sftp".
ServiceConfig UploadConfig(const test::Scratch &files)
{
    std::filesystem::create_directories(files.path("work"));
    std::filesystem::create_directories(files.path("sftp"));
    ServiceConfig config;
    config.tokenKeyFile = files.path("none");
    config.workRoot = files.path("work");
    config.fwDestDir = files.path("sftp") + "/";
    config.fwUpdating = files.path("fwupdating");
    return config;
}

// The names in a folder.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FirmwareUpload, ImageIsHandedOnOrRefused)
{
    test::Scratch files;
    RestService svc(UploadConfig(files));
    const std::string image("ZBD\0image", 9);
    const std::string json = R"({"Url":"f","Commands":["upload"],"Command":"upload"})";
    auto request = [&](const std::string &jsonPart, std::string_view imagePart) {
        RequestView req{"POST", "/api/1.0/Systems/0/FlashManagement", "", "h", "", {}};
        req.parts.push_back({"JsonData", "application/json", jsonPart});
        if (!imagePart.empty()) {
            req.parts.push_back({"FileData", "application/octet-stream", imagePart});
        }
        return req;
    };
    auto message = [](const Reply &r) { return Json::parse(r.body)["Status"][0]["Message"]; };

    Reply done = svc.postFlashInfo(request(json, image));
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(Json::parse(done.body)["FlashStatus"], "idle");
    EXPECT_EQ(files.read("sftp/newFw.zbd"), image);
    EXPECT_TRUE(Names(files.path("work")).empty()) << "the upload's private folder is gone";
    EXPECT_EQ(Names(files.path("sftp")), std::vector<std::string>{"newFw.zbd"});

    EXPECT_EQ(message(svc.postFlashInfo(request(json, ""))), "Invalid firmware file");
    const char *unreadable[] = {
        "{",
        R"({"Commands":["upload"]})",                                  // no Url
        R"({"Url":"f"})",                                              // no Commands
        R"({"Url":"f","Commands":["jump"]})",
        R"({"Url":"f","Commands":[],"Command":7})",
        R"({"Url":"f","Commands":[],"Format":5})",
        R"({"Url":"f","Commands":[],"ImgName":false})",
    };
    for (const char *text : unreadable) {
        EXPECT_EQ(message(svc.postFlashInfo(request(text, image))), "Invalid Input Type") << text;
    }
    // A form without a name of the image and with a format of it is read.
    EXPECT_EQ(svc.postFlashInfo(request(R"({"Url":"f","Commands":[],"Format":"zbd"})", image)).status, 200);
    EXPECT_EQ(message(svc.postFlashInfo(request(R"({"Url":"f","Commands":[],"Command":"delete"})", image))),
              "Unsupported command");
    files.write("fwupdating", "40");
    EXPECT_EQ(message(svc.postFlashInfo(request(json, image))), "Busy");
}

// Uploads take turns on the fixed name of the image: parallel uploads each hand on a whole image and leave no work
// file behind.
TEST(FirmwareUpload, ParallelUploadsEachHandOnAWholeImage)
{
    test::Scratch files;
    ServiceConfig config = UploadConfig(files);
    config.turnWaiters = 5; // all but the first may wait
    RestService svc(config);
    const std::string json = R"({"Url":"f","Commands":["upload"],"Command":"upload"})";
    std::vector<std::string> images;
    for (char c : {'a', 'b', 'c', 'd', 'e', 'f'}) {
        images.push_back(std::string(8u << 20, c));
    }
    std::vector<std::future<Reply>> replies;
    for (const auto &image : images) {
        replies.push_back(std::async(std::launch::async, [&svc, &json, &image] {
            RequestView req{"POST", "/api/1.0/Systems/0/FlashManagement", "", "h", "", {}};
            req.parts.push_back({"JsonData", "application/json", json});
            req.parts.push_back({"FileData", "application/octet-stream", image});
            return svc.postFlashInfo(req);
        }));
    }
    for (auto &reply : replies) {
        Reply r = reply.get();
        EXPECT_EQ(r.status, 200) << r.body;
    }
    EXPECT_NE(std::find(images.begin(), images.end(), files.read("sftp/newFw.zbd")), images.end());
    EXPECT_TRUE(Names(files.path("work")).empty());
}

// The SFTP folder is another account's: a link under the image's name, or in the folder's place, never has the image
// written through it. A link at the name is replaced by the image; a folder that is a link refuses the upload.
TEST(FirmwareUpload, ALinkInTheSftpFolderIsNeverWrittenThrough)
{
    test::Scratch files;
    RestService svc(UploadConfig(files));
    files.write("victim.txt", "root's own text");
    std::filesystem::create_directories(files.path("victim"));
    files.write("victim/newFw.zbd", "root's own image");
    const std::string json = R"({"Url":"f","Commands":["upload"],"Command":"upload"})";
    const std::string image("ZBD\0image", 9);
    RequestView req{"POST", "/api/1.0/Systems/0/FlashManagement", "", "h", "", {}};
    req.parts.push_back({"JsonData", "application/json", json});
    req.parts.push_back({"FileData", "application/octet-stream", image});

    std::filesystem::create_symlink(files.path("victim.txt"), files.path("sftp/newFw.zbd"));
    EXPECT_EQ(svc.postFlashInfo(req).status, 200);
    EXPECT_FALSE(std::filesystem::is_symlink(files.path("sftp/newFw.zbd")));
    EXPECT_EQ(files.read("sftp/newFw.zbd"), image);

    std::filesystem::rename(files.path("sftp"), files.path("sftp.real"));
    std::filesystem::create_symlink(files.path("victim"), files.path("sftp"));
    const Reply refused = svc.postFlashInfo(req);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(Json::parse(refused.body)["Status"][0]["Message"], "Failed to save firmware file for update.");
    EXPECT_EQ(files.read("victim.txt"), "root's own text");
    EXPECT_EQ(files.read("victim/newFw.zbd"), "root's own image");
    EXPECT_EQ(Names(files.path("victim")), std::vector<std::string>{"newFw.zbd"});
    EXPECT_TRUE(Names(files.path("work")).empty());
}

// While one upload holds the turn (its copy waits at a gate, a FIFO nobody writes into yet), three more wait for it
// and a fourth is refused at once; once the gate opens, the three waiting hand on their images in turn.
TEST(FirmwareUpload, AFewWaitForTheTurnAndAFurtherOneIsRefusedAtOnce)
{
    using namespace std::chrono_literals;
    test::Scratch files;
    ServiceConfig config = UploadConfig(files);
    // A copy that is never let through, and a wait for the turn, end then (when this test fails); long enough for a
    // loaded machine, or one that emulates another's processor, to get to the gate.
    config.uploadLimit = 90s;
    const std::string gate = files.path("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    std::filesystem::create_directories(files.path("copied"));
    // The copy program: notes that it began and what it copies, waits at the gate, then copies.
    config.fwCopy = files.write("copy", "#!/bin/sh\necho began >> '" + files.path("began") + "'\ncat \"$1\" > '" +
                                            files.path("copied") + "/'$$\ncat '" + gate +
                                            "' > /dev/null\nexec /usr/bin/cp \"$@\"\n",
                                0700);
    RestService svc(config);
    const std::string json = R"({"Url":"f","Commands":["upload"],"Command":"upload"})";
    auto upload = [&svc, &json](char c) {
        return std::async(std::launch::async, [&svc, &json, c] {
            const std::string image(4096, c); // (a part's content is a view of it)
            RequestView req{"POST", "/api/1.0/Systems/0/FlashManagement", "", "h", "", {}};
            req.parts.push_back({"JsonData", "application/json", json});
            req.parts.push_back({"FileData", "application/octet-stream", image});
            return svc.postFlashInfo(req);
        });
    };
    std::vector<std::future<Reply>> replies;
    replies.push_back(upload('a'));
    ASSERT_TRUE(kg::test::WaitFor(60s, [&] { return files.read("began") == "began\n"; })) << "the first copy began";
    for (char c : {'b', 'c', 'd'}) {
        replies.push_back(upload(c));
        EXPECT_EQ(replies.back().wait_for(500ms), std::future_status::timeout) << c << " waits for the turn";
    }
    auto refused = upload('e');
    ASSERT_EQ(refused.wait_for(60s), std::future_status::ready) << "answered while the turn is held";
    EXPECT_EQ(Json::parse(refused.get().body)["Status"][0]["Message"], "Failed to save firmware file for update.");
    for (auto &reply : replies) {
        ASSERT_EQ(reply.wait_for(0ms), std::future_status::timeout) << "all four are still there";
    }
    // The gate lets the copies through one after the other: once copy n has begun (the one before it has ended: the
    // turn is one at a time), an opening for writing meets its reader, and the closing lets it on.
    for (size_t n = 0; n < replies.size(); ++n) {
        const std::string began(6 * (n + 1), ' ');
        ASSERT_TRUE(kg::test::WaitFor(60s, [&] { return files.read("began").size() == began.size(); }))
            << "copy " << n << " began";
        kg::UniqueFd writer;
        ASSERT_TRUE(kg::test::WaitFor(60s, [&] {
            writer.reset(open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            return static_cast<bool>(writer);
        })) << "copy " << n << " reached the gate";
    }
    for (auto &reply : replies) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "an upload was not answered once its copy went on";
        Reply r = reply.get();
        EXPECT_EQ(r.status, 200) << r.body;
    }
    std::vector<std::string> received;
    for (const std::string &name : Names(files.path("copied"))) {
        received.push_back(files.read("copied/" + name));
    }
    std::sort(received.begin(), received.end());
    const std::vector<std::string> images = {std::string(4096, 'a'), std::string(4096, 'b'), std::string(4096, 'c'),
                                             std::string(4096, 'd')};
    EXPECT_EQ(received, images);
    EXPECT_NE(std::find(images.begin(), images.end(), files.read("sftp/newFw.zbd")), images.end());
    EXPECT_TRUE(Names(files.path("work")).empty());
}

} // namespace
} // namespace restgate
