// restgate against the real cmdpost in a booted simulated unit: the replies cmdpost prints for the commands
// restgate runs, the documents restgate builds from them over HTTPS, the failure replies for commands cmdpost
// refuses, and request values that reach cmdpost as one argument without a shell seeing them.
#include "unitshell.h"

#include "simunit.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kg::test::ReadFile;
using kg::test::WriteFile;
using restgate::test::Shell;
using Json = nlohmann::json;

constexpr const char *kAuditLog = "/var/log/sysrec/clicmd.log";
constexpr const char *kUnsupported = "ERROR  Command not supported in this firmware.";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The real cmdpost as restgate runs it: one direct command, in the programs' folder. Commands are the test's
// own texts (no single quote).
struct CliReply {
    std::string out;
    int status = -1;
};
CliReply Cmdpost(const std::string &command, const std::string &options = "-n")
{
    std::string out = Shell("cd /home/admin/apps && ./cmdpost.elf " + options + " '" + command + "'; echo \"@$?\"");
    auto at = out.rfind('@');
    return {out.substr(0, at), std::stoi(out.substr(at + 1))};
}

// `command` run again until its output is `ready`, for at most 30 s (under load the device watch, the targets'
// passes and the tools' first reads take their time): the last run's reply, the one a case goes on to check.
CliReply CmdpostUntil(const std::string &command, const std::function<bool(const std::string &)> &ready,
                      const std::string &options = "-n")
{
    CliReply reply = Cmdpost(command, options);
    for (int i = 0; i < 300 && !ready(reply.out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply = Cmdpost(command, options);
    }
    return reply;
}

// A predicate: the text holds `part`.
std::function<bool(const std::string &)> Holds(std::string part)
{
    return [part = std::move(part)](const std::string &text) { return text.find(part) != std::string::npos; };
}

// The rest of the line of `report` that begins with `label` ("Build Date: ..." -> "...").
std::string LineValue(const std::string &report, const std::string &label)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label, 0) == 0) {
            return line.substr(label.size());
        }
    }
    return {};
}

struct HttpReply {
    std::string status;
    std::string headers; // lower case
    std::string body;
};

class RealCmdpost : public ::testing::Test {
protected:
    // What a case changes in the unit before it boots.
    virtual void BeforeBoot() {}

    void SetUp() override
    {
        BeforeBoot();
        // The unit's own boot (steps and services of sim/boot.txt), as sim/unit --boot runs it.
        kg::test::BootThisUnit();
        ASSERT_NE(ReadFile("/var/log/kgsim/boot.log").find("service restgate started"), std::string::npos)
            << ReadFile("/var/log/kgsim/boot.log");
        m_sn = ReadFile("/etc/sn");
        ASSERT_FALSE(m_sn.empty());
        m_auth = "admin:Kg7" + m_sn.substr(0, 13); // the password the unit's boot gives the administrator
        for (int i = 0; i < 100 && Request("GET", "/api/1.0").status != "200"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string pid = Shell("pidof restgate.elf");
        ASSERT_FALSE(pid.empty()) << "restgate is not running";
        m_pid = std::stoi(pid);
    }

    HttpReply Request(const std::string &method, const std::string &path, const std::string &body = {}) const
    {
        // (Long enough for a loaded machine: restgate's own limits on the commands it runs decide.)
        std::string args = "curl -s -S -k --max-time 120 -u '" + m_auth + "' -X " + method +
                           " -D /tmp/reply.headers -o /tmp/reply.body -w '%{http_code}'";
        if (!body.empty()) {
            WriteFile("/tmp/request.json", body);
            args += " -H 'Content-Type: application/json' --data-binary @/tmp/request.json";
        }
        // What an earlier request left is never taken for this one's reply.
        std::remove("/tmp/reply.headers");
        std::remove("/tmp/reply.body");
        HttpReply reply;
        reply.status = Shell(args + " 'https://192.168.0.1" + path + "' 2>/tmp/reply.error");
        reply.headers = Lower(ReadFile("/tmp/reply.headers"));
        reply.body = ReadFile("/tmp/reply.body");
        if (reply.status == "000") {
            reply.body = "(no reply: " + ReadFile("/tmp/reply.error") + ")";
        }
        return reply;
    }

    // Every reply is JSON and carries the four CORS headers.
    static void ExpectJsonHeaders(const HttpReply &reply, const std::string &methods)
    {
        const std::vector<std::string> headers = {
            "content-type: application/json\r\n",
            "access-control-allow-origin: https://192.168.0.1\r\n",
            "access-control-allow-credentials: false\r\n",
            "access-control-allow-headers: origin, content-type, authorization\r\n",
            "access-control-allow-methods: " + Lower(methods) + "\r\n",
        };
        for (const auto &header : headers) {
            EXPECT_NE(reply.headers.find(header), std::string::npos) << header << reply.headers;
        }
    }

    bool RestgateAlive() const { return kill(m_pid, 0) == 0 && Request("GET", "/api/1.0").status == "200"; }

    std::string m_sn;
    std::string m_auth;
    pid_t m_pid = -1;
};

// What cmdpost prints for the commands restgate reads, byte for byte: "%q = " and the value with its own line
// end, and for "all" a heading, a rule and one "  port  value" line per port.
TEST_F(RealCmdpost, RepliesHaveTheFormsRestgateReads)
{
    const struct {
        const char *command;
        std::string out;
    } cases[] = {
        {"get;sn", "SN = " + m_sn + "\n"},
        {"get;VendorID", "VendorID = " + ReadFile("/etc/vendorid") + "\n"},
        {"get;ProductID", "ProductID = " + ReadFile("/etc/productid") + "\n"},
        {"get;ModelNumber", "ModelNumber = " + ReadFile("/etc/model") + "\n"},
        {"get;controllername", "ControllerName = \n"},
        {"get;connconfig", "connconfig = " + ReadFile("/etc/connconfig") + "\n"},
        {"get;ethhwaddr;MP1", "EthHwAddr = " + ReadFile("/sys/class/net/eth0/address")},
        {"get;ethhwaddr;DP2", "EthHwAddr = " + ReadFile("/sys/class/net/eth2/address")},
        {"get;ipaddress;MP1", "IPAddress = 192.168.0.1\n"},
        {"get;ipaddress;DP1", "IPAddress = 10.0.0.1\n"},
        {"get;ipdhcp;MP1", "IPDHCP = enabled\n"},
        {"get;ipdhcp;DP1", "IPDHCP = disabled\n"},
        {"get;ipsubnetmask;DP2", "IPSubnetMask = 255.240.0.0\n"},
        {"get;ethmtu;all", "; Port EthMTU\r\n;================================= \r\n  DP1  9000\n  DP2  9000\n  MP1  1500\n"},
        // The delays name their level themselves, without "name = ".
        {"get;EmailDelay;Informative", "informative delay: 0 hours\r\n"},
        {"get;EmailDelay;Warning", "warning delay:     0 hours\r\n"},
    };
    for (const auto &c : cases) {
        CliReply r = Cmdpost(c.command);
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.status, 0) << c.command;
    }
    CliReply version = Cmdpost("all", "-v");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Firmware: 2.08.0f4\nGUI Version: ", 0), 0u) << version.out;
    EXPECT_EQ(LineValue(version.out, "OEM ID: "), ReadFile("/etc/oem")) << version.out;
}

