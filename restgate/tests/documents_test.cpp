// Whole documents against files written by hand (golden/), each field with a value of its own, so that a value put
// under the wrong key or a reply read the wrong way shows; the e-mail delays, the link facts and the exit status of
// the command pass-through as cmdpost prints them.
#include "email.h"
#include "fakecli.h"
#include "params.h"
#include "service.h"
#include "storage.h"
#include "system.h"
#include "textutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace restgate {
namespace {

// A golden document, written compact in its keys' order.
std::string Golden(const std::string &name)
{
    std::ifstream in(std::string(RESTGATE_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Json doc = Json::parse(text, nullptr, false);
    return doc.is_discarded() ? "<unreadable " + name + ">" : doc.dump();
}

ServiceConfig NoKeyConfig(const test::FakeCli &cli)
{
    ServiceConfig config;
    config.tokenKeyFile = cli.scratch().path("none");
    return config;
}

TEST(Documents, EthernetInterfacesWithLinkFacts)
{
    test::FakeCli cli("get\\;ethhwaddr\\;MP1) echo 'EthHwAddr = 00:0a:0b:0c:0d:01' ;;\n"
                      "get\\;ethhwaddr\\;DP1) echo 'EthHwAddr = 00:0a:0b:0c:0d:02' ;;\n"
                      "get\\;ipaddress\\;MP1) echo 'IPAddress = 192.168.0.1' ;;\n"
                      "get\\;ipaddress\\;DP1) echo 'IPAddress = 10.0.0.7 (DHCP)' ;;\n"
                      "get\\;ipdhcp\\;MP1) echo 'IPDHCP = disabled' ;;\n"
                      "get\\;ipdhcp\\;DP1) echo 'IPDHCP = enabled' ;;\n"
                      "get\\;ipsubnetmask\\;MP1) echo 'IPSubnetMask = 255.255.0.0' ;;\n"
                      "get\\;ipsubnetmask\\;DP1) echo 'IPSubnetMask = 255.240.0.0' ;;\n"
                      "get\\;ipgateway\\;MP1) echo 'IPGateway = none' ;;\n"
                      "get\\;ipgateway\\;DP1) echo 'IPGateway = 10.0.0.254' ;;\n"
                      "get\\;ethmtu\\;all) printf '  DP1  9000\\r\\n  DP2  1280\\r\\n  MP1  1500\\r\\n' ;;\n"
                      "get\\;ethport) printf '; Port Status   Speed\\r\\n;========================\\r\\n"
                      "  DP1  Up       10000\\r\\n  DP2  Error    Error\\r\\n  MP1  Down     1000\\r\\n' ;;\n"
                      "*) echo 'Value = ' ;;");
    RestService svc(NoKeyConfig(cli));
    svc.initNetInterface();
    for (const char *port : {"MP1", "DP1"}) {
        std::string path = std::string("/api/1.0/EthernetInterfaces/") + port;
        Reply r = svc.getNetIfcInfo({"GET", path, "", "192.168.0.1", ""}, port);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, Golden(std::string("netifc-") + (port[0] == 'M' ? "mp1" : "dp1") + ".json")) << port;
    }
}

TEST(Documents, EthernetInterfaceReadsThatFailGiveEmptyValues)
{
    test::FakeCli cli("get\\;ipdhcp\\;MP1) echo 'IPDHCP = enabled' ;;\n"
                      "get\\;ipsubnetmask\\;MP1) printf 'ERROR  Access Denied.\\r\\n' ;;\n"
                      "get\\;ipgateway\\;MP1) echo 'IPGateway = 192.168.0.254'; exit 254 ;;\n"
                      "get\\;ethmtu\\;all) printf '  MP1  1500\\r\\n'; exit 1 ;;\n"
                      "get\\;ethport) exit 0 ;;\n"
                      "*) echo 'Value = ' ;;");
    RestService svc(NoKeyConfig(cli));
    Reply r = svc.getNetIfcInfo({"GET", "/api/1.0/EthernetInterfaces/MP1", "", "192.168.0.1", ""}, "MP1");
    EXPECT_EQ(r.status, 200);
    Json doc = Json::parse(r.body);
    const char *keys[] = {"interface-dhcp", "interface-ipaddress", "interface-subnetmask", "interface-gateway",
                          "interface-mtu"};
    const char *values[] = {"enabled", "", "", "", ""};
    ASSERT_EQ(doc["Parameters"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(doc["Parameters"][i]["Key"], keys[i]);
        EXPECT_EQ(doc["Parameters"][i]["CurrVal"], values[i]) << keys[i];
    }
    EXPECT_FALSE(doc.contains("LinkStatus"));
    EXPECT_FALSE(doc.contains("LinkSpeed"));
    // Each read ran once.
    std::vector<std::string> commands;
    for (const auto &run : cli.calls()) {
        commands.push_back(run.back());
    }
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"get;ethmtu;all", "get;ethport", "get;ipdhcp;MP1",
                                                  "get;ipgateway;MP1", "get;ipsubnetmask;MP1"}));
}

