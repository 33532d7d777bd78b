// The JSON model: key order, omission of null and empty members, reading defaults and rejections.
#include "jsonmodel.h"
#include "netifc.h"
#include "params.h"

#include <gtest/gtest.h>

namespace restgate {
namespace {

Json J(const char *text) { return Json::parse(text); }

TEST(JsonCore, EnvelopeAndBaseResourceOmitEmptyMembers)
{
    // A default JsonData writes as an empty object, so the Status member appears only after a
    // status has been added with addSts.
    EXPECT_EQ(JsonData{}.toJson().dump(), "{}");
    JsonData data;
    // The expected text shows the status written as Message, Severity and Id in that order, with
    // the severity "error" going with the apiNotFound id.
    data.addSts("API version 2 is not supported.", JsonStsId::apiNotFound);
    EXPECT_EQ(data.toJson().dump(),
              R"({"Status":[{"Message":"API version 2 is not supported.","Severity":"error","Id":"apiNotFound"}]})");

    JsonRsrc r;
    r.url = "/api/1.0/x";
    // Status and QueryParams are set to empty containers rather than left unset, and writeBase
    // still leaves them out, so an empty list counts the same as an absent one.
    r.status = std::vector<JsonSts>{};
    r.queryParams = QueryParams{};
    Json out = Json::object();
    r.writeBase(out);
    EXPECT_EQ(out.dump(), R"({"Url":"/api/1.0/x"})");
    r.id = "7";
    // One name with two values is written as an object that maps the name to a list of both values
    // in the order given.
    r.queryParams = QueryParams{{"a", {"1", "2"}}};
    out = Json::object();
    r.writeBase(out);
    EXPECT_EQ(out.dump(), R"({"Url":"/api/1.0/x","Id":"7","QueryParams":{"a":["1","2"]}})");
}

TEST(JsonCore, IdentifiersOrderAsNumbersWhenBothAreIntegers)
{
    auto rsrc = [](const char *id) {
        JsonRsrc r;
        r.id = id;
        return r;
    };
    // Both identifiers are integers, so they compare as numbers and 2 comes before 10, although as
    // text "10" would sort first because '1' is less than '2'.
    EXPECT_LT(rsrc("2").compareTo(rsrc("10")), 0);
    EXPECT_GT(rsrc("10").compareTo(rsrc("2")), 0);
    EXPECT_EQ(rsrc("10").compareTo(rsrc("10")), 0);
    EXPECT_LT(rsrc("B").compareTo(rsrc("a")), 0); // texts compare as texts
    // A number against a text falls back to comparing texts, and "10" sorts before "a" because '1'
    // is less than 'a'.
    EXPECT_LT(rsrc("10").compareTo(rsrc("a")), 0);
    EXPECT_EQ(rsrc("7"), rsrc("7"));
    EXPECT_FALSE(rsrc("7") == rsrc("07")); // the same number, another identifier
}

TEST(JsonCore, CliCommandKeepsKeyOrderAndRoundTrips)
{
    std::string error;
    auto c = JsonCliCommand::fromJson(
        J(R"({"Url":"/u","Commands":["exec","delete"],"Command":"exec","Arguments":["-n","get;sn"]})"), error);
    // ASSERT stops the test on a failed read, so the dereferences of c below never touch an empty
    // result, and the error text is printed with the failure.
    ASSERT_TRUE(c) << error;
    // The reply members are set after reading, yet Tool is written between Command and Arguments,
    // and ExitCode and Stdout come last, so the key order comes from the writer and not from the
    // order the fields were set.
    c->exitCode = 0;
    c->stdoutText = "SN = 1";
    c->tool = "cmdpost";
    EXPECT_EQ(c->toJson().dump(),
              R"({"Url":"/u","Commands":["exec","delete"],"Command":"exec","Tool":"cmdpost","Arguments":["-n","get;sn"],)"
              R"("ExitCode":0,"Stdout":"SN = 1"})");
}

TEST(JsonCore, ActionReadingRejectsBadInput)
{
    // Each input breaks exactly one rule of a valid command (object, Url, Commands, known command
    // word, member types), so each rejection is due to that rule alone.
    const char *bad[] = {
        R"([])",                                            // not an object
        R"({"Commands":[]})",                               // no Url
        R"({"Url":"/u"})",                                  // no Commands
        R"({"Url":"/u","Commands":["jump"]})",              // unknown command
        R"({"Url":5,"Commands":[]})",                       // wrong type
        R"({"Url":"/u","Commands":[],"Arguments":"-n"})",   // wrong type
        R"({"Url":"/u","Commands":[],"Arguments":[1]})",    // wrong element type
    };
    for (const char *text : bad) {
        std::string error;
        EXPECT_FALSE(JsonCliCommand::fromJson(J(text), error)) << text;
        // A rejection must also explain itself: an empty return with an empty error text fails the
        // test.
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(JsonParmModel, GoldenOutputWithEveryOptionalMember)
{
    // As the golden text shows, ServiceParm fills in the cmdpost type, group 22 and a single store
    // with Id 2 whose SavedVal repeats the current value "4".
    JsonParm p = ServiceParm("email-informativedelay", "emaildelay;informative", "Informative Delay", "4",
                             JsonParamValType::text, JsonParamWidgetType::textChoice);
    p.defVal = "0";
    // The options are written in the order given: "None" before "1 Hour", even though sorting by
    // key would put "1 Hour" first because '1' is less than 'N'.
    p.widgetOptions = std::vector<std::pair<std::string, Json>>{{"None", "0"}, {"1 Hour", "1"}};
    p.depParamKey = "-x";
    EXPECT_EQ(p.toJson().dump(),
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"email-informativedelay",)"
              R"("StoreKey":"emaildelay;informative","FriendlyName":"Informative Delay","CliHelp":"","KeyType":0,)"
              R"("ValType":1,"KeyFormat":0,"ValFormat":0,"GroupId":22,"CurrValChangeable":false,)"
              R"("MustSetAndSave":false,"CurrVal":"4","DefVal":"0","Stores":[{"Id":2,"SavedVal":"4"}],)"
              R"("WidgetType":3,"GuiHelp":"","ValHelp":"","WidgetOptions":{"None":"0","1 Hour":"1"},)"
              R"("DepParamKey":"-x"})");
}

TEST(JsonParmModel, EmptyStoresAndOptionsAreLeftOut)
{
    JsonParm p;
    p.key = "k";
    p.friendlyName = "K";
    // Stores and WidgetOptions are set to empty lists and are still left out, while StoreKey and
    // GroupId, never set, are absent rather than written as empty or zero.
    p.stores = std::vector<JsonParmStore>{};
    p.widgetOptions = std::vector<std::pair<std::string, Json>>{};
    Json out = p.toJson();
    EXPECT_FALSE(out.contains("Stores"));
    EXPECT_FALSE(out.contains("WidgetOptions"));
    EXPECT_FALSE(out.contains("StoreKey"));
    EXPECT_FALSE(out.contains("GroupId"));
}

TEST(JsonParmModel, ReadingAppliesDefaultsAndKeepsProposedValue)
{
    std::string error;
    // Only the five required keys and NewDynVal are given, so every other member must come from
    // its default.
    auto p = JsonParm::fromJson(
        J(R"({"ParamType":"cmdpost","Key":"k","FriendlyName":"K","KeyType":0,"ValType":1,"NewDynVal":"x"})"), error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(p->enabled);
    EXPECT_FALSE(p->currValChangeable);
    EXPECT_FALSE(p->mustSetAndSave);
    EXPECT_EQ(p->cliHelp, "");
    EXPECT_EQ(p->guiHelp, "");
    EXPECT_EQ(p->valFormat, JsonParamValFmt::none);
    // An absent GroupId leaves the optional empty; it is not read as group 0, which is a separate
    // accepted value.
    EXPECT_FALSE(p->groupId);
    EXPECT_EQ(p->toJson().at("NewDynVal"), "x");
    EXPECT_EQ(p->toString(), "K"); // its label

    // The copy differs only in currVal and must still compare equal, which shows that the current
    // value plays no part in equality.
    JsonParm other = *p;
    other.currVal = "different";
    EXPECT_EQ(*p, other); // equality is by type and key
    other.paramType = JsonParamType::misc;
    EXPECT_FALSE(*p == other);
    other = *p;
    other.key = "k2";
    EXPECT_FALSE(*p == other);
    using enum JsonParamStoreId;
    const std::pair<JsonParamStoreId, const char *> stores[] = {
        {systemGlobal, "System store (global)"}, {systemDevice, "System store (device)"}, {device, "Device store"}};
    // Each store id has its own label, and the label does not depend on the saved or other values,
    // which are left empty here.
    for (const auto &[id, text] : stores) {
        EXPECT_EQ((JsonParmStore{id, std::nullopt, std::nullopt}).toString(), text) << text;
    }
    EXPECT_EQ((JsonParmStore{device, "a", std::nullopt}), (JsonParmStore{device, "b", "c"})); // a store is its id
    EXPECT_FALSE((JsonParmStore{systemDevice, "a", std::nullopt}) == (JsonParmStore{device, "a", std::nullopt}));
}

TEST(JsonParmModel, ReadingRejectsUnknownValuesAndWrongTypes)
{
    const char *base = R"({"ParamType":"cmdpost","Key":"k","FriendlyName":"K","KeyType":0,"ValType":1})";
    // Each case overwrites one member of a valid base, so each rejection comes from that member
    // alone; for example KeyFormat "3" fails on type, although the number 3 is an accepted
    // KeyFormat.
    std::vector<std::pair<const char *, Json>> cases = {
        {"ParamType", "bash"}, {"KeyType", 2},      {"ValType", 0},         {"ValFormat", 1},
        {"GroupId", 5},        {"WidgetType", 9},   {"Enabled", "yes"},     {"Key", 3},
        {"Stores", Json::array({Json{{"Id", 7}}})}, {"WidgetOptions", Json::array()},
        {"KeyFormat", 1},      {"KeyFormat", "3"},  {"CurrValChangeable", "no"}, {"MustSetAndSave", 1},
        {"StoreKey", 5},       {"CliHelp", 1},      {"GuiHelp", false},     {"ValHelp", 2},
        {"ParamId", "14"},     {"MaxValSize", 1.5}, {"MinValSize", "1"},    {"DepParamId", "x"},
        {"DepParamKey", true}, {"DispUnits", "u"},  {"FriendlyName", 7},    {"ParamType", 1},
        {"Stores", "x"},       {"Stores", Json::array({Json::object()})},   // a store without its "Id"
        {"Stores", Json::array({Json{{"Id", "2"}}})},
    };
    for (const auto &[key, value] : cases) {
        Json in = J(base);
        in[key] = value;
        std::string error;
        EXPECT_FALSE(JsonParm::fromJson(in, error)) << key;
    }
    // Each of the five required keys is removed in turn from the otherwise valid base.
    for (const char *key : {"ParamType", "Key", "FriendlyName", "KeyType", "ValType"}) {
        Json in = J(base);
        in.erase(key);
        std::string error;
        EXPECT_FALSE(JsonParm::fromJson(in, error)) << key;
    }
}

// Every wire value of each enumeration is read and written back as it came; values next to them are refused.
TEST(JsonParmModel, EveryWireValueOfEachEnumeration)
{
    struct Case {
        const char *key;
        std::vector<Json> accepted;
        std::vector<Json> refused;
    };
    // ValFormat accepts 1280 while it refuses 1024 and 4096, and GroupId accepts 0–4, 16–22 and
    // 48–51 while refusing the neighbours of each range. ParamType refuses "None", so matching is
    // exact and case-sensitive.
    const Case cases[] = {
        {"ParamType",
         {"none", "cmdpost", "dpm", "ethtool", "misc", "netmanager", "netregistry", "networksetup", "powershell",
          "sysctl"},
         {"None", "", "shell", 1}},
        {"KeyType", {0, 1}, {-1, 2}},
        {"ValType", {1, 2, 3, 4, 5}, {0, 6}},
        {"ValFormat", {0, 32, 64, 128, 256, 1280, 512, 2048}, {1, 31, 1024, 4096}},
        {"KeyFormat", {0, 3}, {1, 2, 4}},
        {"WidgetType", {0, 1, 2, 3, 4}, {-1, 5}},
        {"GroupId", {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22, 48, 49, 50, 51}, {-1, 5, 15, 23, 47, 52}},
    };
    const Json base = J(R"({"ParamType":"cmdpost","Key":"k","FriendlyName":"K","KeyType":0,"ValType":1})");
    for (const auto &c : cases) {
        for (const Json &value : c.accepted) {
            Json in = base;
            in[c.key] = value;
            std::string error;
            auto p = JsonParm::fromJson(in, error);
            ASSERT_TRUE(p) << c.key << " " << value.dump() << ": " << error;
            // A round trip must give back the same JSON value and type, so an accepted number
            // cannot return as text.
            EXPECT_EQ(p->toJson()[c.key], value) << c.key;
        }
        for (const Json &value : c.refused) {
            Json in = base;
            in[c.key] = value;
            std::string error;
            EXPECT_FALSE(JsonParm::fromJson(in, error)) << c.key << " " << value.dump();
        }
    }
    for (int id : {0, 1, 2}) {
        Json in = base;
        in["Stores"] = Json::array({Json{{"Id", id}}});
        std::string error;
        auto p = JsonParm::fromJson(in, error);
        ASSERT_TRUE(p) << id << ": " << error;
        // A store read with only its Id is written back with only its Id, because no SavedVal was
        // given.
        EXPECT_EQ(p->toJson()["Stores"].dump(), "[{\"Id\":" + std::to_string(id) + "}]");
    }
    for (int id : {-1, 3}) {
        Json in = base;
        in["Stores"] = Json::array({Json{{"Id", id}}});
        std::string error;
        EXPECT_FALSE(JsonParm::fromJson(in, error)) << id;
    }
}

// A parameter read with only its required keys is written with every always-written key at its default.
TEST(JsonParmModel, RequiredKeysOnlyAreWrittenBackWithTheDefaults)
{
    std::string error;
    // The keys arrive in reverse order, and the expected output shows the writer's fixed order
    // instead.
    auto p = JsonParm::fromJson(J(R"({"ValType":1,"KeyType":0,"FriendlyName":"K","Key":"k","ParamType":"none"})"), error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->toJson().dump(),
              R"({"ParamType":"none","Enabled":true,"Key":"k","FriendlyName":"K","CliHelp":"","KeyType":0,"ValType":1,)"
              R"("KeyFormat":0,"ValFormat":0,"CurrValChangeable":false,"MustSetAndSave":false,"GuiHelp":"","ValHelp":""})");
}

TEST(NetIfcModel, ManagementPortGolden)
{
    // The facts are positional: DHCP state, address, mask, gateway, MTU and MAC, as the checks
    // below read them back.
    NetIfcFacts facts{"disabled", "192.168.0.1", "255.255.0.0", "none", 1500, "00:11:22:33:44:51"};
    Json out = BuildNetIfc("MP1", "/api/1.0/EthernetInterfaces/MP1", facts).toJson();
    // The parameters have a fixed order: index 0 is DHCP, 1 the address, 3 the gateway and 4 the
    // MTU.
    ASSERT_EQ(out["Parameters"].size(), 5u);
    EXPECT_EQ(out["Parameters"][0].dump(),
              R"({"ParamType":"cmdpost","Enabled":true,"Key":"interface-dhcp","StoreKey":"ipdhcp","FriendlyName":"DHCP",)"
              R"("CliHelp":"","KeyType":0,"ValType":3,"KeyFormat":0,"ValFormat":0,"GroupId":22,)"
              R"("CurrValChangeable":false,"MustSetAndSave":false,"CurrVal":"disabled",)"
              R"("Stores":[{"Id":2,"SavedVal":"disabled"}],"WidgetType":1,"GuiHelp":"","ValHelp":""})");
    EXPECT_EQ(out["Parameters"][1]["ValFormat"], 512);
    // The address depends on DHCP through the key "-interface-dhcp".
    EXPECT_EQ(out["Parameters"][1]["DepParamKey"], "-interface-dhcp");
    EXPECT_EQ(out["Parameters"][3]["CurrVal"], ""); // "none" shows as empty
    // On MP1 the MTU is display text with KeyType 1, widget 0 and no StoreKey; 1500 gets the label
    // "Standard (1500)".
    Json mtu = out["Parameters"][4];
    EXPECT_EQ(mtu["CurrVal"], "Standard (1500)");
    EXPECT_EQ(mtu["KeyType"], 1);
    EXPECT_EQ(mtu["WidgetType"], 0);
    EXPECT_FALSE(mtu.contains("StoreKey"));
    NetIfcFacts jumbo = facts;
    jumbo.mtu = 9000;
    EXPECT_EQ(BuildNetIfc("MP1", "/u", jumbo).toJson()["Parameters"][4]["CurrVal"], "9000"); // any other number bare
    std::vector<std::string> keys;
    for (const auto &[k, v] : out.items()) {
        keys.push_back(k);
    }
    // The top-level key order is Url, Id, Parameters and then MacAddress.
    EXPECT_EQ(keys, (std::vector<std::string>{"Url", "Id", "Parameters", "MacAddress"}));
}

TEST(NetIfcModel, DataPortOffersMtuChoice)
{
    NetIfcFacts facts{"enabled", "", "", "", 9000, ""};
    // On DP1 the MTU is a settable number: CurrVal is the integer 9000 rather than text, with
    // ValType 4 and a StoreKey.
    Json mtu = BuildNetIfc("DP1", "/u", facts).toJson()["Parameters"][4];
    EXPECT_EQ(mtu["StoreKey"], "ethmtu");
    EXPECT_EQ(mtu["CurrVal"], 9000);
    EXPECT_EQ(mtu["ValType"], 4);
    // The options map each label to the number sent back, in the order standard and then jumbo.
    EXPECT_EQ(mtu["WidgetOptions"].dump(), R"j({"Standard (1500)":1500,"Jumbo (9000)":9000})j");
}

TEST(NetIfcModel, ReadsBackWhatItWrites)
{
    NetIfcFacts facts{"enabled", "10.0.0.1", "255.0.0.0", "10.0.0.254", 9000, "aa"};
    Json written = BuildNetIfc("DP1", "/u", facts).toJson();
    std::string error;
    auto back = JsonNetIfc::fromJson(written, error);
    ASSERT_TRUE(back) << error;
    // Reading a written interface and writing it again must give identical JSON.
    EXPECT_EQ(back->toJson(), written);
    // Url alone is enough to read an interface, and nothing absent is invented on writing.
    auto bare = JsonNetIfc::fromJson(J(R"({"Url":"/u"})"), error);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->toJson().dump(), R"({"Url":"/u"})");
    // Without Url the interface is refused, even when it has an Id.
    EXPECT_FALSE(JsonNetIfc::fromJson(J(R"({"Id":"DP1"})"), error));
}

} // namespace
} // namespace restgate
