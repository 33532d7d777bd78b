/*
 * Reads and writes the parameter record and its stores as JSON, checking every enumeration against
 * its list of wire values. Integer enumerations pass through ReadEnumInt and ReadReqEnumInt, and
 * the text ParamType is mapped through kParamTypes in both directions. JSON values such as CurrVal
 * are read by ReadValue and written back as they are. RequestedValue and ServiceParm are the two
 * helpers the interface code builds on: one picks the value a request asks for, the other makes a
 * parameter of the service's own shape.
 */
#include "params.h"

#include <algorithm>
#include <array>
#include <span>

namespace restgate {

namespace {
// Indexed by JsonParamType's value in both directions, so its order must match the enumeration's
// declaration order exactly.
constexpr std::array kParamTypes{"none", "cmdpost", "dpm", "ethtool", "misc", "netmanager", "netregistry",
                                 "networksetup", "powershell", "sysctl"};

template <typename E>
bool ReadEnumInt(const Json &in, const char *key, std::span<const int> allowed, std::optional<E> &out,
                 std::string &error)
{
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
        return true;
    }
    // The value must be an integer found in the allowed list. For example, ValFormat 512 is read
    // as ipAddress, while 7, or a non-integer such as 512.5, is refused. An absent or null key
    // leaves `out` unchanged and succeeds.
    if (!it->is_number_integer() || std::find(allowed.begin(), allowed.end(), it->get<long>()) == allowed.end()) {
        error = std::string(key) + ": not a known value";
        return false;
    }
    out = static_cast<E>(it->get<int>());
    return true;
}

template <typename E>
bool ReadReqEnumInt(const Json &in, const char *key, std::span<const int> allowed, E &out, std::string &error)
{
    std::optional<E> v;
    if (!ReadEnumInt(in, key, allowed, v, error)) {
        return false;
    }
    // A null value counts as missing here, as well as an absent key.
    if (!v) {
        error = std::string(key) + ": missing";
        return false;
    }
    out = *v;
    return true;
}

std::optional<Json> ReadValue(const Json &in, const char *key)
{
    auto it = in.find(key);
    // A JSON null is read as no value at all, so after a round trip through JSON it comes back
    // absent.
    if (it == in.end() || it->is_null()) {
        return std::nullopt;
    }
    return *it;
}

bool ReadText(const Json &in, const char *key, std::string &out, std::string &error)
{
    std::optional<std::string> v;
    if (!jsonread::OptString(in, key, v, error)) {
        return false;
    }
    // An absent text becomes the empty string; a value of the wrong type fails through OptString's
    // error.
    out = v.value_or("");
    return true;
}
} // namespace

// at() throws for a value outside the table, rather than reading past its end.
const char *ToWire(JsonParamType v) { return kParamTypes.at(static_cast<std::size_t>(v)); }

Json JsonParmStore::toJson() const
{
    Json out = Json::object();
    out["Id"] = static_cast<int>(id);
    if (savedVal) {
        out["SavedVal"] = *savedVal;
    }
    if (newVal) {
        out["NewVal"] = *newVal;
    }
    return out;
}

std::optional<JsonParmStore> JsonParmStore::fromJson(const Json &in, std::string &error)
{
    JsonParmStore s;
    if (!jsonread::Object(in, error) || !ReadReqEnumInt(in, "Id", parmwire::kStoreIds, s.id, error)) {
        return std::nullopt;
    }
    s.savedVal = ReadValue(in, "SavedVal");
    s.newVal = ReadValue(in, "NewVal");
    return s;
}

std::string JsonParmStore::toString() const
{
    // Only the two system stores have their own names; the device store, and any value outside the
    // enumeration, fall through to "Device store".
    switch (id) {
    case JsonParamStoreId::systemGlobal:
        return "System store (global)";
    case JsonParamStoreId::systemDevice:
        return "System store (device)";
    case JsonParamStoreId::device:
        break;
    }
    return "Device store";
}

