/*
 * Turns cmdpost's parsed JSON replies into the storage resource documents. Member and Scalar read
 * keys leniently, giving null or nothing for a missing key or a non-object, so odd replies yield
 * sparse documents. StorageDevicesOf and StorageTargetsOf walk device and target lists through
 * _getStorageLUs and StorageLuOf; for each drive, StorageLuOf runs further commands through `run`
 * for its cartridge and log pages. Each failed or unparsable command reply adds its text as a
 * status entry to the shared JsonData and leaves its part out.
 */
#include "storage.h"

#include "textcheck.h"
#include "textutil.h"

namespace restgate {

namespace {

// Returns a copy of the member, or null when `obj` is not an object or lacks the key; callers test
// the type of what comes back.
Json Member(const Json &obj, const char *key)
{
    if (!obj.is_object()) {
        return Json();
    }
    auto it = obj.find(key);
    return it == obj.end() ? Json() : *it;
}

// A member of cmdpost's reply as a scalar of the model: nothing when it is absent or null.
std::optional<Json> Scalar(const Json &obj, const char *key)
{
    Json value = Member(obj, key);
    return value.is_null() ? std::nullopt : std::optional<Json>(std::move(value));
}

void PutList(Json &out, const char *key, const std::optional<std::vector<JsonStorageLogEntry>> &list)
{
    // An absent list writes no key; a present but empty one writes an empty array.
    if (list) {
        Json entries = Json::array();
        for (const auto &e : *list) {
            entries.push_back(e.toJson());
        }
        out[key] = std::move(entries);
    }
}

std::string IdText(const Json &value)
{
    // Integer ids become decimal text, strings stay as they are, and anything else gives an empty
    // id.
    if (value.is_number_integer()) {
        return std::to_string(value.get<long>());
    }
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::vector<JsonStorageLogEntry> LogEntries(const Json &reply, const char *page)
{
    std::vector<JsonStorageLogEntry> list;
    Json entries = Member(reply, page);
    // A page missing from the reply, or not an array, gives an empty list, not nothing.
    if (entries.is_array()) {
        for (const auto &e : entries) {
            list.push_back({Scalar(e, "Description"), Scalar(e, "Value")});
        }
    }
    return list;
}

// Where a log page goes in its unit.
using LogPageList = std::optional<std::vector<JsonStorageLogEntry>> JsonStorageLu::*;
LogPageList LogList(std::string_view page)
{
    if (page == "DevStats") {
        return &JsonStorageLu::devStats;
    }
    if (page == "WRErrors") {
        return &JsonStorageLu::writeReadErrors;
    }
    if (page == "TapeAlert") {
        return &JsonStorageLu::tapeAlertFlags;
    }
    // Any other name, "DataCompression" among them, goes to dataCompression.
    return &JsonStorageLu::dataCompression;
}

} // namespace

Json JsonStorageTapeCartridge::toJson() const
{
    Json out = Json::object();
    putIfSet(out, "Type", type);
    putIfSet(out, "Barcode", barcode);
    putIfSet(out, "Vendor", vendor);
    putIfSet(out, "SerialNumber", serialNumber);
    putIfSet(out, "LoadCount", loadCount);
    putIfSet(out, "LifetimeWrittenMB", lifetimeWrittenMB);
    putIfSet(out, "LifetimeReadMB", lifetimeReadMB);
    return out;
}

Json JsonStorageLogEntry::toJson() const
{
    Json out = Json::object();
    putIfSet(out, "Description", description);
    putIfSet(out, "Value", value);
    return out;
}

Json JsonStorageTarg::toJson() const
{
    Json out = Json::object();
    writeBase(out);
    if (storageState) {
        out["StorageState"] = ToWire(*storageState);
    }
    putIfSet(out, "PortAddr", portAddr);
    putIfSet(out, "AdapPortDesc", adapPortDesc);
    putIfSet(out, "AdapPortList", adapPortList);
    putIfSet(out, "TargetId", targetId);
    putIfSet(out, "LoginDate", loginDate);
    // A target whose logical-unit collection is empty gets no LogicalUnits key, while
    // AttachedInitiators is written whenever set.
    if (logicalUnits && !logicalUnits->isEmpty()) {
        out["LogicalUnits"] = logicalUnits->toJson();
    }
    if (attachedInitiators) {
        out["AttachedInitiators"] = attachedInitiators->toJson();
    }
    return out;
}

Json JsonStorageLu::toJson() const
{
    Json out = Json::object();
    writeBase(out);
    if (storageState) {
        out["StorageState"] = ToWire(*storageState);
    }
    putIfSet(out, "LuId", luId);
    putIfSet(out, "VendorId", vendorId);
    putIfSet(out, "ProductId", productId);
    putIfSet(out, "SerialNumber", serialNumber);
    putIfSet(out, "DeviceTypeDesc", deviceTypeDesc);
    putIfSet(out, "CleaningRequired", cleaningRequired);
    putIfSet(out, "TapeDriveCmdStatus", tapeDriveCmdStatus);
    putIfSet(out, "TapeDriveCmdStartTime", tapeDriveCmdStartTime);
    if (tapeCartridge) {
        out["TapeCartridge"] = tapeCartridge->toJson();
    }
    PutList(out, "DevStats", devStats);
    PutList(out, "WriteReadErrors", writeReadErrors);
    PutList(out, "TapeAlertFlags", tapeAlertFlags);
    PutList(out, "DataCompression", dataCompression);
    if (target) {
        out["Target"] = target->toJson();
    }
    return out;
}

std::optional<Json> ParseJsonReply(const std::string &text)
{
    // cmdpost writes its documents as UTF-8, but their texts come from devices and hosts: a byte that is not UTF-8
    // is read as the replacement character, as the service writes it, rather than losing the whole reply.
    Json j = Json::parse(kg::Utf8Text(text), nullptr, false);
    // With exceptions turned off, text that is not JSON parses to a discarded value instead of
    // throwing.
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

std::optional<std::vector<JsonStorageLogEntry>> getTapeLogPageData(const std::string &device, const char *page,
                                                                   const JsonCommandRunner &run, JsonData &data)
{
    // Example: device "3" and page "TapeAlert" run "TapeLogPage;3;TapeAlert"; the entries are read
    // from the reply's member named like the page.
    RunResult r = run("TapeLogPage;" + device + ";" + page);
    auto pageDoc = r.ok() ? ParseJsonReply(r.out) : std::nullopt;
    // A failed run and an unparsable reply are treated alike: cmdpost's output becomes the status
    // text and the page key is left out.
    if (!pageDoc) {
        data.addSts(r.out);
        return std::nullopt;
    }
    return LogEntries(*pageDoc, page);
}

JsonStorageLu StorageLuOf(const Json &entry, const std::string &url, const JsonCommandRunner &run, JsonData &data)
{
    std::string id = IdText(Member(entry, "DeviceId"));
    JsonStorageLu lu;
    // The url has the id appended even when the id is empty, though `id` itself is set only for a
    // non-empty one.
    lu.url = url + "/" + id;
    if (!id.empty()) {
        lu.id = id;
    }
    // A target's device says "Present"; the device report shows a removed device at location "n/a".
    Json present = Member(entry, "Present");
    // Either sign marks the device gone: {"Present": true, "Location": "n/a"} is notPresent, and
    // an entry with neither key is present.
    const bool bGone = (present.is_boolean() && !present.get<bool>()) || Member(entry, "Location") == "n/a";
    lu.storageState = bGone ? JsonStorageState::notPresent : JsonStorageState::present;
    lu.luId = Scalar(entry, "Lun");
    lu.vendorId = Scalar(entry, "Vendor");
    lu.productId = Scalar(entry, "Model");
    lu.serialNumber = Scalar(entry, "SerialNumber");
    lu.deviceTypeDesc = Scalar(entry, "Type");
    Json cleaning = Member(entry, "CleaningRequired");
    // Only a string is read: "yes" gives true, any other string gives false, and another type
    // leaves the key out.
    if (cleaning.is_string()) {
        lu.cleaningRequired = cleaning.get<std::string>() == "yes";
    }
    lu.tapeDriveCmdStatus = Scalar(entry, "CommandStatus");
    // This is always set: an absent or null start time is written as "n/a".
    lu.tapeDriveCmdStartTime = Scalar(entry, "CommandStartTime").value_or("n/a");

    // bindery pads the type to seven characters ("Drive  ").
    Json type = Member(entry, "Type");
    // An empty id skips this, so no command is run without a device to name.
    if (type.is_string() && Trim(type.get<std::string>()) == "Drive" && !id.empty()) {
        RunResult cart = run("showcartridge;" + id);
        auto doc = cart.ok() ? ParseJsonReply(cart.out) : std::nullopt;
        if (!doc) {
            data.addSts(cart.out);
        } else if (Member(*doc, "Present") == true) {
            lu.tapeCartridge = JsonStorageTapeCartridge{Scalar(*doc, "Type"),         Scalar(*doc, "BarCode"),
                                                        Scalar(*doc, "Vendor"),       Scalar(*doc, "SerialNumber"),
                                                        Scalar(*doc, "LoadCount"),    Scalar(*doc, "LifetimeWritten"),
                                                        Scalar(*doc, "LifetimeRead")};
        }
        // The log pages are read even when the cartridge read failed, and each failing page adds
        // its own status entry.
        for (const char *page : kLogPages) {
            lu.*LogList(page) = getTapeLogPageData(id, page, run, data);
        }
    }
    Json target = Member(entry, "TargetName");
    // The link carries only the target's name as its id and the collection url passed in.
    if (target.is_string() && !target.get<std::string>().empty()) {
        JsonStorageTarg link;
        link.url = url;
        link.id = target.get<std::string>();
        lu.target = std::move(link);
    }
    return lu;
}

JsonStorageLuCollection _getStorageLUs(const Json &devices, const std::string &url, const JsonCommandRunner &run,
                                       JsonData &data)
{
    JsonStorageLuCollection lus;
    lus.url = url;
    // A missing or non-array list gives a collection with its url and no members.
    if (devices.is_array()) {
        for (const auto &d : devices) {
            lus.members.push_back(StorageLuOf(d, url, run, data));
        }
    }
    return lus;
}

Json StorageDevicesOf(const Json &reply, const std::string &url, const JsonCommandRunner &run, JsonData &data)
{
    return _getStorageLUs(Member(reply, "Devices"), url, run, data).toJson();
}

Json StorageTargetsOf(const Json &maps, const Json &logins, const std::string &url, const JsonCommandRunner &run,
                      JsonData &data)
{
    JsonStorageTargCollection targets;
    targets.url = url;
    Json targetList = Member(maps, "Targets");
    Json loginList = Member(logins, "Logins");
    // Without a target list the document is an empty collection, and the logins are not looked at.
    if (!targetList.is_array()) {
        return targets.toJson();
    }
    for (const auto &t : targetList) {
        Json targetId = Member(t, "TargetId");
        JsonStorageTarg target;
        target.url = url + "/" + IdText(targetId);
        target.id = IdText(targetId);
        // Only a boolean true is active; a missing key or any other value is inactive.
        target.storageState = Member(t, "Active") == true ? JsonStorageState::active : JsonStorageState::inactive;
        Json ports = Json::array();
        if (Member(t, "Dp1Enabled") == true) {
            ports.push_back("DP1");
        }
        if (Member(t, "Dp2Enabled") == true) {
            ports.push_back("DP2");
        }
        target.adapPortDesc = Scalar(t, "TargetName");
        // This is set even when neither port is enabled, holding an empty array then.
        target.adapPortList = std::move(ports);
        target.targetId = Scalar(t, "TargetId");
        target.logicalUnits = _getStorageLUs(Member(t, "Devices"), target.url + "/LogicalUnits", run, data);
        JsonStorageTargCollection initiators;
        initiators.url = target.url + "/AttachedInitiators";
        if (loginList.is_array()) {
            for (const auto &l : loginList) {
                // Logins are matched to the target by comparing TargetId as JSON values, so an
                // integer id does not match the same digits in a string.
                if (Member(l, "TargetId") != targetId) {
                    continue;
                }
                JsonStorageTarg i;
                // Initiators are numbered by their place among this target's logins (0, 1, 2 and
                // so on) under .../AttachedInitiators.
                i.url = *initiators.url + "/" + std::to_string(initiators.members.size());
                if (auto host = Scalar(l, "HostName")) {
                    i.id = IdText(*host);
                }
                i.storageState = JsonStorageState::active;
                i.targetId = Scalar(l, "TargetId");
                i.loginDate = Scalar(l, "LoginDate");
                initiators.members.push_back(std::move(i));
            }
        }
        target.attachedInitiators = notEmptyOrNull(std::optional(std::move(initiators)));
        targets.members.push_back(std::move(target));
    }
    return targets.toJson();
}

} // namespace restgate