TEST(Documents, SystemDocumentFieldByField)
{
    SystemFacts facts;
    facts.controllerName = "bridge-7";
    facts.serial = "SN4711";
    facts.vendor = "VEXO-V";
    facts.product = "3310K-P";
    facts.model = "KG-81";
    facts.mappingMode = "auto";
    facts.reservationMode = "aptpl";
    facts.sasConfiguration = ConnConfigDescription("12");
    facts.version = ParseVersionReport("Firmware: 2.08.0f4\nGUI Version: 1.2.3\nBuild Date: Dec  1 2026 10:00:00\n"
                                       "Build Type: Final\nOEM ID: 00010001  A7\n");
    facts.os = ParseOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                              "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n");
    SystemDocInput in;
    in.base = "/api/1.0";
    in.id = "0";
    in.facts = &facts;
    in.emailMgt = JsonEmailMgt{};
    in.emailMgt->url = "/api/1.0/Systems/0/EmailManagement";
    in.emailMgt->commands = {JsonActionCmd::update};
    in.temps = ParseTemperatures("DDR Temperature               45        85        95        Good\n");
    in.upTime = "3 hours, 4 minutes";
    in.upTimeSeconds = 11040;
    in.date = "Sat Dec 12 18:00:00 UTC 2026";
    in.flash = {"flashing", 30};
    in.interfaces = {"MP1", "DP1"};
    EXPECT_EQ(BuildSystemDoc(in).toJson().dump(), Golden("system.json"));
}

// The start-up facts are written as the unit gave them: an empty value (a unit without a controller name) as an
// empty text under both of its keys, a value the unit did not give (a refused or failed get, a missing line) not
// at all.
TEST(Documents, StartUpFactsAreWrittenAsTheUnitGaveThem)
{
    test::FakeCli cli("get\\;controllername) printf 'ControllerName = \\r\\n' ;;\n"
                      "get\\;sn) printf 'SN = QG3310K000111\\r\\n' ;;\n"
                      "get\\;VendorID) printf 'ERROR  Command not supported in this firmware.\\r\\n' ;;\n"
                      "get\\;ProductID) printf 'ProductID = \\r\\n' ;;\n"
                      "get\\;ModelNumber) exit 1 ;;\n"
                      "get\\;iSCSIMappingMode) printf 'Current Mapping Mode  = \\r\\n' ;;\n"
                      "all) printf 'Firmware: \\nBuild Type: Final\\nOEM ID: 00010001\\n' ;;\n"
                      "*) echo 'Value = ' ;;");
    RestService svc(NoKeyConfig(cli));
    svc.initSystem();
    Json doc = Json::parse(svc.getSystemInfo({"GET", "/api/1.0/Systems/0", "", "h", ""}).body);
    const std::pair<const char *, Json> written[] = {
        {"ControllerName", ""}, {"FriendlyName", ""},  {"SerialNumber", "QG3310K000111"}, {"ProdName", ""},
        {"FirmwareVersion", ""}, {"BuildType", "Final"}, {"OemId", "00010001"},           {"MappingMode", ""},
    };
    for (const auto &[key, value] : written) {
        EXPECT_EQ(doc.value(key, Json("(missing)")), value) << key;
    }
    for (const char *key : {"Oem", "Device", "GuiVersion", "BuildDate", "OemVersion", "ReservationMode"}) {
        EXPECT_FALSE(doc.contains(key)) << key << " = " << doc.value(key, Json());
    }
}

TEST(Documents, EmailDelaysAreTheHoursOfTheirReplies)
{
    // cmdpost prints the delays as text, not as "name = value".
    test::FakeCli cli("get\\;EmailDelay\\;Informative) printf 'informative delay: 8 hours\\r\\n' ;;\n"
                      "get\\;EmailDelay\\;Warning) printf 'warning delay:     168 hours\\r\\n' ;;\n"
                      "get\\;EmailNotify) echo 'EmailNotify = enabled' ;;\n"
                      "*) echo 'Value = ' ;;");
    RestService svc(NoKeyConfig(cli));
    Json doc = Json::parse(svc.getSystemInfo({"GET", "/api/1.0/Systems/0", "", "h", ""}).body);
    const Json &parms = doc["EmailMgt"]["Parameters"];
    ASSERT_EQ(parms.size(), 10u);
    EXPECT_EQ(parms[0]["CurrVal"], "enabled");
    struct Case {
        std::size_t index;
        const char *key;
        const char *hours;
    };
    for (const Case &c : {Case{8, "email-informativedelay", "8"}, Case{9, "email-warningdelay", "168"}}) {
        EXPECT_EQ(parms[c.index]["Key"], c.key);
        EXPECT_EQ(parms[c.index]["CurrVal"], c.hours) << c.key;
        EXPECT_EQ(parms[c.index]["Stores"], Json::parse(std::string(R"([{"Id":2,"SavedVal":")") + c.hours + "\"}]"));
    }
}