TEST_F(RealCmdpost, SystemDocumentCarriesTheUnitsFacts)
{
    ASSERT_EQ(Cmdpost("set;emaildelay;warning;4").status, 0);
    HttpReply root = Request("GET", "/api/1.0");
    EXPECT_EQ(root.status, "200");
    ExpectJsonHeaders(root, "OPTIONS, GET");
    EXPECT_EQ(root.body,
              R"({"Url":"/api/1.0","Name":"VEXO KestrelGATE 3310K","Version":{"Major":0,"Minor":0,"Patch":0,)"
              R"("BldType":0,"Changeset":"","Version":"0.0.0"},"Systems":{"Url":"/api/1.0/Systems","Members":)"
              R"([{"Url":"/api/1.0/Systems/0","Id":"0"}]},"EthernetInterfaces":{"Url":"/api/1.0/EthernetInterfaces",)"
              R"("Members":[{"Url":"/api/1.0/EthernetInterfaces/MP1","Id":"MP1"},{"Url":"/api/1.0/EthernetInterfaces/DP1",)"
              R"("Id":"DP1"},{"Url":"/api/1.0/EthernetInterfaces/DP2","Id":"DP2"}]}})");

    HttpReply sys = Request("GET", "/api/1.0/Systems/0");
    ASSERT_EQ(sys.status, "200") << sys.body;
    ExpectJsonHeaders(sys, "OPTIONS, GET");
    Json doc = Json::parse(sys.body);
    std::string version = Cmdpost("all", "-v").out;
    const std::pair<const char *, std::string> facts[] = {
        {"SerialNumber", m_sn},
        {"Oem", ReadFile("/etc/vendorid")},
        {"ProdName", ReadFile("/etc/productid")},
        {"Device", ReadFile("/etc/model")},
        {"SasConfiguration", "4 external 4 internal"}, // connconfig "44"
        {"FirmwareVersion", "2.08.0f4"},
        {"BuildType", "Final"},
        {"OemId", ReadFile("/etc/oem")},
        {"GuiVersion", LineValue(version, "GUI Version: ")},
        {"BuildDate", LineValue(version, "Build Date: ")},
        {"FlashStatus", "idle"},
        {"MappingMode", "automatic"}, // get iSCSIMappingMode, answered by bindery
        {"ReservationMode", "managed"},
    };
    for (const auto &[key, value] : facts) {
        EXPECT_EQ(doc.value(key, std::string("(missing)")), value) << key;
    }
    // The unit's controller name is empty: both keys carry it as read.
    for (const char *key : {"ControllerName", "FriendlyName"}) {
        EXPECT_EQ(doc.value(key, Json()), "") << key;
    }
    // The e-mail settings as the unit ships them: off, no server, five empty recipient slots.
    ASSERT_TRUE(doc.contains("EmailMgt"));
    ASSERT_EQ(doc["EmailMgt"]["Recipients"].size(), 5u);
    for (const auto &recipient : doc["EmailMgt"]["Recipients"]) {
        EXPECT_EQ(recipient["Parameters"][0]["CurrVal"], "none");
        EXPECT_EQ(recipient["Parameters"][1]["CurrVal"], "all");
    }
    EXPECT_EQ(doc["EmailMgt"]["Parameters"][0]["CurrVal"], "disabled"); // email-notify
    EXPECT_EQ(doc["EmailMgt"]["Parameters"][3]["CurrVal"], "none");     // email-smtpserver
    // The delays are the hours of cmdpost's delay lines.
    std::map<std::string, Json> delays;
    for (const auto &p : doc["EmailMgt"]["Parameters"]) {
        if (p["Key"].get<std::string>().ends_with("delay")) {
            delays[p["Key"].get<std::string>()] = p["CurrVal"];
        }
    }
    EXPECT_EQ(delays, (std::map<std::string, Json>{{"email-informativedelay", "0"}, {"email-warningdelay", "4"}}));
}

// A unit with a name: every fact of the system document that cmdpost's system commands give is filled in, the
// temperatures from thermwatch's table among them.
class RealCmdpostNamed : public RealCmdpost {
protected:
    void BeforeBoot() override
    {
        ASSERT_EQ(Shell("cd /home/admin/apps && /usr/libexec/kgsim/nvrdbcheck >/dev/null && "
                        "./cmdpost.elf -n 'set;ControllerName;Lab-Bridge_2' >/dev/null; echo $?"),
                  "0\n");
    }
};

TEST_F(RealCmdpostNamed, SystemDocumentHasEveryFactAndSentBackChangesNothing)
{
    HttpReply sys = Request("GET", "/api/1.0/Systems/0");
    ASSERT_EQ(sys.status, "200") << sys.body;
    Json doc = Json::parse(sys.body);
    const std::pair<const char *, std::string> facts[] = {
        {"SerialNumber", m_sn},
        {"ControllerName", "Lab-Bridge_2"},
        {"FriendlyName", "Lab-Bridge_2"},
        {"SasConfiguration", "4 external 4 internal"},
        {"OemId", ReadFile("/etc/oem")},
    };
    for (const auto &[key, value] : facts) {
        EXPECT_EQ(doc.value(key, std::string("(missing)")), value) << key;
    }
    for (const char *key : {"OsName", "OsVersion", "ProdName", "Oem", "Device", "FirmwareVersion", "GuiVersion",
                            "BuildDate", "BuildType", "UpTime", "Date", "FlashStatus"}) {
        ASSERT_TRUE(doc.contains(key)) << key;
        EXPECT_NE(doc[key], "") << key;
    }
    // One entry per sensor of thermwatch's table, as "get Temperature" prints it.
    const std::string table = Cmdpost("get;Temperature").out;
    size_t rows = 0;
    for (size_t at = table.find("\r\n", table.find("=====")); (at = table.find("\r\n", at + 2)) != std::string::npos;) {
        ++rows;
    }
    ASSERT_TRUE(doc.contains("Temps")) << table;
    ASSERT_EQ(doc["Temps"].size(), rows) << table;
    for (const auto &t : doc["Temps"]) {
        for (const char *key : {"Description", "TempState", "Id", "Temperature", "TempThreshWarn", "TempThreshUpper"}) {
            EXPECT_TRUE(t.contains(key)) << key << t.dump();
        }
    }

    // Sent back as it came: the system resource takes no change, and nothing on the unit changes.
    // thermwatch writes the same database meanwhile: the reads wait for its lock.
    const std::string allRows = "sqlite3 -cmd '.timeout 5000' /home/admin/apps/vexonvrdb.sqlite "
                                "'select * from nvrdb order by key, classifier'";
    const std::string rows0 = Shell(allRows);
    ASSERT_FALSE(rows0.empty());
    kg::test::ClearCalls();
    for (const char *method : {"POST", "PATCH", "PUT"}) {
        HttpReply back = Request(method, "/api/1.0/Systems/0", sys.body);
        EXPECT_NE(back.status, "200") << method << back.body;
    }
    Json again = Json::parse(Request("GET", "/api/1.0/Systems/0").body);
    for (const char *key : {"UpTime", "UpTimeSeconds", "Date", "Temps"}) {
        doc.erase(key);
        again.erase(key);
    }
    EXPECT_EQ(again, doc);
    EXPECT_EQ(Shell(allRows), rows0);
    for (const auto &call : kg::test::ReadCalls()) {
        // Only readings (the sensors, the time): no service, no clock, no setting script.
        EXPECT_TRUE(call.prog != "systemctl" && call.prog != "timedatectl" && call.prog.rfind("set", 0) != 0 &&
                    call.prog != "update.sh" && call.prog != "updatesn.sh")
            << call.prog;
    }
    EXPECT_EQ(Shell("grep -c 'set ' /var/log/sysrec/clicmd.log"), "1\n") << "only the name set before the boot";
    EXPECT_TRUE(RestgateAlive());
}

