// Storage resources from cmdpost's JSON replies, with the nested cartridge and log-page reads stood in.
#include "storage.h"

#include <gtest/gtest.h>

#include <map>

namespace restgate {
namespace {

// Stands in for cmdpost's JSON runs: each command asked is recorded in order, answered from the
// map when listed, and otherwise failed with exit code 1 and "ERROR  Invalid device.", so any read
// a test leaves out counts as a failure.
class Replies {
public:
    explicit Replies(std::map<std::string, RunResult> replies) : m_replies(std::move(replies)) {}
    // The runner captures this, so the Replies must outlive every call of the runner it hands out.
    JsonCommandRunner runner()
    {
        return [this](const std::string &command) {
            m_asked.push_back(command);
            auto it = m_replies.find(command);
            return it == m_replies.end() ? RunResult{1, "ERROR  Invalid device."} : it->second;
        };
    }
    // Public so a test can count the reads made, a changer's included.
    std::vector<std::string> m_asked;

private:
    std::map<std::string, RunResult> m_replies;
};

// The whole document is compared as one string, so the renames made on the way are checked too,
// along with key order: WRErrors to WriteReadErrors, TapeAlert to TapeAlertFlags, LifetimeWritten
// to LifetimeWrittenMB, and "yes" to true.
TEST(StorageDevices, DriveWithCartridgeAndLogPagesGolden)
{
    Json reply = Json::parse(R"({"Devices":[{"DeviceId":3,"Lun":0,"Location":"phy3","SerialNumber":"S1","Vendor":"V",
        "Model":"M","Type":"Drive","TargetName":"iqn.t3","CleaningRequired":"yes","CommandStatus":"n/a","CommandStartTime":"n/a"}]})");
    Replies r({{"showcartridge;3", {0, R"({"Id":3,"Present":true,"Type":"LTO8","BarCode":"AB1234L8","Vendor":"V",
                  "SerialNumber":"C1","LoadCount":"12","LifetimeWritten":"100","LifetimeRead":"50"})"}},
               {"TapeLogPage;3;DevStats", {0, R"({"DevStats":[{"Description":"Loads","Value":"12"}]})"}},
               {"TapeLogPage;3;TapeAlert", {0, R"({"TapeAlert":[]})"}},
               {"TapeLogPage;3;WRErrors", {0, R"({"WRErrors":[{"Description":"Read errors","Value":"0"}]})"}},
               {"TapeLogPage;3;DataCompression", {0, R"({"DataCompression":[]})"}}});
    JsonData data;
    Json doc = StorageDevicesOf(reply, "/d", r.runner(), data);
    // Every nested read is answered, so no status is reported.
    EXPECT_FALSE(data.hasAnySts());
    EXPECT_EQ(doc.dump(),
              R"({"Url":"/d","Members":[{"Url":"/d/3","Id":"3","StorageState":"present","LuId":0,"VendorId":"V",)"
              R"("ProductId":"M","SerialNumber":"S1","DeviceTypeDesc":"Drive","CleaningRequired":true,)"
              R"("TapeDriveCmdStatus":"n/a","TapeDriveCmdStartTime":"n/a","TapeCartridge":{"Type":"LTO8",)"
              R"("Barcode":"AB1234L8","Vendor":"V","SerialNumber":"C1","LoadCount":"12","LifetimeWrittenMB":"100",)"
              R"("LifetimeReadMB":"50"},"DevStats":[{"Description":"Loads","Value":"12"}],)"
              R"("WriteReadErrors":[{"Description":"Read errors","Value":"0"}],"TapeAlertFlags":[],"DataCompression":[],)"
              R"("Target":{"Url":"/d","Id":"iqn.t3"}}]})");
}