TEST(Documents, CliCommandCarriesTheExitStatusCmdpostReturned)
{
    // A failed command's output is the reply's Stdout, once; its status is the output's first line, 256 bytes of it
    // at most, cut before a character.
    const std::string x256(256, 'x');
    std::string e200;
    for (int i = 0; i < 200; ++i) {
        e200 += "\xc3\xa9";
    }
    test::FakeCli cli("get\\;refused) printf 'ERROR  Access Denied.\\r\\n' ;;\n"
                      "get\\;partial) echo 'half done'; exit 3 ;;\n"
                      "get\\;usage) printf 'ERROR  Wrong/Missing Parameters\\r\\nUsage:\\r\\nHelp <command>\\r\\n' ;;\n"
                      "get\\;line256) printf '" + x256 + "\\nmore'; exit 1 ;;\n"
                      "get\\;line257) printf '" + x256 + "y\\nmore'; exit 1 ;;\n"
                      "get\\;letters) printf 'a" + e200 + "'; exit 1 ;;\n"
                      "*) echo 'SN = 4711' ;;");
    RestService svc(NoKeyConfig(cli));
    auto failed = [](const std::string &command, const std::string &message, int code, const std::string &out) {
        return R"({"Status":[{"Message":")" + message + R"(","Severity":"error"}],"Url":"/p","Commands":["exec"],)"
               R"("Tool":"cmdpost","Arguments":["-n",")" + command + R"("],"ExitCode":)" + std::to_string(code) +
               R"(,"Stdout":")" + out + "\"}";
    };
    struct Case {
        const char *command;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"get;refused", 500, failed("get;refused", "ERROR  Access Denied.", 0, "ERROR  Access Denied.")},
        {"get;partial", 500, failed("get;partial", "half done", 3, "half done")},
        {"get;usage", 500,
         failed("get;usage", "ERROR  Wrong/Missing Parameters", 0,
                "ERROR  Wrong/Missing Parameters\\r\\nUsage:\\r\\nHelp <command>")},
        {"get;line256", 500, failed("get;line256", x256, 1, x256 + "\\nmore")},
        {"get;line257", 500, failed("get;line257", x256, 1, x256 + "y\\nmore")},
        {"get;letters", 500, failed("get;letters", "a" + e200.substr(0, 254), 1, "a" + e200)},
        {"get;sn", 200,
         R"({"Url":"/p","Commands":["exec"],"Tool":"cmdpost","Arguments":["-n","get;sn"],"ExitCode":0,"Stdout":"SN = 4711"})"},
    };
    for (const auto &c : cases) {
        std::string body = std::string(R"({"Url":"/p","Commands":["exec"],"Arguments":["-n",")") + c.command + "\"]}";
        Reply r = svc.postCliCommand({"POST", "/p", "", "h", body});
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.body, c.body) << c.command;
    }
}

// Bytes that are not UTF-8 wherever the unit or a request hands them over: a stored value, a recipient, an
// interface's value, cmdpost's output through the pass-through, a query, a path, and the texts of cmdpost's JSON
// replies (a drive's INQUIRY vendor and serial number, a cartridge's barcode, a log page, a target's and an
// initiator's names). Each reply is a JSON document, each such byte one U+FFFD in it.
TEST(Documents, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters)
{
    test::FakeCli cli(R"(get\;EmailUsername) printf 'EmailUsername = ab\377cd\r\n' ;;
get\;emailnotifyaddress) printf '1      ops\351@example.com                                 all     \r\n' ;;
get\;ipgateway\;MP1) printf 'IPGateway = gw\376\r\n' ;;
get\;sn) printf 'SN = caf\351\r\n' ;;
get\;refused) printf 'ERROR  Not \377 here.\r\n' ;;
showdevices) printf '{"Devices":[{"DeviceId":3,"Lun":1,"Location":"phy3","SerialNumber":"S\351N","Vendor":"QT\377PE",'
  printf '"Model":"LTO9","Type":"Drive","TargetName":"iqn.t\351","CleaningRequired":"no","CommandStatus":"n/a"}]}\r\n' ;;
