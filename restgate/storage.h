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

// One device entry of "showdevices" (or of a target's "Devices") as a logical unit. For a drive, its cartridge
// and four log pages are read through `run`; a failing read adds a status entry to `data`.
Json StorageLuOf(const Json &entry, const std::string &url, const JsonCommandRunner &run, JsonData &data);

// A device's log page ("TapeLogPage;<device>;<page>") as its list of entries; nothing, with a status entry added to
// `data`, when the read fails.
std::optional<Json> getTapeLogPageData(const std::string &device, const char *page, const JsonCommandRunner &run,
                                       JsonData &data);

// A "Devices" list (of "showdevices" or of one target) as the members of a logical-unit collection at `url`.
Json _getStorageLUs(const Json &devices, const std::string &url, const JsonCommandRunner &run, JsonData &data);

// "showdevices" reply to the device collection.
Json StorageDevicesOf(const Json &reply, const std::string &url, const JsonCommandRunner &run, JsonData &data);

// "iSCSIShowMaps" and "iSCSILogins" replies to the target collection.
Json StorageTargetsOf(const Json &maps, const Json &logins, const std::string &url, const JsonCommandRunner &run,
                      JsonData &data);

// Parses a JSON reply; nothing for text that is not JSON.
std::optional<Json> ParseJsonReply(const std::string &text);

} // namespace restgate
