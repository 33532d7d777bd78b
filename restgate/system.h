// The system resource: start-up facts, temperatures, firmware state and the document that carries them.
#pragma once

#include "email.h"
#include "jsonmodel.h"
#include "netifc.h"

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

// A system: its identity, software and operating-system facts; every key after the base resource's only when set.
struct JsonSystemRsrc : JsonRsrc {
    std::optional<JsonOsType> osType;
    std::optional<std::string> osName, osVersion;
    std::optional<JsonVersion> prodVersion;
    std::optional<std::string> prodName, friendlyName, oem;

    void writeSystemRsrc(Json &out) const; // the base resource's keys, then its own
    Json toJson() const;
};

// A system with its Ethernet interfaces; a collection without members is dropped by `minimize`.
struct JsonSystem : JsonSystemRsrc {
    std::optional<JsonNetIfcCollection> ethernetInterfaces;
    void minimize();
};

// A file the unit produces on request and the browser fetches (the system report).
struct JsonSystemFile : JsonAction {
    std::string format;
    std::optional<std::string> filePath;
    bool enabled = false;
    bool inProg = false;

    Json toJson() const;
    static std::optional<JsonSystemFile> fromJson(const Json &in, std::string &error);
};

// Firmware image upload and flashing.
struct JsonFlashMgt : JsonAction {
    std::optional<std::string> format;
    std::string imgName = "Firmware";

    Json toJson() const;
    static std::optional<JsonFlashMgt> fromJson(const Json &in, std::string &error);
};

// "get;temperature": a sensor per line, fields apart by two or more blanks; the heading and rule lines are passed
// over. A sensor whose reading is not a number ("Unknown") has no "Temperature" but keeps its id and the rest.
std::vector<JsonTempSensor> ParseTemperatures(std::string_view reply);

// The system resource of this unit: its facts, the states read per request, and its sub-resources, embedded or
// linked. The scalars are written as the handler stored them; every key only when set.
struct JsonEmbSystem : JsonSystem {
    std::optional<JsonFlashMgt> flashMgt; // written first
    std::optional<JsonEmailMgt> emailMgt;
    std::optional<Json> sysStatus, device, firmwareVersion, guiVersion, buildDate, buildType, oemId, oemVersion,
        serialNumber, controllerName;
    std::optional<std::vector<JsonTempSensor>> temps;
    std::optional<std::string> upTime;
    std::optional<long> upTimeSeconds;
    std::optional<std::string> date;
    std::optional<Json> mappingMode, reservationMode, sasConfiguration, flashProgress, flashStatus;
    std::optional<JsonCliCommand> cliCommand;
    std::optional<JsonSystemFile> systemReport;
    std::optional<JsonAction> systemReboot;
    std::optional<JsonRsrc> storageDevices, storageTargets; // links

    Json toJson() const;
};

// The systems the service manages; members are written in the system resource's form.
struct JsonSystemCollection : JsonRsrcCollection<JsonSystemRsrc> {};

// The root of the resource tree: the service's name, its API version and its systems. A collection of systems
// without members is dropped by `minimize`.
struct JsonRoot : JsonRsrc {
    std::string name;
    JsonVersion version;
    std::optional<JsonSystemCollection> systems;

    void minimize();
    Json toJson() const; // as minimized
};

// "get;connconfig": two characters, external and internal connectors, each a digit; 0 or any other character
// means none of that kind.
std::string ConnConfigDescription(std::string_view value);

// The facts below are nothing where the unit gave no value (the command failed, the line is missing) and the text
// it gave otherwise, empty or not: the system document writes them as they are.
using Fact = std::optional<std::string>;

struct VersionFacts {
    Fact firmware, guiVersion, buildType, buildDate, oemId, oemVersion;
};
VersionFacts ParseVersionReport(std::string_view reply); // "-v all"

// "get;iSCSIMappingMode": the values of "Current Mapping Mode" and "Reservation Mode".
std::pair<Fact, Fact> ParseMappingModes(std::string_view reply);

struct OsProps {
    Fact name, versionId, id;
};
OsProps ParseOsRelease(std::string_view text);

// The firmware state from the marker files: ("flashing", progress) while an update runs, else "success",
// "failure" or "idle".
std::pair<std::string, std::optional<long>> FlashState();

struct SystemFacts {
    Fact controllerName, serial, vendor, product, model;
    Fact mappingMode, reservationMode;
    std::string sasConfiguration = "Unknown";
    VersionFacts version;
    OsProps os;
};

struct SystemDocInput {
    std::string base; // "/api/1.0"
    std::string id;
    const SystemFacts *facts = nullptr;
    std::optional<JsonEmailMgt> emailMgt;
    std::vector<JsonTempSensor> temps;
    std::string upTime, date;
    std::optional<long> upTimeSeconds;
    std::pair<std::string, std::optional<long>> flash;
    std::vector<std::string> interfaces;
};
JsonEmbSystem BuildSystemDoc(const SystemDocInput &in);

} // namespace restgate