showcartridge\;3) printf '{"Id":3,"Present":true,"BarCode":"KG\3770001L9"}\r\n' ;;
TapeLogPage\;3\;DevStats) printf '{"DevStats":[{"Description":"Lo\351ds","Value":"1\3772"}]}\r\n' ;;
TapeLogPage\;3\;*) echo "{\"${cmd##*;}\":[]}" ;;
iSCSIShowMaps) printf '{"Targets":[{"TargetId":1,"TargetName":"iqn.t\351","Active":true,"Dp1Enabled":true,'
  printf '"Dp2Enabled":false,"Devices":[]}]}\r\n' ;;
iSCSILogins) printf '{"Logins":[{"TargetId":1,"TargetName":"t","HostName":"iqn.h\351st","LoginDate":"d1"}]}\r\n' ;;
*) echo 'Value = ' ;;)");
    RestService svc(NoKeyConfig(cli));
    auto cliBody = [](const char *command) {
        return std::string(R"({"Url":"/p","Commands":["exec"],"Arguments":["-n",")") + command + "\"]}";
    };
    const std::string r = "\xef\xbf\xbd";
    const std::string system = "/api/1.0/Systems/0";
    const struct {
        const char *what;
        std::function<Reply()> call;
        int status;
        std::vector<std::pair<std::string, std::string>> values; // JSON pointer, value
    } cases[] = {
        {"stored value", [&] { return svc.getSystemInfo({"GET", system, "", "h", ""}); }, 200,
         {{"/EmailMgt/Parameters/5/CurrVal", "ab" + r + "cd"},
          {"/EmailMgt/Recipients/0/Parameters/0/CurrVal", "ops" + r + "@example.com"}}},
        {"e-mail change", [&] {
             return svc.setEmailMgt({"POST", system + "/EmailManagement", "", "h",
                                     R"({"Url":"x","Commands":["update"],"Recipients":[]})"});
         }, 200, {{"/Parameters/5/CurrVal", "ab" + r + "cd"}}},
        {"interface value", [&] {
             return svc.getNetIfcInfo({"GET", "/api/1.0/EthernetInterfaces/MP1", "", "h", ""}, "MP1");
         }, 200, {{"/Parameters/3/CurrVal", "gw" + r}}},
        {"cmdpost output", [&] { return svc.postCliCommand({"POST", "/p", "", "h", cliBody("get;sn")}); }, 200,
         {{"/Stdout", "SN = caf" + r}}},
        {"refusal", [&] { return svc.postCliCommand({"POST", "/p", "", "h", cliBody("get;refused")}); }, 500,
         {{"/Status/0/Message", "ERROR  Not " + r + " here."}, {"/Stdout", "ERROR  Not " + r + " here."}}},
        {"query", [&] {
             return svc.getRoot({"GET", "/api/1.0", "", "h", "", {}, QueryParamsOf("/api/1.0?x=%FF&%FE%E2%82=1")});
         }, 200, {{"/QueryParams/x/0", r}, {"/QueryParams/" + r + r + r + "/0", "1"}}},
        {"path", [&] { return *svc._validateRequest({"GET", "/api/\xff/AuthGrant", "", "h", ""}); }, 500,
         {{"/Status/0/Message", "API version " + r + " is not supported."}}},
        {"device texts", [&] { return svc.getStorageDevices({"GET", system + "/StorageDevices", "", "h", ""}); }, 200,
         {{"/Members/0/VendorId", "QT" + r + "PE"},
          {"/Members/0/SerialNumber", "S" + r + "N"},
          {"/Members/0/Target/Id", "iqn.t" + r},
          {"/Members/0/TapeCartridge/Barcode", "KG" + r + "0001L9"},
          {"/Members/0/DevStats/0/Description", "Lo" + r + "ds"},
          {"/Members/0/DevStats/0/Value", "1" + r + "2"}}},
        {"target texts", [&] { return svc.getiSCSITargets({"GET", system + "/StorageTargets", "", "h", ""}); }, 200,
         {{"/Members/0/AdapPortDesc", "iqn.t" + r}, {"/Members/0/AttachedInitiators/Members/0/Id", "iqn.h" + r + "st"}}},
    };
    for (const auto &c : cases) {
        Reply reply;
        try {
            reply = c.call();
        } catch (const std::exception &e) {
            ADD_FAILURE() << c.what << ": " << e.what();
            continue;
        }
        EXPECT_EQ(reply.status, c.status) << c.what;
        Json doc = Json::parse(reply.body, nullptr, false);
        if (doc.is_discarded()) {
            ADD_FAILURE() << c.what << " is no JSON document: " << reply.body;
            continue;
        }
        for (const auto &[pointer, value] : c.values) {
            const Json::json_pointer at(pointer);
            EXPECT_EQ(doc.contains(at) ? doc[at] : Json(), value) << c.what << " " << pointer << ": " << reply.body;
        }
    }
}