// Drive 1 has its cartridge and DevStats answered; TapeAlert, WRErrors and DataCompression are not
// in the map, so each of those three reads fails.
TEST(StorageDevices, EmptyDriveChangerAndFailures)
{
    // The type as bindery pads it.
    Json reply = Json::parse(R"({"Devices":[{"DeviceId":1,"Type":"Drive  "},{"DeviceId":2,"Type":"Changer"}]})");
    // A cartridge that is not present leaves out TapeCartridge altogether rather than writing an
    // empty object.
    Replies r({{"showcartridge;1", {0, R"({"Id":1,"Present":false})"}},
               {"TapeLogPage;1;DevStats", {0, R"({"DevStats":[]})"}}});
    JsonData data;
    Json doc = StorageDevicesOf(reply, "/d", r.runner(), data);
    Json drive = doc["Members"][0];
    EXPECT_FALSE(drive.contains("TapeCartridge"));
    EXPECT_TRUE(drive.contains("DevStats"));
    EXPECT_FALSE(drive.contains("TapeAlertFlags")); // its read failed and is reported instead
    // One status for each failed log page, giving 3; the first carries the runner's error text as
    // it stands.
    EXPECT_EQ(data.status.size(), 3u);
    EXPECT_EQ(data.status[0].message, "ERROR  Invalid device.");
    // The changer's entry has no CommandStartTime, yet the test expects "n/a" for it.
    EXPECT_EQ(doc["Members"][1]["TapeDriveCmdStartTime"], "n/a");
    // The changer reads nothing more.
    EXPECT_EQ(r.m_asked.size(), 5u);
    // With no devices, only Url is written and the Members key is missing, not empty.
    EXPECT_EQ(StorageDevicesOf(Json::parse(R"({"Devices":[]})"), "/d", r.runner(), data).dump(), R"({"Url":"/d"})");
}

// A device is "notPresent" when the device report shows it removed (location "n/a") or a target's device entry
// says it is not present; any other location, a PHY without a connector ("unk") included, is "present".
TEST(StorageDevices, StorageStateFollowsTheReport)
{
    // Each entry is paired with the StorageState the test expects for it.
    const struct {
        const char *entry;
        const char *state;
    } cases[] = {
        {R"({"DeviceId":1,"Location":"n/a","Type":"Changer"})", "notPresent"},
        {R"({"DeviceId":1,"Location":"3 int","Type":"Changer"})", "present"},
        {R"({"DeviceId":1,"Location":"unk","Type":"Changer"})", "present"},
        {R"({"DeviceId":1,"Location":"","Type":"Changer"})", "present"},
        {R"({"DeviceId":1,"Type":"Changer"})", "present"},
        {R"({"Present":false,"DeviceId":1,"Type":"Changer"})", "notPresent"},
        {R"({"Present":true,"DeviceId":1,"Type":"Changer"})", "present"},
    };
    for (const auto &c : cases) {
        // No replies are listed; a changer entry is expected to make no nested reads.
        Replies r({});
        JsonData data;
        Json doc = StorageLuOf(Json::parse(c.entry), "/d", r.runner(), data).toJson();
        EXPECT_EQ(doc["StorageState"], c.state) << c.entry;
    }
}

// Two targets are checked. Target 1 is active with only DP1 enabled, has one device and has one
// login. Target 2 is inactive with both ports enabled and has no devices.
TEST(StorageTargets, PortsLogicalUnitsAndLogins)
{
    Json maps = Json::parse(R"({"Targets":[{"TargetId":1,"TargetName":"iqn.a","Active":true,"Dp1Enabled":true,
        "Dp2Enabled":false,"Devices":[{"Present":true,"DeviceId":4,"Lun":0,"Type":"Changer"}]},
        {"TargetId":2,"TargetName":"iqn.b","Active":false,"Dp1Enabled":true,"Dp2Enabled":true,"Devices":[]}]})");
    Json logins = Json::parse(R"({"Logins":[{"TargetId":1,"TargetName":"iqn.a","HostName":"iqn.host","LoginDate":"d1","LogoutDate":""}]})");
    Replies r({});
    JsonData data;
    Json doc = StorageTargetsOf(maps, logins, "/t", r.runner(), data);
    ASSERT_EQ(doc["Members"].size(), 2u);
    Json first = doc["Members"][0];
    EXPECT_EQ(first["StorageState"], "active");
    EXPECT_EQ(first["AdapPortList"], Json::parse(R"(["DP1"])"));
    // A logical unit's Url sits under its target's Url and ends in its DeviceId.
    EXPECT_EQ(first["LogicalUnits"]["Members"][0]["Url"], "/t/1/LogicalUnits/4");
    // The login's HostName becomes the Id, and its place in the list becomes the last part of the
    // Url. Its empty LogoutDate does not appear in the output, and the login shows as "active".
    EXPECT_EQ(first["AttachedInitiators"]["Members"][0].dump(),
              R"({"Url":"/t/1/AttachedInitiators/0","Id":"iqn.host","StorageState":"active","TargetId":1,"LoginDate":"d1"})");
    Json second = doc["Members"][1];
    // A target with no devices and no logins has neither collection, not an empty one.
    EXPECT_FALSE(second.contains("LogicalUnits"));
    EXPECT_FALSE(second.contains("AttachedInitiators"));
    EXPECT_EQ(second["AdapPortList"], Json::parse(R"(["DP1","DP2"])"));
}

} // namespace
} // namespace restgate