Json JsonParm::toJson() const
{
    Json out = Json::object();
    out["ParamType"] = ToWire(paramType);
    out["Enabled"] = enabled;
    out["Key"] = key;
    if (storeKey) {
        out["StoreKey"] = *storeKey;
    }
    out["FriendlyName"] = friendlyName;
    out["CliHelp"] = cliHelp;
    out["KeyType"] = static_cast<int>(keyType);
    out["ValType"] = static_cast<int>(valType);
    out["KeyFormat"] = static_cast<int>(keyFormat);
    out["ValFormat"] = static_cast<int>(valFormat);
    if (groupId) {
        out["GroupId"] = static_cast<int>(*groupId);
    }
    out["CurrValChangeable"] = currValChangeable;
    out["MustSetAndSave"] = mustSetAndSave;
    auto opt = [&out](const char *k, const auto &v) {
        if (v) {
            out[k] = *v;
        }
    };
    opt("ParamId", paramId);
    opt("MaxValSize", maxValSize);
    opt("MinValSize", minValSize);
    opt("CurrVal", currVal);
    opt("DefVal", defVal);
    opt("NewDynVal", newDynVal);
    // An empty stores list is left out like an unset one, so reading the output back gives an
    // unset list.
    if (stores && !stores->empty()) {
        Json list = Json::array();
        for (const auto &s : *stores) {
            list.push_back(s.toJson());
        }
        out["Stores"] = std::move(list);
    }
    if (widgetType) {
        out["WidgetType"] = static_cast<int>(*widgetType);
    }
    out["GuiHelp"] = guiHelp;
    out["ValHelp"] = valHelp;
    opt("MinVal", minVal);
    opt("MaxVal", maxVal);
    // Written as a JSON object keyed by label, so a repeated label keeps only its last value.
    if (widgetOptions && !widgetOptions->empty()) {
        Json map = Json::object();
        for (const auto &[label, value] : *widgetOptions) {
            map[label] = value;
        }
        out["WidgetOptions"] = std::move(map);
    }
    opt("DepParamId", depParamId);
    opt("DepParamKey", depParamKey);
    opt("DispUnits", dispUnits);
    return out;
}

