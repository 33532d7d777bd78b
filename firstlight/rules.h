// firstlight's decisions and text edits, as plain functions of their inputs: what to write, what to send, how
// the account files change. Nothing here touches the system.
#ifndef FIRSTLIGHT_RULES_H
#define FIRSTLIGHT_RULES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The unit's base Ethernet address "02:5C:3A:XX:XX:XX" from three draws of the random generator: the first
// (mod 255, low digit cleared, so that the three ports can add 0, 1, 2) is the last byte, the second the fifth,
// the third the fourth.
std::string FirstlightWwnFromDraws(int iDraw1, int iDraw2, int iDraw3);

// The ports' hardware addresses for a new interfaces file: the base address with its last character replaced by
// the port's number (0, 1, 2), the rest kept as written. Nothing when the base is not an address
// "XX:XX:XX:XX:XX:XX".
std::optional<std::vector<std::string>> FirstlightPortHwAddresses(std::string_view base, unsigned nPorts);

// The text cut at its first carriage return, then at its first line feed.
std::string Chomp(std::string_view text);

// True when a line of the text begins with the prefix (account files: "sftp:", "user:!:").
bool FirstlightGrepMatch(std::string_view text, std::string_view prefix);

// The clear default password: the fixed prefix and the first bytes of the serial number, at most 31 characters.
std::string FirstlightClearPassword(std::string_view snBytes);

// True when the stored uniquepassword still asks for the unique default password.
bool UniquePasswordNeeded(const std::optional<std::string> &value);

// The attribute value of an on/off kernel setting: "1" for a value containing "enabled", "0" for any other value,
// the fallback when the key cannot be read.
const char *SwitchValue(const std::optional<std::string> &value, const char *pcFallback);

// What external power on P2 becomes: the attribute value, whether the key is reset to "disabled", whether
// ExtPowerState follows, and the debug line (empty for none).
struct ExtPowerPlan {
    const char *pcAttr;
    bool bResetKey;
    bool bSetEnv;
    const char *pcLog;
};
ExtPowerPlan ExtPowerFor(const std::optional<std::string> &value);

// The boot notification for the last reboot reason (NID_BOOT, NID_BOOT_OT or NID_BOOT_UNKNOWN).
int BootNidForReason(const std::optional<std::string> &reason);

#endif
