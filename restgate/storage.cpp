#include "storage.h"

#include "textutil.h"

namespace restgate {

namespace {

Json Member(const Json &obj, const char *key)
{
    if (!obj.is_object()) {
        return Json();
    }
    auto it = obj.find(key);
    return it == obj.end() ? Json() : *it;
}

void Put(Json &out, const char *key, Json value)
{
    if (!value.is_null()) {
        out[key] = std::move(value);
    }
}

std::string IdText(const Json &value)
{
    if (value.is_number_integer()) {
        return std::to_string(value.get<long>());
    }
    return value.is_string() ? value.get<std::string>() : std::string();
}

Json Collection(const std::string &url, Json members)
{
    JsonRsrcCollection c;
    c.url = url;
    for (auto &m : members) {
        c.members.push_back(std::move(m));
    }
    return c.toJson();
}

Json LogEntries(const Json &reply, const char *page)
{
    Json list = Json::array();
    Json entries = Member(reply, page);
    if (entries.is_array()) {
        for (const auto &e : entries) {
            Json entry = Json::object();
            Put(entry, "Description", Member(e, "Description"));
            Put(entry, "Value", Member(e, "Value"));
            list.push_back(std::move(entry));
        }
    }
    return list;
}

const char *LogKey(std::string_view page)
{
    if (page == "DevStats") {
        return "DevStats";
    }
    if (page == "WRErrors") {
        return "WriteReadErrors";
    }
    if (page == "TapeAlert") {
        return "TapeAlertFlags";
    }
    return "DataCompression";
}

} // namespace

std::optional<Json> ParseJsonReply(const std::string &text)
{
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

std::optional<Json> getTapeLogPageData(const std::string &device, const char *page, const JsonCommandRunner &run,
                                       JsonData &data)
{
    RunResult r = run("TapeLogPage;" + device + ";" + page);
    auto pageDoc = r.ok() ? ParseJsonReply(r.out) : std::nullopt;
    if (!pageDoc) {
        data.addSts(r.out);
        return std::nullopt;
    }
    return LogEntries(*pageDoc, page);
}

Json StorageLuOf(const Json &entry, const std::string &url, const JsonCommandRunner &run, JsonData &data)
{
    std::string id = IdText(Member(entry, "DeviceId"));
    Json out = Json::object();
    out["Url"] = url + "/" + id;
    if (!id.empty()) {
        out["Id"] = id;
    }
    // A target's device says "Present"; the device report shows a removed device at location "n/a".
    Json present = Member(entry, "Present");
    const bool bGone = (present.is_boolean() && !present.get<bool>()) || Member(entry, "Location") == "n/a";
    out["StorageState"] = ToWire(bGone ? JsonStorageState::notPresent : JsonStorageState::present);
    Put(out, "LuId", Member(entry, "Lun"));
    Put(out, "VendorId", Member(entry, "Vendor"));
    Put(out, "ProductId", Member(entry, "Model"));
    Put(out, "SerialNumber", Member(entry, "SerialNumber"));
    Put(out, "DeviceTypeDesc", Member(entry, "Type"));
    Json cleaning = Member(entry, "CleaningRequired");
    if (cleaning.is_string()) {
        out["CleaningRequired"] = cleaning.get<std::string>() == "yes";
    }
    Put(out, "TapeDriveCmdStatus", Member(entry, "CommandStatus"));
    Json start = Member(entry, "CommandStartTime");
    out["TapeDriveCmdStartTime"] = start.is_null() ? Json("n/a") : start;

    // bindery pads the type to seven characters ("Drive  ").
    Json type = Member(entry, "Type");
    if (type.is_string() && Trim(type.get<std::string>()) == "Drive" && !id.empty()) {
        RunResult cart = run("showcartridge;" + id);
        auto doc = cart.ok() ? ParseJsonReply(cart.out) : std::nullopt;
        if (!doc) {
            data.addSts(cart.out);
        } else if (Member(*doc, "Present") == true) {
            Json c = Json::object();
            Put(c, "Type", Member(*doc, "Type"));
            Put(c, "Barcode", Member(*doc, "BarCode"));
            Put(c, "Vendor", Member(*doc, "Vendor"));
            Put(c, "SerialNumber", Member(*doc, "SerialNumber"));
            Put(c, "LoadCount", Member(*doc, "LoadCount"));
            Put(c, "LifetimeWrittenMB", Member(*doc, "LifetimeWritten"));
            Put(c, "LifetimeReadMB", Member(*doc, "LifetimeRead"));
            out["TapeCartridge"] = std::move(c);
        }
        // Written in the order of the resource, whatever order they are read in.
        Json pages = Json::object();
        for (const char *page : kLogPages) {
            if (auto entries = getTapeLogPageData(id, page, run, data)) {
                pages[LogKey(page)] = std::move(*entries);
            }
        }
        for (const char *key : {"DevStats", "WriteReadErrors", "TapeAlertFlags", "DataCompression"}) {
            if (pages.contains(key)) {
                out[key] = pages[key];
            }
        }
    }
    Json target = Member(entry, "TargetName");
    if (target.is_string() && !target.get<std::string>().empty()) {
        out["Target"] = Json{{"Url", url}, {"Id", target}};
    }
    return out;
}

Json _getStorageLUs(const Json &devices, const std::string &url, const JsonCommandRunner &run, JsonData &data)
{
    Json members = Json::array();
    if (devices.is_array()) {
        for (const auto &d : devices) {
            members.push_back(StorageLuOf(d, url, run, data));
        }
    }
    return members;
}

Json StorageDevicesOf(const Json &reply, const std::string &url, const JsonCommandRunner &run, JsonData &data)
{
    return Collection(url, _getStorageLUs(Member(reply, "Devices"), url, run, data));
}

Json StorageTargetsOf(const Json &maps, const Json &logins, const std::string &url, const JsonCommandRunner &run,
                      JsonData &data)
{
    Json members = Json::array();
    Json targets = Member(maps, "Targets");
    Json loginList = Member(logins, "Logins");
    if (!targets.is_array()) {
        return Collection(url, std::move(members));
    }
    for (const auto &t : targets) {
        Json targetId = Member(t, "TargetId");
        std::string id = IdText(targetId);
        std::string self = url + "/" + id;
        Json out = Json::object();
        out["Url"] = self;
        out["Id"] = id;
        Json active = Member(t, "Active");
        out["StorageState"] = ToWire(active == true ? JsonStorageState::active : JsonStorageState::inactive);
        Json ports = Json::array();
        if (Member(t, "Dp1Enabled") == true) {
            ports.push_back("DP1");
        }
        if (Member(t, "Dp2Enabled") == true) {
            ports.push_back("DP2");
        }
        Put(out, "AdapPortDesc", Member(t, "TargetName"));
        out["AdapPortList"] = std::move(ports);
        Put(out, "TargetId", targetId);
        Json lus = _getStorageLUs(Member(t, "Devices"), self + "/LogicalUnits", run, data);
        if (!lus.empty()) {
            out["LogicalUnits"] = Collection(self + "/LogicalUnits", std::move(lus));
        }
        Json initiators = Json::array();
        if (loginList.is_array()) {
            for (const auto &l : loginList) {
                if (Member(l, "TargetId") != targetId) {
                    continue;
                }
                Json i = Json::object();
                i["Url"] = self + "/AttachedInitiators/" + std::to_string(initiators.size());
                Put(i, "Id", Member(l, "HostName"));
                i["StorageState"] = ToWire(JsonStorageState::active);
                Put(i, "TargetId", targetId);
                Put(i, "LoginDate", Member(l, "LoginDate"));
                initiators.push_back(std::move(i));
            }
        }
        if (!initiators.empty()) {
            out["AttachedInitiators"] = Collection(self + "/AttachedInitiators", std::move(initiators));
        }
        members.push_back(std::move(out));
    }
    return Collection(url, std::move(members));
}

} // namespace restgate