std::optional<JsonParm> JsonParm::fromJson(const Json &in, std::string &error)
{
    using namespace jsonread;
    JsonParm p;
    if (!Object(in, error)) {
        return std::nullopt;
    }
    std::string type;
    if (!ReqString(in, "ParamType", type, error)) {
        return std::nullopt;
    }
    // ParamType must be one of the texts in kParamTypes; its index becomes the enumeration value.
    auto found = std::find(kParamTypes.begin(), kParamTypes.end(), std::string_view(type));
    if (found == kParamTypes.end()) {
        error = "ParamType: not a known value";
        return std::nullopt;
    }
    p.paramType = static_cast<JsonParamType>(found - kParamTypes.begin());
    // Positional fields read from JSON default to false and the empty text when absent.
    p.enabled = true;
    std::optional<JsonParamKeyFmt> keyFmt;
    std::optional<JsonParamValFmt> valFmt;
    // The chain stops at the first field that fails, so `error` names that field. KeyFormat and
    // ValFormat are read into optionals because their members are not optional.
    if (!OptBool(in, "Enabled", p.enabled, error) || !ReqString(in, "Key", p.key, error) ||
        !OptString(in, "StoreKey", p.storeKey, error) || !ReqString(in, "FriendlyName", p.friendlyName, error) ||
        !ReadText(in, "CliHelp", p.cliHelp, error) ||
        !ReadReqEnumInt(in, "KeyType", parmwire::kKeyTypes, p.keyType, error) ||
        !ReadReqEnumInt(in, "ValType", parmwire::kValTypes, p.valType, error) ||
        !ReadEnumInt(in, "KeyFormat", parmwire::kKeyFmts, keyFmt, error) ||
        !ReadEnumInt(in, "ValFormat", parmwire::kValFmts, valFmt, error) ||
        !ReadEnumInt(in, "GroupId", parmwire::kGroupIds, p.groupId, error) ||
        !OptBool(in, "CurrValChangeable", p.currValChangeable, error) ||
        !OptBool(in, "MustSetAndSave", p.mustSetAndSave, error) || !OptInt(in, "ParamId", p.paramId, error) ||
        !OptInt(in, "MaxValSize", p.maxValSize, error) || !OptInt(in, "MinValSize", p.minValSize, error) ||
        !ReadEnumInt(in, "WidgetType", parmwire::kWidgetTypes, p.widgetType, error) ||
        !ReadText(in, "GuiHelp", p.guiHelp, error) || !ReadText(in, "ValHelp", p.valHelp, error) ||
        !OptInt(in, "DepParamId", p.depParamId, error) || !OptString(in, "DepParamKey", p.depParamKey, error) ||
        !OptInt(in, "DispUnits", p.dispUnits, error)) {
        return std::nullopt;
    }
    // An absent KeyFormat or ValFormat becomes none.
    p.keyFormat = keyFmt.value_or(JsonParamKeyFmt::none);
    p.valFormat = valFmt.value_or(JsonParamValFmt::none);
    p.currVal = ReadValue(in, "CurrVal");
    p.defVal = ReadValue(in, "DefVal");
    p.newDynVal = ReadValue(in, "NewDynVal");
    p.minVal = ReadValue(in, "MinVal");
    p.maxVal = ReadValue(in, "MaxVal");
    if (auto it = in.find("Stores"); it != in.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = "Stores: not a list";
            return std::nullopt;
        }
        std::vector<JsonParmStore> list;
        // One malformed store fails the whole parameter, with the error text from
        // JsonParmStore::fromJson.
        for (const auto &s : *it) {
            auto store = JsonParmStore::fromJson(s, error);
            if (!store) {
                return std::nullopt;
            }
            list.push_back(std::move(*store));
        }
        p.stores = std::move(list);
    }
    if (auto it = in.find("WidgetOptions"); it != in.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "WidgetOptions: not an object";
            return std::nullopt;
        }
        std::vector<std::pair<std::string, Json>> options;
        // Options are kept in the order the Json object yields its items.
        for (const auto &[label, value] : it->items()) {
            options.emplace_back(label, value);
        }
        p.widgetOptions = std::move(options);
    }
    return p;
}

std::optional<Json> RequestedValue(const JsonParm &p)
{
    if (p.newDynVal) {
        return p.newDynVal;
    }
    // The first store that has a new value wins, and later stores are not looked at. For example,
    // with no proposed value and stores [none, 9000], the result is 9000. If no store has one, the
    // current value is used; when that is unset too, nothing is asked for.
    for (const auto &s : listOrEmpty(p.stores)) {
        if (s.newVal) {
            return s.newVal;
        }
    }
    return p.currVal;
}

// An empty storeKey leaves the member unset. ParamType keeps its default of cmdpost.
JsonParm ServiceParm(std::string key, std::string storeKey, std::string label, Json value, JsonParamValType valType,
                     JsonParamWidgetType widgetType)
{
    JsonParm p;
    p.key = std::move(key);
    if (!storeKey.empty()) {
        p.storeKey = std::move(storeKey);
    }
    p.friendlyName = std::move(label);
    p.valType = valType;
    p.widgetType = widgetType;
    p.groupId = JsonParamGroupId::service;
    // The store is built from a copy of `value` before `value` is moved into currVal. Swapping
    // these two lines would leave the store's saved value moved from.
    p.stores = std::vector<JsonParmStore>{{JsonParamStoreId::device, value, std::nullopt}};
    p.currVal = std::move(value);
    return p;
}

} // namespace restgate