// Every field of a parameter, each with a value of its own and the last wire value of each enumeration, read and
// written back in its keys' order.
TEST(Documents, ParameterWithEveryField)
{
    std::string error;
    auto p = JsonParm::fromJson(Json::parse(Golden("parm-every-field.json")), error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->toJson().dump(), Golden("parm-every-field.json"));
}

// The e-mail settings of the system document, each read with its own command; the password is never read.
TEST(Documents, EmailSettingsAsTheDeviceReportsThem)
{
    test::FakeCli cli(R"(get\;EmailNotify) echo 'EmailNotify = enabled' ;;
get\;EmailServerTls) echo 'EmailServerTls = disabled' ;;
get\;EmailServerStartTls) echo 'EmailServerStartTls = enabled' ;;
get\;EmailServerAddress) echo 'EmailServerAddress = mail.example.com' ;;
get\;EmailServerPort) echo 'EmailServerPort = 587' ;;
get\;EmailUsername) echo 'EmailUsername = ' ;;
get\;EmailPassword) echo 'EmailPassword = s3cret' ;;
get\;EmailFromAddress) echo 'EmailFromAddress = kg@example.com' ;;
get\;EmailDelay\;Informative) printf 'informative delay: 2 hours\r\n' ;;
get\;EmailDelay\;Warning) printf 'warning delay:     168 hours\r\n' ;;
get\;emailnotifyaddress) printf ';Idx   Email Address                                      Level   \r\n'
  printf ';---------------------------------------------------------------\r\n'
  printf '1      ops@example.com                                    all     \r\n'
  printf '5      night@example.com                                  critical\r\n' ;;
*) echo 'Value = ' ;;)");
    RestService svc(NoKeyConfig(cli));
    Reply r = svc.getSystemInfo({"GET", "/api/1.0/Systems/0", "", "h", ""});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Json::parse(r.body)["EmailMgt"].dump(), Golden("email.json"));
    std::vector<std::string> email;
    for (const auto &run : cli.calls()) {
        if (run.back().find("mail") != std::string::npos) {
            EXPECT_EQ(run.size(), 2u);
            EXPECT_EQ(run[0], "-n");
            email.push_back(run.back());
        }
    }
    std::sort(email.begin(), email.end());
    EXPECT_EQ(email, (std::vector<std::string>{"get;EmailDelay;Informative", "get;EmailDelay;Warning",
                                               "get;EmailFromAddress", "get;EmailNotify", "get;EmailServerAddress",
                                               "get;EmailServerPort", "get;EmailServerStartTls", "get;EmailServerTls",
                                               "get;EmailUsername", "get;emailnotifyaddress"}));
}

// The commands of a storage resource, each run in cmdpost's JSON mode, sorted.
std::vector<std::string> JsonCommands(const test::FakeCli &cli)
{
    std::vector<std::string> commands;
    for (const auto &run : cli.calls()) {
        EXPECT_EQ(run.size(), 3u);
        EXPECT_EQ(run[0], "-j");
        EXPECT_EQ(run[1], "-n");
        commands.push_back(run.back());
    }
    std::sort(commands.begin(), commands.end());
    return commands;
}

// The replies of a unit with three devices: a drive with a cartridge, a changer, a removed drive whose cartridge
// has no facts.
const char *const kDevicesReplies = R"(showdevices) echo '{"Devices":[{"DeviceId":3,"Lun":1,"Location":"phy3","SerialNumber":"DRV-S3",'\
'"Vendor":"VND3","Model":"ULT3580","Type":"Drive","TargetName":"iqn.t3","CleaningRequired":"yes",'\
'"CommandStatus":"Rewinding","CommandStartTime":"12:00:01"},{"DeviceId":2,"Lun":0,"Location":"phy2",'\
'"SerialNumber":"CHG-S2","Vendor":"VND2","Model":"Library","Type":"Changer","TargetName":"",'\
'"CleaningRequired":"no","CommandStatus":"n/a","CommandStartTime":"n/a"},{"DeviceId":15,"Lun":7,'\
'"Location":"n/a","SerialNumber":"DRV-S15","Vendor":"VND15","Model":"LTO9","Type":"Drive  ",'\
'"TargetName":"iqn.t15","CleaningRequired":"no","CommandStatus":"n/a"}]}' ;;
showcartridge\;3) echo '{"Id":3,"Present":true,"Type":"LTO8","BarCode":"AB1234L8","Vendor":"CVND",'\
'"SerialNumber":"C3","LoadCount":"12","LifetimeWritten":"100","LifetimeRead":"50"}' ;;
showcartridge\;15) echo '{"Id":15,"Present":true}' ;;
TapeLogPage\;3\;DevStats) echo '{"DevStats":[{"Description":"Loads","Value":"12"},{"Description":"Cleanings","Value":"1"}]}' ;;
TapeLogPage\;3\;TapeAlert) echo '{"TapeAlert":[{"Description":"Clean now","Value":"1"}]}' ;;
TapeLogPage\;3\;WRErrors) echo '{"WRErrors":[{"Description":"Write errors","Value":"2"}]}' ;;
TapeLogPage\;3\;DataCompression) echo '{"DataCompression":[{"Description":"Ratio","Value":"2:1"}]}' ;;
TapeLogPage\;15\;DataCompression) echo '{"DataCompression":[{"Description":"Ratio","Value":"1:1"}]}' ;;
TapeLogPage\;15\;*) echo "{\"${cmd##*;}\":[]}" ;;
*) echo 'ERROR  Unexpected command.'; exit 1 ;;)";