// A sensor that gives no reading (its thermal zone gone) is shown by cmdpost as "Unknown" and latched in Warning by
// thermwatch: the system document keeps it at its place with its thresholds and state, without a "Temperature",
// and the sensors after it keep their ids.
TEST_F(RealCmdpost, ASensorWithoutAReadingKeepsItsPlaceInTheSystemDocument)
{
    const std::string states = "sqlite3 -cmd '.timeout 5000' /home/admin/apps/vexonvrdb.sqlite "
                               "\"select currstat from tempdb where tempname like 'DDR%'\"";
    ASSERT_EQ(Shell("mv /sys/class/thermal/thermal_zone0/temp /tmp/zone0.temp; echo $?"), "0\n");
    // thermwatch samples every few seconds: a wait of up to 30 s, checked on what it last saw.
    std::string state;
    for (int i = 0; i < 300 && (state = Shell(states)) != "Warning\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(state, "Warning\n");
    const std::string table = Cmdpost("get;Temperature").out;
    ASSERT_NE(table.find("\r\nDDR Controller 1 Temperature  Unknown   85        95        Warning   \r\n"),
              std::string::npos)
        << table;

    HttpReply sys = Request("GET", "/api/1.0/Systems/0");
    ASSERT_EQ(sys.status, "200") << sys.body;
    Json temps = Json::parse(sys.body).at("Temps");
    ASSERT_EQ(temps.size(), 5u) << table << temps;
    EXPECT_EQ(temps[0], Json::parse(R"({"Description":"Memory","TempState":"Warning","Id":0,)"
                                    R"("TempThreshWarn":85,"TempThreshUpper":95})"));
    for (std::size_t i = 1; i < temps.size(); ++i) {
        EXPECT_EQ(temps[i].value("Id", -1), static_cast<int>(i)) << temps[i];
        EXPECT_TRUE(temps[i].contains("Temperature")) << temps[i];
    }
}

// The storage resources from cmdpost's device, map and login reports, once bindery has its devices (a
// configuration-file run of cmdpost sends the boot-complete request, as the console's start does).
TEST_F(RealCmdpost, StorageResourcesReadTheRealReports)
{
    WriteFile("/tmp/empty.cfg", "");
    Shell("cd /home/admin/apps && ./cmdpost.elf -i /tmp/empty.cfg -o /tmp/empty.out </dev/null >/dev/null 2>&1");
    CmdpostUntil("iSCSIShowMaps", Holds("LUN:  1"));
    WriteFile("/run/sim/logins", Lower(ReadFile("/etc/iqnprefix") + ReadFile("/etc/sn")) +
                                     ".0 iqn.1993-08.org.debian:01:host1\n");
    CmdpostUntil("iSCSILogins", Holds("host1"));

    HttpReply devices = Request("GET", "/api/1.0/Systems/0/StorageDevices");
    ASSERT_EQ(devices.status, "200") << devices.body;
    ExpectJsonHeaders(devices, "OPTIONS, GET");
    Json devs = Json::parse(devices.body);
    std::vector<std::string> serials;
    for (const auto &m : devs.at("Members")) {
        serials.push_back(m.value("SerialNumber", ""));
        EXPECT_EQ(m.value("StorageState", ""), "present") << m;
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"10WT004217", "10WT003988", "AL8000417"}));

    HttpReply targets = Request("GET", "/api/1.0/Systems/0/StorageTargets");
    ASSERT_EQ(targets.status, "200") << targets.body;
    ExpectJsonHeaders(targets, "OPTIONS, GET");
    Json tgts = Json::parse(targets.body).at("Members");
    ASSERT_EQ(tgts.size(), 2u) << targets.body << Cmdpost("iSCSIShowMaps").out; // the two targets with devices
    EXPECT_EQ(tgts[0].value("StorageState", ""), "active");
    EXPECT_EQ(tgts[0].at("AdapPortList"), Json({"DP1", "DP2"}));
    EXPECT_EQ(tgts[1].at("LogicalUnits").at("Members").size(), 2u) << tgts[1];
    ASSERT_TRUE(tgts[0].contains("AttachedInitiators")) << tgts[0];
    EXPECT_EQ(tgts[0].at("AttachedInitiators").at("Members").at(0).value("Id", ""), "iqn.1993-08.org.debian:01:host1");
    // Reading changes nothing: the same devices and targets a second time (the drives' tape status, such as a
    // cleaning request, is bindery's to update meanwhile).
    EXPECT_EQ(Json::parse(Request("GET", "/api/1.0/Systems/0/StorageDevices").body).at("Members").size(), 3u);
    EXPECT_EQ(Json::parse(Request("GET", "/api/1.0/Systems/0/StorageTargets").body).at("Members").size(), 2u);
    EXPECT_EQ(Cmdpost("iSCSIShowMaps", "-j -n").out, Cmdpost("iSCSIShowMaps", "-j -n").out);
}

// Manual mapping with the first drive at LUN 16 and the changer at LUN 15 of target "lib", as an earlier run saved
// them: the storage resource lists both logical units with their LUNs.
class RealCmdpostLun16 : public RealCmdpost {
protected:
    void BeforeBoot() override
    {
        const std::string sql =
            "CREATE TABLE 'map_cfg' ('attr' INTEGER,'s1' TEXT,'s2' TEXT,'s3' TEXT,'s4' TEXT,'i1' INTEGER,"
            "'i2' INTEGER,'i3' INTEGER,'i4' INTEGER);"
            "INSERT INTO map_cfg (attr,s1) VALUES (1,'manual');"
            "CREATE TABLE 'map_man' ('tgtid' INTEGER,'acl' INTEGER,'tgtiqn' TEXT,'portmask' INTEGER,'stid' INTEGER,"
            "'stvendor' TEXT,'stmodel' TEXT,'stsn' TEXT,'sttype' TEXT,'stphy' INTEGER,'lun' INTEGER,'chap' INTEGER,"
            "'userm' TEXT,'pswdm' TEXT);"
            "INSERT INTO map_man (tgtid,acl,tgtiqn,portmask,chap,userm,pswdm) VALUES (0,0,'lib',3,0,'NULL','NULL');"
            "INSERT INTO map_man (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) "
            "VALUES (0,0,'QTAPE','LTO9-HH','10WT004217',0,0,16);"
            "INSERT INTO map_man (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) "
            "VALUES (0,2,'QTAPE','AUTOLDR-8','AL8000417',1,1,15);";
        ASSERT_EQ(Shell("sqlite3 /home/admin/apps/vexomap.sqlite \"" + sql + "\"; echo $?"), "0\n");
    }
};

TEST_F(RealCmdpostLun16, StorageTargetsListLunsFifteenAndSixteen)
{
    // The console's session sends the boot-complete request; the device pass links the saved maps.
    CmdpostUntil("iSCSIShowMaps", Holds("LUN: 16"));
    HttpReply targets = Request("GET", "/api/1.0/Systems/0/StorageTargets");
    ASSERT_EQ(targets.status, "200") << targets.body;
    Json tgts = Json::parse(targets.body).at("Members");
    ASSERT_EQ(tgts.size(), 1u) << targets.body << Cmdpost("iSCSIShowMaps").out;
    const Json &lus = tgts[0].at("LogicalUnits").at("Members");
    ASSERT_EQ(lus.size(), 2u) << tgts[0];
    EXPECT_EQ(lus[0].value("LuId", Json()), Json(15)) << lus[0];
    EXPECT_EQ(lus[0].value("SerialNumber", ""), "AL8000417");
    EXPECT_EQ(lus[1].value("LuId", Json()), Json(16)) << lus[1];
    EXPECT_EQ(lus[1].value("SerialNumber", ""), "10WT004217");
}

