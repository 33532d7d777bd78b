// The resource classes: which keys they leave out when empty or null, what they read back, and the helpers over
// optional containers they share.
#include "storage.h"
#include "system.h"

#include <gtest/gtest.h>

namespace restgate {
namespace {

// Reads JSON text written inline in the tests.
Json J(const char *text) { return Json::parse(text); }

// notEmptyOrNull gives nothing for an absent or empty optional and the contents otherwise. For a
// collection, only members count.
TEST(ModelHelpers, EmptyContainersAndCollectionsBecomeNothing)
{
    EXPECT_FALSE(notEmptyOrNull(std::optional(std::vector<int>{})));
    EXPECT_FALSE(notEmptyOrNull(std::optional<std::vector<int>>{}));
    EXPECT_EQ(notEmptyOrNull(std::optional(std::vector<int>{7})), std::vector<int>{7});
    EXPECT_FALSE(notEmptyOrNull(std::optional(std::string())));

    JsonNetIfcCollection ifcs;
    ifcs.url = "/api/1.0/EthernetInterfaces"; // a URL alone does not make a collection worth keeping
    EXPECT_FALSE(notEmptyOrNull(std::optional(ifcs)));
    // A single default member is enough to keep the collection; what the member holds does not
    // matter.
    ifcs.members.emplace_back();
    EXPECT_TRUE(notEmptyOrNull(std::optional(ifcs)));

    EXPECT_TRUE(listOrEmpty(std::optional<std::vector<int>>{}).empty());
    EXPECT_EQ(listOrEmpty(std::optional(std::vector<int>{1, 2})), (std::vector<int>{1, 2}));

    // restStsCreate wraps one message as a one-element Status list with Severity "error". A second
    // argument sets the status's id.
    JsonData one = restStsCreate("Restart not allowed");
    EXPECT_EQ(one.toJson().dump(), R"({"Status":[{"Message":"Restart not allowed","Severity":"error"}]})");
    EXPECT_EQ(restStsCreate("x", JsonStsId::sysNotFound).status.at(0).id, JsonStsId::sysNotFound);
}

TEST(RootModel, SystemsOnlyWhenThereAreAny)
{
    JsonRoot root;
    root.url = "/api/1.0";
    const char *bare = R"({"Url":"/api/1.0","Name":"","Version":{"Major":0,"Minor":0,"Patch":0,"BldType":0,)"
                       R"("Changeset":"","Version":"0.0.0"}})";
    EXPECT_EQ(root.toJson().dump(), bare); // name and version are written even at their defaults

    // A systems collection holding only its URL is already left out of the output. minimize goes
    // further and resets the optional itself.
    root.systems = JsonSystemCollection{};
    root.systems->url = "/api/1.0/Systems";
    EXPECT_EQ(root.toJson().dump(), bare);
    root.minimize();
    EXPECT_FALSE(root.systems);

    root.name = "KestrelGATE";
    // With one member the collection is kept and written after Version. The member writes only the
    // keys that were set: Url, Id and OsType.
    root.systems = JsonSystemCollection{};
    root.systems->url = "/api/1.0/Systems";
    JsonSystemRsrc sys;
    sys.url = "/api/1.0/Systems/0";
    sys.id = "0";
    sys.osType = JsonOsType::linux;
    root.systems->members.push_back(sys);
    root.minimize();
    EXPECT_EQ(root.toJson().dump(),
              R"({"Url":"/api/1.0","Name":"KestrelGATE","Version":{"Major":0,"Minor":0,"Patch":0,"BldType":0,)"
              R"("Changeset":"","Version":"0.0.0"},"Systems":{"Url":"/api/1.0/Systems","Members":)"
              R"([{"Url":"/api/1.0/Systems/0","Id":"0","OsType":"linux"}]}})");
}

TEST(SystemModel, FlashManagementFirstAndInterfacesOnlyWhenThereAreAny)
{
    JsonEmbSystem sys;
    sys.url = "/s";
    sys.serialNumber = 1234; // a scalar is written as it was stored
    sys.flashMgt = JsonFlashMgt{};
    sys.flashMgt->url = "/s/FlashManagement";
    sys.ethernetInterfaces = JsonNetIfcCollection{};
    sys.ethernetInterfaces->url = "/e";
    // After minimize the interface collection holding only a URL is gone. FlashMgt is written
    // first, with its empty Commands and an ImgName of "Firmware" that was never set.
    sys.minimize();
    EXPECT_FALSE(sys.ethernetInterfaces);
    EXPECT_EQ(sys.toJson().dump(),
              R"({"FlashMgt":{"Url":"/s/FlashManagement","Commands":[],"ImgName":"Firmware"},"Url":"/s",)"
              R"("SerialNumber":1234})");

    JsonNetIfc mp1;
    mp1.url = "/e/MP1";
    // This collection has a member but no URL, so it writes Members alone.
    sys.ethernetInterfaces = JsonNetIfcCollection{};
    sys.ethernetInterfaces->members.push_back(mp1);
    sys.minimize();
    EXPECT_EQ(sys.toJson().at("EthernetInterfaces").dump(), R"({"Members":[{"Url":"/e/MP1"}]})");

    JsonTempSensor sensor; // the identifier is the one member always written
    EXPECT_EQ(sensor.toJson().dump(), R"({"Id":0})");
}

TEST(SystemModel, FlashAndReportRequestsAsRead)
{
    std::string error;
    // fromJson returns an empty optional on failure and puts the reason in error. ImgName read as
    // absent comes back as "Firmware", and a given one such as "Gui" is kept as given. A number in
    // ImgName is refused.
    auto flash = JsonFlashMgt::fromJson(J(R"({"Url":"/f","Commands":["upload"],"Command":"upload"})"), error);
    ASSERT_TRUE(flash) << error;
    EXPECT_EQ(flash->toJson().dump(), R"({"Url":"/f","Commands":["upload"],"Command":"upload","ImgName":"Firmware"})");
    flash = JsonFlashMgt::fromJson(J(R"({"Url":"/f","Commands":[],"Format":"zbd","ImgName":"Gui"})"), error);
    ASSERT_TRUE(flash) << error;
    EXPECT_EQ(flash->toJson().dump(), R"({"Url":"/f","Commands":[],"Format":"zbd","ImgName":"Gui"})");
    EXPECT_FALSE(JsonFlashMgt::fromJson(J(R"({"Url":"/f","Commands":[],"ImgName":3})"), error));

    const char *report = R"({"Url":"/r","Commands":["download"],"Format":"tgz","FilePath":"/p","Enabled":true,)"
                         R"("InProg":false})";
    auto file = JsonSystemFile::fromJson(J(report), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->toJson().dump(), report);
    // Each of these five keys is required: removing any one makes fromJson fail. FilePath alone
    // may be left out.
    for (const char *key : {"Format", "Enabled", "InProg", "Url", "Commands"}) {
        Json in = J(report);
        in.erase(key);
        EXPECT_FALSE(JsonSystemFile::fromJson(in, error)) << key;
    }
    Json noPath = J(report);
    noPath.erase("FilePath");
    EXPECT_TRUE(JsonSystemFile::fromJson(noPath, error)) << error;
}

TEST(StorageModel, EmptyMembersLeftOut)
{
    JsonStorageTarg target;
    target.url = "/t/1";
    // A logical-unit collection holding only its URL is left out, so the target writes Url alone.
    target.logicalUnits = JsonStorageLuCollection{};
    target.logicalUnits->url = "/t/1/LogicalUnits";
    EXPECT_EQ(target.toJson().dump(), R"({"Url":"/t/1"})");

    JsonStorageLu lu;
    lu.url = "/d/3";
    // An empty tape cartridge is still written as {}, unlike an empty collection. Each log entry
    // writes only the halves it holds.
    lu.tapeCartridge = JsonStorageTapeCartridge{};
    lu.devStats = std::vector<JsonStorageLogEntry>{{J(R"("Loads")"), std::nullopt}, {std::nullopt, J("12")}};
    lu.target = target;
    EXPECT_EQ(lu.toJson().dump(),
              R"({"Url":"/d/3","TapeCartridge":{},"DevStats":[{"Description":"Loads"},{"Value":12}],)"
              R"("Target":{"Url":"/t/1"}})");

    // One member is enough for the target to write LogicalUnits.
    target.logicalUnits->members.push_back(lu);
    EXPECT_TRUE(target.toJson().contains("LogicalUnits"));
}

} // namespace
} // namespace restgate