// Two targets (the first and the fifteenth) and the logins of three targets.
const char *const kTargetsReplies = R"(iSCSIShowMaps) echo '{"Targets":[{"TargetId":1,"TargetName":"iqn.2026-12.com.vexo:t1",'\
'"Active":true,"Dp1Enabled":true,"Dp2Enabled":false,"Devices":[{"Present":true,"DeviceId":2,"Lun":0,'\
'"SerialNumber":"CHG-S2","Vendor":"VND2","Model":"Library","Type":"Changer"},{"Present":false,"DeviceId":4,'\
'"Lun":1,"SerialNumber":"CHG-S4","Vendor":"VND4","Model":"Loader","Type":"Changer"}]},{"TargetId":15,'\
'"TargetName":"iqn.2026-12.com.vexo:t15","Active":false,"Dp1Enabled":false,"Dp2Enabled":true,"Devices":[]}]}' ;;
iSCSILogins) echo '{"Logins":[{"TargetId":1,"TargetName":"t1","HostName":"iqn.host-a","LoginDate":"d1",'\
'"LogoutDate":""},{"TargetId":15,"TargetName":"t15","HostName":"iqn.host-c","LoginDate":"d3","LogoutDate":""},'\
'{"TargetId":1,"TargetName":"t1","HostName":"iqn.host-b","LoginDate":"d2","LogoutDate":""},'\
'{"TargetId":7,"TargetName":"t7","HostName":"iqn.host-x","LoginDate":"d9","LogoutDate":""}]}' ;;
*) echo 'ERROR  Unexpected command.'; exit 1 ;;)";

// Devices: first and last both read; a drive's cartridge and its four log pages each under their own key; a
// cartridge without facts is an empty object. Targets: the first and the last, each with its own ports, units and
// logins; a login of a target that is not mapped shows nowhere.
TEST(Documents, StorageDevicesAndTargets)
{
    const struct {
        const char *replies;
        const char *resource;
        const char *golden;
        std::vector<std::string> commands;
    } cases[] = {
        {kDevicesReplies, "StorageDevices", "storage-devices.json",
         {"TapeLogPage;15;DataCompression", "TapeLogPage;15;DevStats", "TapeLogPage;15;TapeAlert",
          "TapeLogPage;15;WRErrors", "TapeLogPage;3;DataCompression", "TapeLogPage;3;DevStats",
          "TapeLogPage;3;TapeAlert", "TapeLogPage;3;WRErrors", "showcartridge;15", "showcartridge;3", "showdevices"}},
        {kTargetsReplies, "StorageTargets", "storage-targets.json", {"iSCSILogins", "iSCSIShowMaps"}},
    };
    for (const auto &c : cases) {
        test::FakeCli cli(c.replies);
        RestService svc(NoKeyConfig(cli));
        const RequestView req{"GET", std::string("/api/1.0/Systems/0/") + c.resource, "", "h", ""};
        const bool devices = std::string_view(c.resource) == "StorageDevices";
        Reply r = devices ? svc.getStorageDevices(req) : svc.getiSCSITargets(req);
        EXPECT_EQ(r.status, 200) << c.resource;
        EXPECT_EQ(r.body, Golden(c.golden)) << c.resource;
        EXPECT_EQ(JsonCommands(cli), c.commands) << c.resource;
    }
}