// A drive whose sequential-access log page asks for cleaning (the default world's second drive) is named after
// cmdpost's device table, carries "yes" in the JSON report and true in the storage resource; once the drive stops
// asking, all three say so.
TEST_F(RealCmdpost, CleaningRequestShowsInDevicesAndTheStorageResource)
{
    const std::string asking = "\r\nCleaning required for QTAPE LTO8-HH 10WT003988 on cable 4 int";
    auto cleaningOf = [](const Json &members, const std::string &sn, const char *key) {
        for (const auto &m : members) {
            if (m.value("SerialNumber", "") == sn) {
                return m.contains(key) ? m.at(key) : Json();
            }
        }
        return Json();
    };
    // The configuration run of the unit's start tells bindery that the boot is complete.
    WriteFile("/tmp/empty.cfg", "");
    Shell("cd /home/admin/apps && ./cmdpost.elf -i /tmp/empty.cfg -o /tmp/empty.out </dev/null >/dev/null 2>&1");
    std::string text = CmdpostUntil("ShowDevices", Holds(asking)).out;
    EXPECT_NE(text.find(asking), std::string::npos) << text;
    EXPECT_EQ(text.find("Cleaning required for QTAPE LTO9-HH"), std::string::npos) << text;
    Json report = Json::parse(Cmdpost("ShowDevices", "-j -n").out).at("Devices");
    EXPECT_EQ(cleaningOf(report, "10WT003988", "CleaningRequired"), "yes") << report;
    EXPECT_EQ(cleaningOf(report, "10WT004217", "CleaningRequired"), "no") << report;

    HttpReply devices = Request("GET", "/api/1.0/Systems/0/StorageDevices");
    ASSERT_EQ(devices.status, "200") << devices.body;
    Json members = Json::parse(devices.body).at("Members");
    EXPECT_EQ(cleaningOf(members, "10WT003988", "CleaningRequired"), true) << devices.body;
    EXPECT_EQ(cleaningOf(members, "10WT004217", "CleaningRequired"), false) << devices.body;

    Shell("python3 -c \"import json; p = '/run/sim/world.json'; w = json.load(open(p)); "
          "w['devices']['tape1']['logs']['cleaning_required'] = False; json.dump(w, open(p, 'w'))\"");
    text = CmdpostUntil("ShowDevices", [](const std::string &t) { return !Holds("Cleaning required")(t); }).out;
    EXPECT_EQ(text.find("Cleaning required"), std::string::npos) << text;
    members = Json::parse(Request("GET", "/api/1.0/Systems/0/StorageDevices").body).at("Members");
    EXPECT_EQ(cleaningOf(members, "10WT003988", "CleaningRequired"), false) << members;
}

// A drive taken off the bus stays in the device report at location "n/a": its log pages read empty (cmdpost
// succeeds with no entries), its cartridge is not present, and the storage resource still answers 200 with the
// drive "notPresent" and the other devices "present".
TEST_F(RealCmdpost, AnUnpluggedDriveIsNotPresentAndTheDevicesStillAnswer)
{
    const std::string gone = "10WT003988"; // tape1
    auto entryOf = [](const Json &list, const char *key, const std::string &sn) {
        for (const auto &m : list) {
            if (m.value(key, "") == sn) {
                return m;
            }
        }
        return Json();
    };
    WriteFile("/tmp/empty.cfg", "");
    Shell("cd /home/admin/apps && ./cmdpost.elf -i /tmp/empty.cfg -o /tmp/empty.out </dev/null >/dev/null 2>&1");
    // The drive's entry in the JSON device report (null while it has none).
    auto driveIn = [&](const std::string &report) {
        Json doc = Json::parse(report, nullptr, false);
        return doc.is_object() && doc.contains("Devices") ? entryOf(doc.at("Devices"), "SerialNumber", gone) : Json();
    };
    Json before = driveIn(
        CmdpostUntil("ShowDevices", [&](const std::string &r) { return driveIn(r).is_object(); }, "-j -n").out);
    ASSERT_TRUE(before.is_object());
    ASSERT_NE(before.value("Location", ""), "n/a");
    const std::string id = std::to_string(before.at("DeviceId").get<int>());
    ASSERT_EQ(Shell("/usr/lib/kgsim/behave/kgsim-plug unplug tape1; echo $?"), "0\n");
    Json after = driveIn(CmdpostUntil(
        "ShowDevices",
        [&](const std::string &r) {
            Json drive = driveIn(r);
            return drive.is_object() && drive.value("Location", "") == "n/a";
        },
        "-j -n").out);
    ASSERT_TRUE(after.is_object());
    ASSERT_EQ(after.value("Location", ""), "n/a") << after;

    CliReply page = Cmdpost("TapeLogPage;" + id + ";DevStats", "-j -n");
    EXPECT_EQ(page.out, "{\n    \"DevStats\": []\n}\r\n");
    EXPECT_EQ(page.status, 0);
    page = Cmdpost("TapeLogPage;" + id + ";TapeAlert");
    EXPECT_EQ(page.out, "Invalid device\r\n\r\n"); // bindery's reason, then the empty page
    EXPECT_EQ(page.status, 0);

    HttpReply devices = Request("GET", "/api/1.0/Systems/0/StorageDevices");
    ASSERT_EQ(devices.status, "200") << devices.body;
    Json members = Json::parse(devices.body).at("Members");
    ASSERT_EQ(members.size(), 3u) << devices.body;
    Json drive = entryOf(members, "SerialNumber", gone);
    EXPECT_EQ(drive.value("StorageState", ""), "notPresent") << drive;
    EXPECT_FALSE(drive.contains("TapeCartridge")) << drive;
    for (const char *key : {"DevStats", "WriteReadErrors", "TapeAlertFlags", "DataCompression"}) {
        EXPECT_EQ(drive.value(key, Json()), Json::array()) << key << drive;
    }
    for (const char *sn : {"10WT004217", "AL8000417"}) {
        EXPECT_EQ(entryOf(members, "SerialNumber", sn).value("StorageState", ""), "present") << sn;
    }
}

// A drive whose INQUIRY data holds bytes that are not UTF-8, as the kernel shows them: vendor "QT", 0xE9, "PE" in
// sysfs, serial number "S", 0xFF, "N0004217" in its unit serial number page.
class RealCmdpostOutsideBytes : public RealCmdpost {
protected:
    void BeforeBoot() override
    {
        WriteFile("/sys/class/scsi_tape/st0/device/vendor", "QT\xe9PE   \n");
        WriteFile("/sys/class/scsi_tape/st0/device/vpd_pg80", std::string("\x01\x80\x00\x0aS\xffN0004217", 14));
    }
};

