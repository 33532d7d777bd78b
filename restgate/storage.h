// Storage resources: the tape drives and changers the unit exports and the iSCSI targets they are mapped to,
// built from cmdpost's JSON replies ("showdevices", "iSCSIShowMaps", "iSCSILogins", "showcartridge",
// "TapeLogPage"). Output only; scalar members keep the JSON values cmdpost printed.
#pragma once

#include "jsonmodel.h"
#include "runner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace restgate {

// Runs one cmdpost command in JSON mode.
using JsonCommandRunner = std::function<RunResult(const std::string &command)>;

inline constexpr const char *kLogPages[] = {"DevStats", "TapeAlert", "WRErrors", "DataCompression"};

// The cartridge in a drive; every key only when not null.
struct JsonStorageTapeCartridge {
    std::optional<Json> type, barcode, vendor, serialNumber, loadCount, lifetimeWrittenMB, lifetimeReadMB;
    Json toJson() const;
};

// One line of a tape log page; every key only when not null.
struct JsonStorageLogEntry {
    std::optional<Json> description, value;
    Json toJson() const;
};

struct JsonStorageLu;
struct JsonStorageTarg;
struct JsonStorageLuCollection : JsonRsrcCollection<JsonStorageLu> {};
struct JsonStorageTargCollection : JsonRsrcCollection<JsonStorageTarg> {};

// One iSCSI target, or one initiator attached to it. A collection of logical units without members is not written.
struct JsonStorageTarg : JsonRsrc {
    std::optional<JsonStorageState> storageState;
    std::optional<Json> portAddr, adapPortDesc, adapPortList, targetId, loginDate;
    std::optional<JsonStorageLuCollection> logicalUnits;
    std::optional<JsonStorageTargCollection> attachedInitiators;
    Json toJson() const;
};

// One logical unit: a tape drive or changer, with its cartridge and log pages when it is a drive.
struct JsonStorageLu : JsonRsrc {
    std::optional<JsonStorageState> storageState;
    std::optional<Json> luId, vendorId, productId, serialNumber, deviceTypeDesc, cleaningRequired, tapeDriveCmdStatus,
        tapeDriveCmdStartTime;
    std::optional<JsonStorageTapeCartridge> tapeCartridge;
    std::optional<std::vector<JsonStorageLogEntry>> devStats, writeReadErrors, tapeAlertFlags, dataCompression;
    std::optional<JsonStorageTarg> target;
    Json toJson() const;
};

// One device entry of "showdevices" (or of a target's "Devices") as a logical unit. For a drive, its cartridge
// and four log pages are read through `run`; a failing read adds a status entry to `data`.
JsonStorageLu StorageLuOf(const Json &entry, const std::string &url, const JsonCommandRunner &run, JsonData &data);

// A device's log page ("TapeLogPage;<device>;<page>") as its list of entries; nothing, with a status entry added to
// `data`, when the read fails.
std::optional<std::vector<JsonStorageLogEntry>> getTapeLogPageData(const std::string &device, const char *page,
                                                                   const JsonCommandRunner &run, JsonData &data);

// A "Devices" list (of "showdevices" or of one target) as the logical-unit collection at `url`.
JsonStorageLuCollection _getStorageLUs(const Json &devices, const std::string &url, const JsonCommandRunner &run,
                                       JsonData &data);

// "showdevices" reply to the device collection document.
Json StorageDevicesOf(const Json &reply, const std::string &url, const JsonCommandRunner &run, JsonData &data);

// "iSCSIShowMaps" and "iSCSILogins" replies to the target collection document.
Json StorageTargetsOf(const Json &maps, const Json &logins, const std::string &url, const JsonCommandRunner &run,
                      JsonData &data);

// Parses a JSON reply, its bytes that are not UTF-8 read as kg::Utf8Text reads them; nothing for text that is not
// JSON.
std::optional<Json> ParseJsonReply(const std::string &text);

} // namespace restgate