// A change request with every key, given in the opposite order: written in the resource's order; recipients of the
// two sets are one per id (the first stays), the recipient list keeps every entry; empty lists that are written
// when present stay.
TEST(Documents, EmailChangeRequestWithEveryKey)
{
    const std::string param = R"({"ParamType":"cmdpost","Key":"email-notify","FriendlyName":"N","KeyType":0,"ValType":3,)"
                              R"("NewDynVal":"enabled"})";
    const std::string address = R"({"ParamType":"cmdpost","Key":"email-recipientaddress","FriendlyName":"A",)"
                                R"("KeyType":0,"ValType":1,"NewDynVal":"new@example.com"})";
    const std::string in = R"({"RecipientParams":[],"Recipients":[{"Id":"2"},{"Id":"2","Parameters":[]},{"Parameters":[]}],)"
                           R"("SavedRecipients":[{"Id":"1"},{"Id":"1","Parameters":[)" + param + R"(]}],)"
                           R"("NewRecipients":[{"Id":"3","Parameters":[)" + address + R"(]},{"Id":"3"}],)"
                           R"("Parameters":[)" + param + R"(],"Command":"update","Commands":["update","save"],)"
                           R"("QueryParams":{"a":["1","2"]},"Id":"em","Url":"/e",)"
                           R"("Status":[{"Message":"kept","Severity":"warning","Id":"devNotFound"}]})";
    std::string error;
    auto m = JsonEmailMgt::fromJson(Json::parse(in), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->toJson().dump(), Golden("email-every-key.json"));

    // Empty server settings and new recipients are left out; a request without saved recipients has none.
    m = JsonEmailMgt::fromJson(Json::parse(R"({"Url":"/e","Commands":[],"Parameters":[],"NewRecipients":[],"Recipients":[]})"), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->toJson().dump(), R"({"Url":"/e","Commands":[],"SavedRecipients":[],"Recipients":[]})");
}

// Each command of the storage resources failing in turn: the reply is the error with cmdpost's text, and carries
// all that the other commands gave.
TEST(Documents, StorageCommandsThatFailAreReportedWithTheRest)
{
    struct Case {
        const char *command;  // the one that fails
        const char *fails;    // how: a shell case body
        const char *message;
        bool targets;
        std::vector<std::string> gone; // the path of what is missing: member index, then key
    };
    const Case cases[] = {
        {"showdevices", "echo 'ERROR  Bindery did not answer.'; exit 1", "ERROR  Bindery did not answer.", false, {}},
        {"showdevices", "echo 'not a document'", "not a document", false, {}},
        {"showcartridge\\;3", "printf 'Error reading cartridge\\r\\n'; exit 255", "Error reading cartridge", false,
         {"0", "TapeCartridge"}},
        {"showcartridge\\;15", "echo '{\"Id\":15,'", "{\"Id\":15,", false, {"2", "TapeCartridge"}},
        {"TapeLogPage\\;3\\;DevStats", "echo 'ERROR  Unable to retrieve log page'", "ERROR  Unable to retrieve log page",
         false, {"0", "DevStats"}},
        {"TapeLogPage\\;3\\;TapeAlert", "exit 1", "", false, {"0", "TapeAlertFlags"}},
        {"TapeLogPage\\;15\\;WRErrors", "echo 'Unknown log page'; exit 1", "Unknown log page", false,
         {"2", "WriteReadErrors"}},
        {"TapeLogPage\\;15\\;DataCompression", "echo 'ERROR  Invalid device.'", "ERROR  Invalid device.", false,
         {"2", "DataCompression"}},
        {"iSCSIShowMaps", "echo 'ERROR  Access Denied.'", "ERROR  Access Denied.", true, {}},
        {"iSCSILogins", "echo 'Failed to get login report'; exit 1", "Failed to get login report", true,
         {"*", "AttachedInitiators"}},
    };
    for (const auto &c : cases) {
        test::FakeCli cli(std::string(c.command) + ") " + c.fails + " ;;\n" + (c.targets ? kTargetsReplies : kDevicesReplies));
        RestService svc(NoKeyConfig(cli));
        const std::string path = std::string("/api/1.0/Systems/0/") + (c.targets ? "StorageTargets" : "StorageDevices");
        Reply r = c.targets ? svc.getiSCSITargets({"GET", path, "", "h", ""}) : svc.getStorageDevices({"GET", path, "", "h", ""});
        EXPECT_EQ(r.status, 500) << c.command;
        Json want = Json::parse(Golden(c.targets ? "storage-targets.json" : "storage-devices.json"));
        if (c.gone.empty()) {
            want.erase("Members");
        } else {
            for (auto &member : want["Members"]) {
                if (c.gone[0] == "*" || &member == &want["Members"][std::stoul(c.gone[0])]) {
                    member.erase(c.gone[1]);
                }
            }
        }
        Json expected = Json{{"Status", Json::array({Json{{"Message", c.message}, {"Severity", "error"}}})}};
        for (auto &[k, v] : want.items()) {
            expected[k] = v;
        }
        EXPECT_EQ(r.body, expected.dump()) << c.command;
    }
}