// Texts the unit holds with bytes that are not UTF-8 (a stored user name, an access entry's initiator name, the
// drive's INQUIRY texts, a logged-in initiator's name) and a query of such bytes: cmdpost's JSON answers are JSON,
// and every reply of restgate is a 200 whose body is a JSON document, each such byte one U+FFFD.
TEST_F(RealCmdpostOutsideBytes, BytesThatAreNotUtf8StillGiveJsonDocuments)
{
    const std::string r = "\xef\xbf\xbd";
    const std::string initiator = "iqn.1994-05.com.h\xe9st:client1";
    WriteFile("/tmp/empty.cfg", "");
    Shell("cd /home/admin/apps && ./cmdpost.elf -i /tmp/empty.cfg -o /tmp/empty.out </dev/null >/dev/null 2>&1");
    CmdpostUntil("ShowDevices", Holds("QT\xe9PE"));
    ASSERT_EQ(Cmdpost("set;EmailUsername;ab\xff" "cd").status, 0);
    ASSERT_EQ(Cmdpost("set;AccessEntry;0;" + initiator).status, 0);
    ASSERT_NE(Cmdpost("get;AccessEntry;0").out.find(initiator), std::string::npos);
    WriteFile("/run/sim/logins", Lower(ReadFile("/etc/iqnprefix") + ReadFile("/etc/sn")) + ".0 " + initiator + "\n");
    CmdpostUntil("iSCSILogins", Holds(initiator));

    const struct {
        const char *command;
        const char *pointer;
        std::string value;
    } answers[] = {
        {"ShowDevices", "/Devices/0/Vendor", "QT" + r + "PE"},
        {"ShowDevices", "/Devices/0/SerialNumber", "S" + r + "N0004217"},
        {"iSCSILogins", "/Logins/0/HostName", "iqn.1994-05.com.h" + r + "st:client1"},
    };
    for (const auto &a : answers) {
        Json doc = Json::parse(Cmdpost(a.command, "-j -n").out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << a.command;
        EXPECT_EQ(doc.value(Json::json_pointer(a.pointer), Json()), a.value) << a.command << " " << a.pointer;
    }

    auto cli = [](const char *command) {
        return std::string(R"({"Url":"x","Commands":["exec"],"Arguments":["-n",")") + command + "\"]}";
    };
    const struct {
        const char *method, *path, *methods;
        std::string body;
        const char *pointer;
        std::string part; // of the text at the pointer
    } cases[] = {
        {"GET", "/api/1.0/Systems/0", "OPTIONS, GET", "", "/EmailMgt/Parameters/5/CurrVal", "ab" + r + "cd"},
        {"GET", "/api/1.0/?x=%FF", "OPTIONS, GET", "", "/QueryParams/x/0", r},
        {"POST", "/api/1.0/Systems/0/CliCommand", "OPTIONS, POST", cli("get;AccessEntry;0"), "/Stdout",
         "\tiqn.1994-05.com.h" + r + "st:client1"},
        {"POST", "/api/1.0/Systems/0/CliCommand", "OPTIONS, POST", cli("ShowDevices"), "/Stdout",
         "QT" + r + "PE LTO9-HH S" + r + "N0004217"},
        {"GET", "/api/1.0/Systems/0/StorageDevices", "OPTIONS, GET", "", "/Members/0/VendorId", "QT" + r + "PE"},
        {"GET", "/api/1.0/Systems/0/StorageTargets", "OPTIONS, GET", "", "/Members/0/AttachedInitiators/Members/0/Id",
         "iqn.1994-05.com.h" + r + "st:client1"},
    };
    for (const auto &c : cases) {
        HttpReply reply = Request(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, "200") << c.path << ": " << reply.headers;
        ExpectJsonHeaders(reply, c.methods);
        Json doc = Json::parse(reply.body, nullptr, false);
        if (doc.is_discarded()) {
            ADD_FAILURE() << c.path << " is no JSON document: " << reply.body;
            continue;
        }
        Json text = doc.value(Json::json_pointer(c.pointer), Json());
        EXPECT_TRUE(text.is_string() && text.get<std::string>().find(c.part) != std::string::npos)
            << c.path << " " << c.pointer << ": " << text;
    }
    EXPECT_TRUE(RestgateAlive());
}

TEST_F(RealCmdpost, EthernetInterfacesReadTheRealReplies)
{
    const struct {
        const char *id, *ifname, *dhcp, *address, *mask;
        Json mtu;
    } ports[] = {
        {"MP1", "eth0", "enabled", "192.168.0.1", "255.255.0.0", "Standard (1500)"},
        {"DP1", "eth1", "disabled", "10.0.0.1", "255.0.0.0", 9000},
        {"DP2", "eth2", "disabled", "172.16.0.1", "255.240.0.0", 9000},
    };
    for (const auto &p : ports) {
        HttpReply reply = Request("GET", std::string("/api/1.0/EthernetInterfaces/") + p.id);
        ASSERT_EQ(reply.status, "200") << p.id << reply.body;
        ExpectJsonHeaders(reply, "OPTIONS, GET, PATCH");
        Json doc = Json::parse(reply.body);
        std::string mac = ReadFile(std::string("/sys/class/net/") + p.ifname + "/address");
        EXPECT_EQ(doc["MacAddress"], mac.substr(0, mac.find('\n'))) << p.id;
        std::vector<Json> values;
        for (const auto &parm : doc["Parameters"]) {
            values.push_back(parm["CurrVal"]);
            EXPECT_EQ(parm["Stores"], Json::array({{{"Id", 2}, {"SavedVal", parm["CurrVal"]}}})) << p.id;
        }
        // DHCP, address, mask, gateway ("none" is shown empty), MTU.
        EXPECT_EQ(values, (std::vector<Json>{p.dhcp, p.address, p.mask, "", p.mtu})) << p.id;
    }

    std::string mac = ReadFile("/sys/class/net/eth0/address");
    mac.resize(mac.find('\n'));
    EXPECT_EQ(Request("GET", "/api/1.0/EthernetInterfaces/MP1").body,
              R"({"Url":"/api/1.0/EthernetInterfaces/MP1","Id":"MP1","Parameters":[)"
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-dhcp","StoreKey":"ipdhcp","FriendlyName":"DHCP",)"
              R"("CliHelp":"","KeyType":0,"ValType":3,"KeyFormat":0,"ValFormat":0,"GroupId":22,"CurrValChangeable":false,)"
              R"("MustSetAndSave":false,"CurrVal":"enabled","Stores":[{"Id":2,"SavedVal":"enabled"}],"WidgetType":1,)"
              R"("GuiHelp":"","ValHelp":""},)"
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-ipaddress","StoreKey":"ipaddress",)"
              R"("FriendlyName":"IP Address","CliHelp":"","KeyType":0,"ValType":1,"KeyFormat":0,"ValFormat":512,)"
              R"("GroupId":22,"CurrValChangeable":false,"MustSetAndSave":false,"CurrVal":"192.168.0.1",)"
              R"("Stores":[{"Id":2,"SavedVal":"192.168.0.1"}],"WidgetType":2,"GuiHelp":"","ValHelp":"",)"
              R"("DepParamKey":"-interface-dhcp"},)"
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-subnetmask","StoreKey":"ipsubnetmask",)"
              R"("FriendlyName":"Subnet Mask","CliHelp":"","KeyType":0,"ValType":1,"KeyFormat":0,"ValFormat":0,)"
              R"("GroupId":22,"CurrValChangeable":false,"MustSetAndSave":false,"CurrVal":"255.255.0.0",)"
              R"("Stores":[{"Id":2,"SavedVal":"255.255.0.0"}],"WidgetType":2,"GuiHelp":"","ValHelp":"",)"
              R"("DepParamKey":"-interface-dhcp"},)"
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-gateway","StoreKey":"ipgateway",)"
              R"("FriendlyName":"Gateway","CliHelp":"","KeyType":0,"ValType":1,"KeyFormat":0,"ValFormat":0,)"
              R"("GroupId":22,"CurrValChangeable":false,"MustSetAndSave":false,"CurrVal":"",)"
              R"("Stores":[{"Id":2,"SavedVal":""}],"WidgetType":2,"GuiHelp":"","ValHelp":"",)"
              R"("DepParamKey":"-interface-dhcp"},)"
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-mtu","FriendlyName":"MTU","CliHelp":"",)"
              R"("KeyType":1,"ValType":1,"KeyFormat":0,"ValFormat":0,"GroupId":22,"CurrValChangeable":false,)"
              R"j("MustSetAndSave":false,"CurrVal":"Standard (1500)","Stores":[{"Id":2,"SavedVal":"Standard (1500)"}],)j"
              R"("WidgetType":0,"GuiHelp":"","ValHelp":""}],"MacAddress":")" +
                  mac + R"(","LinkStatus":"enabled","LinkSpeed":"1000Mb/s"})");
}

// Resources whose commands cmdpost refuses with an "ERROR" text answer 500 with that text, not 200, and the
// service goes on serving.
TEST_F(RealCmdpost, RefusedCommandsGiveTheErrorReply)
{
    const std::string refused = kUnsupported;
    const std::string email =
        R"({"Url":"x","Commands":["update"],"Recipients":[],"Parameters":[{"ParamType":"cmdpost","Key":"email-username",)"
        R"("FriendlyName":"Username","KeyType":0,"ValType":1,"NewDynVal":"ops"}]})";
    const std::string gateway =
        R"({"Url":"x","Parameters":[{"ParamType":"cmdpost","Key":"interface-gateway","FriendlyName":"Gateway",)"
        R"("KeyType":0,"ValType":1,"NewDynVal":"10.0.0.254"}]})";
    const struct {
        const char *method, *path, *methods;
        std::string body;
        std::vector<std::string> commands; // what restgate runs, each refused by cmdpost today
        std::string reply;
    } cases[] = {
        {"GET", "/api/1.0/Systems/0/StorageDevices", "OPTIONS, GET", "", {"showdevices"},
         R"({"Status":[{"Message":")" + refused + R"(","Severity":"error"}],"Url":"/api/1.0/Systems/0/StorageDevices"})"},
        {"GET", "/api/1.0/Systems/0/StorageTargets", "OPTIONS, GET", "", {"iSCSIShowMaps", "iSCSILogins"},
         R"({"Status":[{"Message":")" + refused + R"(","Severity":"error"},{"Message":")" + refused +
             R"(","Severity":"error"}],"Url":"/api/1.0/Systems/0/StorageTargets"})"},
        {"POST", "/api/1.0/Systems/0/Report", "OPTIONS, POST",
         R"({"Url":"x","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})", {"Diag"},
         R"({"Status":[{"Message":"CLI error )" + refused + R"(","Severity":"error"}]})"},
        {"PATCH", "/api/1.0/EthernetInterfaces/DP1", "OPTIONS, GET, PATCH", gateway, {"set;ipgateway;DP1;10.0.0.254"},
         R"({"Status":[{"Message":"Failed to set interface-gateway on DP1:\n)" + refused + R"(","Severity":"error"}]})"},
        {"POST", "/api/1.0/Systems/0/EmailManagement", "OPTIONS, POST", email, {"set;emailusername;ops"},
         R"({"Status":[{"Message":"Failed to set Username:\n)" + refused + R"(","Severity":"error"}],)"},
    };
    for (const auto &c : cases) {
        bool allRefused = true;
        for (const auto &command : c.commands) {
            allRefused = allRefused && Cmdpost(command).out == refused + "\r\n";
        }
        if (!allRefused) {
            std::printf("cmdpost now answers a command of %s %s: check its document instead\n", c.method, c.path);
            continue;
        }
        HttpReply reply = Request(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, "500") << c.path;
        ExpectJsonHeaders(reply, c.methods);
        EXPECT_EQ(reply.body.substr(0, c.reply.size()), c.reply) << c.path;
    }
    EXPECT_TRUE(RestgateAlive());
}

