// The parameter record: one changeable setting as the browser sees it. Values are kept as JSON values and pass
// through reading and writing unchanged; "ParamType" travels as a text, the other enumerations as integers.
#pragma once

#include "jsonmodel.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace restgate {

enum class JsonParamType { none, cmdpost, dpm, ethtool, misc, netmanager, netregistry, networksetup, powershell, sysctl };
const char *ToWire(JsonParamType v);

// The integer enumerations travel as their values. Values the service itself never sets are named by their value.
enum class JsonParamKeyType : int { plain = 0, display = 1 };
enum class JsonParamValType : int { text = 1, type2 = 2, onOff = 3, integer = 4, type5 = 5 };
enum class JsonParamValFmt : int {
    none = 0, fmt32 = 32, fmt64 = 64, fmt128 = 128, fmt256 = 256, fmt1280 = 1280, ipAddress = 512, fmt2048 = 2048
};
enum class JsonParamKeyFmt : int { none = 0, fmt3 = 3 };
enum class JsonParamWidgetType : int { display = 0, onOffSwitch = 1, text = 2, textChoice = 3, intChoice = 4 };
enum class JsonParamStoreId : int { systemGlobal = 0, systemDevice = 1, device = 2 };
enum class JsonParamGroupId : int {
    group0 = 0, group1 = 1, group2 = 2, group3 = 3, group4 = 4, group16 = 16, group17 = 17, group18 = 18, group19 = 19,
    group20 = 20, group21 = 21, service = 22, group48 = 48, group49 = 49, group50 = 50, group51 = 51
};

// Each enumeration's wire values, in declaration order; reading rejects a value outside its list.
namespace parmwire {
inline constexpr int kKeyTypes[] = {0, 1};
inline constexpr int kValTypes[] = {1, 2, 3, 4, 5};
inline constexpr int kValFmts[] = {0, 32, 64, 128, 256, 1280, 512, 2048};
inline constexpr int kKeyFmts[] = {0, 3};
inline constexpr int kWidgetTypes[] = {0, 1, 2, 3, 4};
inline constexpr int kStoreIds[] = {0, 1, 2};
inline constexpr int kGroupIds[] = {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22, 48, 49, 50, 51};
} // namespace parmwire

struct JsonParmStore {
    JsonParamStoreId id = JsonParamStoreId::device;
    std::optional<Json> savedVal;
    std::optional<Json> newVal;

    Json toJson() const;
    static std::optional<JsonParmStore> fromJson(const Json &in, std::string &error);
    std::string toString() const;
    bool operator==(const JsonParmStore &other) const { return id == other.id; }
};

struct JsonParm {
    JsonParamType paramType = JsonParamType::cmdpost;
    bool enabled = true;
    std::string key;
    std::optional<std::string> storeKey;
    std::string friendlyName;
    std::string cliHelp;
    JsonParamKeyType keyType = JsonParamKeyType::plain;
    JsonParamValType valType = JsonParamValType::text;
    JsonParamKeyFmt keyFormat = JsonParamKeyFmt::none;
    JsonParamValFmt valFormat = JsonParamValFmt::none;
    std::optional<JsonParamGroupId> groupId;
    bool currValChangeable = false;
    bool mustSetAndSave = false;
    std::optional<long> paramId;
    std::optional<long> maxValSize;
    std::optional<long> minValSize;
    std::optional<Json> currVal;
    std::optional<Json> defVal;
    std::optional<Json> newDynVal;
    std::optional<std::vector<JsonParmStore>> stores;
    std::optional<JsonParamWidgetType> widgetType;
    std::string guiHelp;
    std::string valHelp;
    std::optional<Json> minVal;
    std::optional<Json> maxVal;
    std::optional<std::vector<std::pair<std::string, Json>>> widgetOptions; // label -> value, in order
    std::optional<long> depParamId;
    std::optional<std::string> depParamKey;
    std::optional<long> dispUnits;

    Json toJson() const;
    static std::optional<JsonParm> fromJson(const Json &in, std::string &error);
    const std::string &toString() const { return friendlyName; }
    bool operator==(const JsonParm &other) const { return paramType == other.paramType && key == other.key; }
};

// The value a change request asks for: the proposed value, else a store's new value, else the current value.
std::optional<Json> RequestedValue(const JsonParm &p);

// A parameter as this service builds it: applied through cmdpost, group 22, one device store with `value`.
JsonParm ServiceParm(std::string key, std::string storeKey, std::string label, Json value, JsonParamValType valType,
                     JsonParamWidgetType widgetType);

} // namespace restgate
