// The system resource: start-up facts, temperatures, firmware state and the document that carries them.
#pragma once

#include "jsonmodel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

struct JsonTempSensor {
    std::optional<std::string> description;
    std::optional<std::string> tempState;
    long id = 0;
    std::optional<long> temperature;
    std::optional<long> tempThreshWarn;
    std::optional<long> tempThreshUpper;
    Json toJson() const;
};

// "get;temperature": a sensor per line, fields apart by two or more blanks; the heading and rule lines and
// readings that are not numbers are passed over.
std::vector<JsonTempSensor> ParseTemperatures(std::string_view reply);

// "get;connconfig": two characters, external and internal connectors, each a digit; 0 or any other character
// means none of that kind.
std::string ConnConfigDescription(std::string_view value);

struct VersionFacts {
    std::string firmware, guiVersion, buildType, buildDate, oemId, oemVersion;
};
VersionFacts ParseVersionReport(std::string_view reply); // "-v all"

// "get;iSCSIMappingMode": the values of "Current Mapping Mode" and "Reservation Mode".
std::pair<std::string, std::string> ParseMappingModes(std::string_view reply);

struct OsFacts {
    std::string name, versionId, id;
};
OsFacts ParseOsRelease(std::string_view text);

// The firmware state from the marker files: ("flashing", progress) while an update runs, else "success",
// "failure" or "idle".
std::pair<std::string, std::optional<long>> FlashState();

struct SystemFacts {
    std::string controllerName, serial, vendor, product, model;
    std::string mappingMode, reservationMode, sasConfiguration;
    VersionFacts version;
    OsFacts os;
};

struct SystemDocInput {
    std::string base; // "/api/1.0"
    std::string id;
    const SystemFacts *facts = nullptr;
    Json emailMgt;
    std::vector<JsonTempSensor> temps;
    std::string upTime, date;
    std::optional<long> upTimeSeconds;
    std::pair<std::string, std::optional<long>> flash;
    std::vector<std::string> interfaces;
};
Json BuildSystemDoc(const SystemDocInput &in);

} // namespace restgate