// The restart action runs cmdpost's checked restart: during a firmware update the check refuses and nothing
// restarts; otherwise the reply comes first and the orderly restart follows four seconds later (the stand-in
// shutdown's call, the reason in the boot environment).
TEST_F(RealCmdpost, RebootRunsTheCheckedRestart)
{
    const std::string action = R"({"Url":"x","Commands":["restart"]})";
    kg::test::ClearCalls();
    WriteFile("/home/admin/ftp/fwupdating", "42");
    HttpReply refused = Request("POST", "/api/1.0/Systems/0/Reboot", action);
    EXPECT_EQ(refused.status, "500");
    ExpectJsonHeaders(refused, "OPTIONS, POST");
    const std::string notAllowed = R"({"Status":[{"Message":"Restart not allowed","Severity":"error"}])";
    EXPECT_EQ(refused.body.substr(0, notAllowed.size()), notAllowed) << refused.body;
    ASSERT_EQ(unlink("/home/admin/ftp/fwupdating"), 0);

    HttpReply accepted = Request("POST", "/api/1.0/Systems/0/Reboot", action);
    EXPECT_EQ(accepted.status, "200") << accepted.body;
    EXPECT_TRUE(kg::test::CallArgvs("shutdown").empty()) << "the restart came before the reply";
    for (int i = 0; i < 150 && kg::test::CallArgvs("shutdown").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One restart: the refused request left nothing behind to run later.
    EXPECT_EQ(kg::test::CallArgvs("shutdown"), (std::vector<std::vector<std::string>>{{"shutdown", "-r", "now"}}));
    EXPECT_NE(ReadFile("/var/lib/ubootenv/uboot.env").find("RebootReason=FirmwareRestart\n"), std::string::npos);
}

// Values travel as one argument vector element: cmdpost splits them into words at its ';' and blanks, but no
// shell ever expands quotes, $() or backquotes. cmdpost's audit log shows the words of the one run that got them.
TEST_F(RealCmdpost, SetValuesReachCmdpostAsOneArgument)
{
    WriteFile(kAuditLog, "");
    const std::string command = "set;emailusername;it's \\\"q\\\";$(touch /tmp/pwned) `touch /tmp/pwned`";
    HttpReply pass = Request("POST", "/api/1.0/Systems/0/CliCommand",
                             R"({"Url":"x","Commands":["exec"],"Arguments":["-n",")" + command + R"("]})");
    EXPECT_EQ(pass.status, "500");
    Json doc = Json::parse(pass.body);
    EXPECT_EQ(doc["Arguments"], Json::array({"-n", "set;emailusername;it's \"q\";$(touch /tmp/pwned) `touch /tmp/pwned`"}));
    // Three words after the command name: cmdpost refuses them with its usage text.
    EXPECT_EQ(doc["Stdout"].get<std::string>().rfind("ERROR  Wrong/Missing Parameters\r\nUsage:\r\n", 0), 0u)
        << doc["Stdout"];

    // Through the e-mail resource a value must stay one word of cmdpost's: quotes, $() and backquotes pass, a
    // blank, ',', '"' or ';' is refused before cmdpost runs.
    auto setUsername = [&](const std::string &jsonText) {
        return Request("POST", "/api/1.0/Systems/0/EmailManagement",
                       R"({"Url":"x","Commands":["update"],"Recipients":[],"Parameters":[{"ParamType":"cmdpost",)"
                       R"("Key":"email-username","FriendlyName":"Username","KeyType":0,"ValType":1,"NewDynVal":")" +
                           jsonText + R"("}]})");
    };
    HttpReply set = setUsername("o'k$(id>/tmp/pwned)`id>/tmp/pwned`");
    EXPECT_EQ(set.status, "200") << set.body;
    EXPECT_EQ(Cmdpost("get;EmailUsername").out, "EmailUsername = o'k$(id>/tmp/pwned)`id>/tmp/pwned`\r\n");
    // Quotes around the whole value are the value's own too.
    EXPECT_EQ(setUsername("'bob'").status, "200");
    EXPECT_EQ(Cmdpost("get;EmailUsername").out, "EmailUsername = 'bob'\r\n");
    for (const char *word : {"a b", "a,b", "a\\\"b\\\"", "a;b"}) {
        HttpReply refused = setUsername(word);
        EXPECT_EQ(refused.status, "500") << word;
        EXPECT_EQ(refused.body, R"({"Status":[{"Message":"Invalid value for email-username.","Severity":"error"}]})")
            << word;
    }

    std::vector<std::string> runs;
    for (const auto &line : kg::test::Lines(kAuditLog, {" Cmd:["})) {
        runs.push_back(line.substr(line.find(" Cmd:[")));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{" Cmd:[set emailusername it's q $(touch /tmp/pwned) `touch /tmp/pwned`]\r",
                                              " Cmd:[set emailusername o'k$(id>/tmp/pwned)`id>/tmp/pwned`]\r",
                                              " Cmd:[set emailusername 'bob']\r"}));
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    EXPECT_TRUE(RestgateAlive());
}

// How many address sets ("Cmd:[set ipaddress ...]") the command log shows ended from its line `from` on: each set's
// process logs its outcome ("... DoCmd ...") once the command is done.
std::size_t AddressSetsEnded(std::size_t from)
{
    const auto lines = kg::test::Lines(kAuditLog, {" PID:"});
    auto pidOf = [](const std::string &line) {
        const auto at = line.find(" PID:") + 5;
        return line.substr(at, line.find(' ', at) - at);
    };
    std::vector<std::string> running;
    std::size_t ended = 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string pid = pidOf(lines[i]);
        if (lines[i].find(" Cmd:[set ipaddress ") != std::string::npos) {
            running.push_back(pid);
        } else if (lines[i].find("DoCmd") != std::string::npos) {
            if (auto it = std::find(running.begin(), running.end(), pid); it != running.end()) {
                running.erase(it);
                ++ended;
            }
        }
    }
    return ended;
}

