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

// Wire values of the integer enumerations; reading rejects a value outside its list.
namespace parmwire {
inline constexpr int kKeyTypes[] = {0, 1};
inline constexpr int kValTypes[] = {1, 2, 3, 4, 5};
inline constexpr int kValFmts[] = {0, 32, 64, 128, 256, 1280, 512, 2048};
inline constexpr int kKeyFmts[] = {0, 3};
inline constexpr int kWidgetTypes[] = {0, 1, 2, 3, 4};
inline constexpr int kStoreIds[] = {0, 1, 2};
inline constexpr int kGroupIds[] = {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22, 48, 49, 50, 51};
} // namespace parmwire

inline constexpr int kValTypeText = 1;
inline constexpr int kValTypeOnOff = 3;
inline constexpr int kValTypeInt = 4;
inline constexpr int kValFmtIpAddress = 512;
inline constexpr int kWidgetDisplay = 0;
inline constexpr int kWidgetSwitch = 1;
inline constexpr int kWidgetText = 2;
inline constexpr int kWidgetChoiceText = 3;
inline constexpr int kWidgetChoiceInt = 4;
inline constexpr int kStoreDevice = 2;
inline constexpr int kGroupService = 22;

struct JsonParmStore {
    int id = kStoreDevice;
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
    int keyType = 0;
    int valType = kValTypeText;
    int keyFormat = 0;
    int valFormat = 0;
    std::optional<int> groupId;
    bool currValChangeable = false;
    bool mustSetAndSave = false;
    std::optional<long> paramId;
    std::optional<long> maxValSize;
    std::optional<long> minValSize;
    std::optional<Json> currVal;
    std::optional<Json> defVal;
    std::optional<Json> newDynVal;
    std::optional<std::vector<JsonParmStore>> stores;
    std::optional<int> widgetType;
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
JsonParm ServiceParm(std::string key, std::string storeKey, std::string label, Json value, int valType,
                     int widgetType);

} // namespace restgate