// A system resource with every member set: the image upload first, then the base resource, the system's own keys
// and its sub-resources in the resource's order; a fresh e-mail resource has only its required keys.
TEST(Documents, SystemResourceWithEveryKey)
{
    JsonEmbSystem sys;
    sys.flashMgt = JsonFlashMgt{};
    sys.flashMgt->url = "/f";
    sys.status = std::vector<JsonSts>{{"s", JsonStsSev::info, std::nullopt}};
    sys.url = "/s";
    sys.id = "0";
    sys.queryParams = QueryParams{{"q", {"1"}}};
    sys.osType = JsonOsType::macos;
    sys.osName = "O";
    sys.osVersion = "1";
    sys.prodVersion = JsonVersion{1, 2, 3, 4, "c", "1.2.3"};
    sys.prodName = "P";
    sys.friendlyName = "F";
    sys.oem = "E";
    sys.ethernetInterfaces = JsonNetIfcCollection{};
    sys.ethernetInterfaces->members.emplace_back();
    sys.ethernetInterfaces->members.back().url = "/e/MP1";
    sys.emailMgt = JsonEmailMgt{};
    sys.emailMgt->url = "/m";
    sys.sysStatus = "ok";
    sys.device = "D";
    sys.firmwareVersion = "fw";
    sys.guiVersion = "g";
    sys.buildDate = "bd";
    sys.buildType = "bt";
    sys.oemId = "oi";
    sys.oemVersion = "ov";
    sys.serialNumber = 5;
    sys.controllerName = "cn";
    sys.temps = std::vector<JsonTempSensor>(1);
    sys.upTime = "u";
    sys.upTimeSeconds = 6;
    sys.date = "d";
    sys.mappingMode = "mm";
    sys.reservationMode = "rm";
    sys.sasConfiguration = "sc";
    sys.flashProgress = 7;
    sys.flashStatus = "fs";
    sys.cliCommand = JsonCliCommand{};
    sys.cliCommand->url = "/c";
    sys.systemReport = JsonSystemFile{};
    sys.systemReport->url = "/r";
    sys.systemReport->format = "tgz";
    sys.systemReboot = JsonAction{};
    sys.systemReboot->url = "/b";
    sys.storageDevices = JsonRsrc{};
    sys.storageDevices->url = "/sd";
    sys.storageTargets = JsonRsrc{};
    sys.storageTargets->url = "/st";
    sys.minimize();
    EXPECT_EQ(sys.toJson().dump(), Golden("system-every-key.json"));
}

// A target with every member set, a logical unit and a collection with their base keys: each key in the resource's
// order.
TEST(Documents, StorageTargetWithEveryKey)
{
    JsonStorageLu lu;
    lu.status = std::vector<JsonSts>{{"m", JsonStsSev::alert, JsonStsId::devNotFound}};
    lu.url = "/lu";
    lu.id = "2";
    lu.queryParams = QueryParams{{"r", {"2"}}};
    lu.storageState = JsonStorageState::active;
    JsonStorageTarg t;
    t.status = std::vector<JsonSts>{{"s", JsonStsSev::critical, std::nullopt}};
    t.url = "/t/1";
    t.id = "1";
    t.queryParams = QueryParams{{"q", {"1"}}};
    t.storageState = JsonStorageState::inactive;
    t.portAddr = "pa";
    t.adapPortDesc = "apd";
    t.adapPortList = "apl";
    t.targetId = 1;
    t.loginDate = "ld";
    t.logicalUnits = JsonStorageLuCollection{};
    t.logicalUnits->status = std::vector<JsonSts>{{"c", JsonStsSev::warning, std::nullopt}};
    t.logicalUnits->url = "/t/1/LogicalUnits";
    t.logicalUnits->urls = {"/lu"};
    t.logicalUnits->members.push_back(lu);
    t.attachedInitiators = JsonStorageTargCollection{};
    t.attachedInitiators->members.emplace_back();
    t.attachedInitiators->members.back().url = "/t/1/AttachedInitiators/0";
    EXPECT_EQ(t.toJson().dump(),
              R"({"Status":[{"Message":"s","Severity":"critical"}],"Url":"/t/1","Id":"1","QueryParams":{"q":["1"]},)"
              R"("StorageState":"inactive","PortAddr":"pa","AdapPortDesc":"apd","AdapPortList":"apl","TargetId":1,)"
              R"("LoginDate":"ld","LogicalUnits":{"Status":[{"Message":"c","Severity":"warning"}],)"
              R"("Url":"/t/1/LogicalUnits","Urls":["/lu"],"Members":[{"Status":[{"Message":"m","Severity":"alert",)"
              R"("Id":"devNotFound"}],"Url":"/lu","Id":"2","QueryParams":{"r":["2"]},"StorageState":"active"}]},)"
              R"("AttachedInitiators":{"Members":[{"Url":"/t/1/AttachedInitiators/0"}]}})");
}

} // namespace
} // namespace restgate