// A document read with GET and sent back unchanged is accepted and changes nothing: not the interfaces (also after
// the deferred address change), not the e-mail rows, and the notifier is not restarted.
TEST_F(RealCmdpost, DocumentsSentBackUnchangedChangeNothing)
{
    for (const char *command : {"set;emailnotifyaddress;2;ops@example.com;critical", "set;emailserveraddress;smtp.example.com",
                                "set;emailserverport;587", "set;emaildelay;warning;4", "set;ipgateway;DP1;10.0.0.254"}) {
        ASSERT_EQ(Cmdpost(command).status, 0) << command;
    }
    const std::string interfaces = "ip -br addr; ip -br link; ip route; ip -6 route | grep -v '^fe80'";
    const std::string emailRows =
        "sqlite3 -cmd '.timeout 5000' /home/admin/apps/vexonvrdb.sqlite "
        "\"select key, paramvalue from nvrdb where key like 'email%' order by key\"";
    const std::string netBefore = Shell(interfaces), rowsBefore = Shell(emailRows);
    ASSERT_NE(rowsBefore.find("emailnotifyaddr_2|ops@example.com"), std::string::npos) << rowsBefore;
    kg::test::ClearCalls();
    const std::size_t logged = kg::test::Lines(kAuditLog, {" PID:"}).size();

    for (const char *id : {"MP1", "DP1", "DP2"}) {
        const std::string path = std::string("/api/1.0/EthernetInterfaces/") + id;
        HttpReply get = Request("GET", path);
        ASSERT_EQ(get.status, "200") << id << get.body;
        HttpReply patch = Request("PATCH", path, get.body);
        EXPECT_EQ(patch.status, "200") << id << patch.body;
        EXPECT_EQ(patch.body, get.body) << id;
    }
    HttpReply sys = Request("GET", "/api/1.0/Systems/0");
    ASSERT_EQ(sys.status, "200");
    Json email = Json::parse(sys.body)["EmailMgt"];
    HttpReply post = Request("POST", "/api/1.0/Systems/0/EmailManagement", email.dump());
    EXPECT_EQ(post.status, "200") << post.body;
    EXPECT_EQ(Json::parse(Request("GET", "/api/1.0/Systems/0").body)["EmailMgt"], email);

    // Each interface's address is set 4 s after its reply: all three sets have ended.
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(60), [&] { return AddressSetsEnded(logged) >= 3; }))
        << AddressSetsEnded(logged) << " address changes made";
    EXPECT_EQ(Shell(interfaces), netBefore);
    EXPECT_EQ(Shell(emailRows), rowsBefore);
    EXPECT_TRUE(kg::test::CallArgvs("systemctl").empty());
    EXPECT_TRUE(RestgateAlive());
}

} // namespace

namespace {

// The files in the folders the diagnostics work in, one path a line.
std::string WorkFolders()
{
    return Shell("find /home/admin/apps /home/admin/diagnostics /home/sftp/sftp -maxdepth 1 -type f | sort");
}

// What every archive holds: the files the diagnostics collect that exist on this unit.
std::vector<std::string> ArchiveMembers()
{
    std::vector<std::string> wanted = {"/home/admin/apps/vexonvrdb.sqlite", "/home/admin/apps/journalctl.log",
                                       "/home/admin/diagnostics/ethtool_mp1.txt", "/home/admin/diagnostics/ethtool_dp1.txt",
                                       "/home/admin/diagnostics/ethtool_dp2.txt", "/home/admin/diagnostics/dumpcfg.txt",
                                       "/var/log/sysrec/"};
    for (const char *db : {"vexoevlogdb.sqlite", "vexologin.sqlite", "vexomap.sqlite"}) {
        if (access((std::string("/home/admin/apps/") + db).c_str(), F_OK) == 0) {
            wanted.push_back(std::string("/home/admin/apps/") + db);
        }
    }
    return wanted;
}

void ExpectWholeArchive(const std::string &path, const std::vector<std::string> &wanted)
{
    const std::string members = Shell("tar tzf " + path + " 2>&1; echo \"@$?\"");
    EXPECT_NE(members.find("\n@0\n"), std::string::npos) << path << ": " << members;
    for (const auto &file : wanted) {
        EXPECT_NE(members.find(file + "\n"), std::string::npos) << path << " lacks " << file;
    }
}

// Parallel report requests take their turns: each answer is a whole archive with every file the diagnostics
// collect, or a clean error reply, and the work folders hold afterwards what one report leaves.
TEST_F(RealCmdpost, ParallelReportsAreWholeArchivesOrCleanErrors)
{
    const std::string body = R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})";
    HttpReply one = Request("POST", "/api/1.0/Systems/0/Report", body);
    ASSERT_EQ(one.status, "200") << one.body;
    const std::string afterOne = WorkFolders();
    const std::vector<std::string> wanted = ArchiveMembers();

    WriteFile("/tmp/report.json", body);
    Shell("for i in 1 2 3 4 5 6 7 8; do curl -s -k --max-time 300 -u '" + m_auth +
          "' -H 'Content-Type: application/json' --data-binary @/tmp/report.json -o /tmp/report-$i.out "
          "-w '%{http_code}' https://192.168.0.1/api/1.0/Systems/0/Report > /tmp/report-$i.status & done; wait");
    int archives = 0;
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        const std::string status = ReadFile("/tmp/report-" + n + ".status");
        if (status != "200") {
            EXPECT_EQ(status, "500") << "report " << i;
            Json doc = Json::parse(ReadFile("/tmp/report-" + n + ".out"), nullptr, false);
            EXPECT_EQ(doc.is_discarded() ? Json() : doc["Status"][0]["Message"], "Diagnostic file does not exist.")
                << "report " << i << ": " << ReadFile("/tmp/report-" + n + ".out");
            continue;
        }
        ++archives;
        ExpectWholeArchive("/tmp/report-" + n + ".out", wanted);
    }
    EXPECT_GE(archives, 1);
    EXPECT_EQ(WorkFolders(), afterOne);
    EXPECT_TRUE(RestgateAlive());
}

// On a /home too full for the diagnostics, the run still ends (it never fails) and leaves an archive of an empty or
// cut tar: the report answers the error, not that archive. Once there is room again, the report is whole.
TEST_F(RealCmdpost, AReportOnAFullHomeIsAnErrorNotAnEmptyArchive)
{
    const std::string body = R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})";
    // /home grows no larger than what it holds now and 4 MiB, most of which a file then takes.
    const std::string used = Shell("df -k --output=used /home | tail -1 | tr -d ' \\n'");
    ASSERT_EQ(Shell("mount -o remount,size=" + std::to_string(std::stol(used) + 4096) + "k /home; echo $?"), "0\n");
    for (int freeKiB : {16, 100}) {
        Shell("rm -f /home/fill; dd if=/dev/zero of=/home/fill bs=1k count=" + std::to_string(4096 - freeKiB) +
              " 2>/dev/null");
        HttpReply reply = Request("POST", "/api/1.0/Systems/0/Report", body);
        EXPECT_EQ(reply.status, "500") << freeKiB << " KiB free: " << reply.body.size() << " bytes";
        Json doc = Json::parse(reply.body, nullptr, false);
        EXPECT_EQ(doc.is_discarded() ? Json() : doc["Status"][0]["Message"], "Diagnostic file does not exist.")
            << freeKiB << " KiB free";
        EXPECT_EQ(access("/home/sftp/sftp/diag.tgz", F_OK), 0) << freeKiB << " KiB free: the run made no archive";
    }
    Shell("rm -f /home/fill");
    HttpReply whole = Request("POST", "/api/1.0/Systems/0/Report", body);
    ASSERT_EQ(whole.status, "200") << whole.body;
    WriteFile("/tmp/whole.tgz", whole.body);
    ExpectWholeArchive("/tmp/whole.tgz", ArchiveMembers());
}

// Diagnostics started from every side at once take turns: REST reports, the command pass-through, direct commands
// and an SSH session. In cmdpost's debug log the steps of one run are never interleaved with another's, every run
// that was started ran to its end, and every archive a report sends holds every file the diagnostics collect.
TEST_F(RealCmdpost, DiagnosticsFromEverySideTakeTurns)
{
    const std::string log = "/var/log/sysrec/cmdpost.log";
    const std::size_t logStart = ReadFile(log).size();
    const std::vector<std::string> wanted = ArchiveMembers();
    WriteFile("/tmp/report.json",
              R"({"Url":"r","Commands":["download"],"Format":"tgz","Enabled":true,"InProg":false})");
    WriteFile("/tmp/diag-cli.json", R"({"Url":"c","Commands":["exec"],"Arguments":["-n","Diag"]})");
    const std::string curl = "curl -s -k --max-time 300 -u '" + m_auth + "' -H 'Content-Type: application/json' ";
    // The pass-through's run has the time limit of any direct command: it goes first, and the others are started
    // while it holds the turn (a wait of up to 30 s for it to begin).
    Shell(curl + "--data-binary @/tmp/diag-cli.json -o /tmp/cli.out https://192.168.0.1/api/1.0/Systems/0/CliCommand & "
          "for i in $(seq 300); do flock -n /run/diag.lck true || break; sleep 0.1; done; "
          "for i in 1 2 3; do " + curl +
          "--data-binary @/tmp/report.json -o /tmp/report-$i.out -w '%{http_code}' "
          "https://192.168.0.1/api/1.0/Systems/0/Report > /tmp/report-$i.status & done; "
          "for i in 1 2; do (cd /home/admin/apps && ./cmdpost.elf -n Diag > /tmp/direct-$i.out) & done; "
          "printf 'Diag\\rExit\\r' | SSHPASS=\"Kg7$(cat /etc/sn)\" ip netns exec hosts sshpass -e ssh -tt "
          "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null admin@192.168.0.1 > /tmp/ssh.out 2>&1 & "
          "wait");

    const std::string done = "Done. Retrieve diag.tgz via sftp now.\r\n";
    int runs = 0; // the runs that must have run to their end
    for (int i = 1; i <= 3; ++i, ++runs) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(ReadFile("/tmp/report-" + n + ".status"), "200") << ReadFile("/tmp/report-" + n + ".out");
        ExpectWholeArchive("/tmp/report-" + n + ".out", wanted);
    }
    for (int i = 1; i <= 2; ++i, ++runs) {
        const std::string out = ReadFile("/tmp/direct-" + std::to_string(i) + ".out");
        EXPECT_TRUE(out.ends_with(done)) << out;
    }
    EXPECT_NE(ReadFile("/tmp/ssh.out").find("\nDone. Retrieve diag.tgz via sftp now."), std::string::npos)
        << ReadFile("/tmp/ssh.out");
    ++runs;
    Json cli = Json::parse(ReadFile("/tmp/cli.out"), nullptr, false);
    EXPECT_EQ(cli.is_discarded() ? Json() : cli.value("Stdout", Json()),
              "Preparing diagnostics information...\r\nCollecting diagnostics files...\r\nCollecting diagnostics "
              "folders...\r\nDiagnostics cleanup...\r\nDone. Retrieve diag.tgz via sftp now.")
        << ReadFile("/tmp/cli.out");
    ++runs;

    // The runs' steps in the log: one block of lines per process, each opened by the first step and closed by the
    // last, and no process seen again after its block.
    const std::regex step(R"(cmdpost\[\d\]\[(\d+)\]: (Diag\w*):\[([^\]]*)\])");
    const std::string text = ReadFile(log).substr(logStart);
    std::vector<std::string> order;
    std::string current;
    bool open = false;
    for (std::sregex_iterator it(text.begin(), text.end(), step), end; it != end; ++it) {
        const std::string pid = (*it)[1];
        if (pid != current) {
            EXPECT_FALSE(open) << "run " << current << " was interrupted by run " << pid;
            EXPECT_EQ(std::find(order.begin(), order.end(), pid), order.end()) << "run " << pid << " came back";
            EXPECT_EQ((*it)[3], "mkdir -p /home/admin/diagnostics") << pid;
            order.push_back(pid);
            current = pid;
            open = true;
        }
        if ((*it)[2] == "DiagPost" && (*it)[3] == "/home/admin/apps/coredump/deletecores.sh all") {
            open = false;
        }
    }
    EXPECT_FALSE(open) << "run " << current << " did not end";
    EXPECT_EQ(static_cast<int>(order.size()), runs) << text;
    EXPECT_TRUE(RestgateAlive());
}

// The engineering test command belongs to console and SSH sessions: the command pass-through reaches cmdpost only as
// direct commands, where it is refused in every spelling and does nothing.
TEST_F(RealCmdpost, CliCommandCannotReachTheEngineeringTestCommand)
{
    const std::string refused = "ERROR Unsupported In-Band Command"; // the output as restgate trims it
    const struct {
        std::string command; // JSON text of the one -n argument
        std::string stdoutText;
    } cases[] = {
        {R"(TEST;linuxcmd;\"touch /tmp/pwned1\")", refused},
        {R"(test linuxcmd \"touch /tmp/pwned2\")", refused},
        {R"(set;TEST;linuxcmd;\"touch /tmp/pwned3\")", refused},
        {R"(\"TEST\";linuxcmd;\"touch /tmp/pwned4\")", refused},
    };
    for (const auto &c : cases) {
        HttpReply reply = Request("POST", "/api/1.0/Systems/0/CliCommand",
                                  R"({"Url":"x","Commands":["exec"],"Arguments":["-n",")" + c.command + R"("]})");
        Json doc = Json::parse(reply.body);
        EXPECT_EQ(doc["Stdout"], c.stdoutText) << c.command;
    }
    // A Help question about a sub-command runs nothing either.
    HttpReply help = Request("POST", "/api/1.0/Systems/0/CliCommand",
                             R"({"Url":"x","Commands":["exec"],"Arguments":["-n","Help;linuxcmd"]})");
    EXPECT_EQ(Json::parse(help.body)["Stdout"], "ERROR  Wrong/Missing Parameters\r\nUsage:\r\nHelp <command>");
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(access(("/tmp/pwned" + std::to_string(i)).c_str(), F_OK), 0) << i;
    EXPECT_TRUE(RestgateAlive());
}

// Raw SQL belongs to console and SSH sessions too: the temperature read and the parameters' scripts run the commands
// stored in the database as root, and ATTACH or VACUUM INTO write files anywhere. Every statement through the
// command pass-through is refused as the engineering test command is, and nothing changes.
TEST_F(RealCmdpost, CliCommandCannotRunSql)
{
    // The parameter rows and the sensors' commands; the sensors' limits are the monitor's to change meanwhile.
    const std::string rows = "sqlite3 -cmd '.timeout 5000' /home/admin/apps/vexonvrdb.sqlite "
                             "\"select * from nvrdb order by rowid; "
                             "select tempname, readcmd from tempdb order by rowid\"";
    const std::string before = Shell(rows);
    ASSERT_NE(before.find("|"), std::string::npos) << before;
    const char *statements[] = {
        R"(UPDATE tempdb SET readcmd = 'id > /tmp/pwned-sql')",
        R"(update nvrdb set paramvalue = 'touch /tmp/pwned-sql')",
        R"(DELETE FROM nvrdb)",
        R"(ATTACH DATABASE '/tmp/pwned-attach.db' AS x)",
        R"(VACUUM INTO '/tmp/pwned-vacuum.db')",
        R"(SELECT key, paramvalue FROM nvrdb)",
    };
    const std::string testRefusal =
        Json::parse(Request("POST", "/api/1.0/Systems/0/CliCommand",
                            R"({"Url":"x","Commands":["exec"],"Arguments":["-n","TEST;linuxcmd;id"]})")
                        .body)["Stdout"];
    EXPECT_EQ(testRefusal, "ERROR Unsupported In-Band Command");
    for (const char *sql : statements) {
        for (const std::string &command : {"QueryDB;\\\"" + std::string(sql) + "\\\"",
                                           "querydb \\\"" + std::string(sql) + "\\\""}) {
            HttpReply reply = Request("POST", "/api/1.0/Systems/0/CliCommand",
                                      R"({"Url":"x","Commands":["exec"],"Arguments":["-n",")" + command + R"("]})");
            EXPECT_EQ(Json::parse(reply.body)["Stdout"], testRefusal) << command << reply.body;
        }
    }
    // The temperature read after it still runs what the unit stored.
    EXPECT_EQ(Request("GET", "/api/1.0/Systems/0").status, "200");
    EXPECT_EQ(Shell(rows), before);
    for (const char *path : {"/tmp/pwned-sql", "/tmp/pwned-attach.db", "/tmp/pwned-vacuum.db"})
        EXPECT_NE(access(path, F_OK), 0) << path;
    EXPECT_TRUE(RestgateAlive());
}

} // namespace
