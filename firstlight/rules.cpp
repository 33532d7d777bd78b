// firstlight's decisions and text edits.
#include "rules.h"

#include "nid.h"
#include "progutil.h"

#include <strings.h>

#include <cstdio>

namespace {

// The fixed start of every clear default password.
constexpr const char *kPasswordPrefix = "Kg7";
// FirstlightClearPassword cuts the password to this length.
constexpr size_t kPasswordMax = 31;

} // namespace

std::string FirstlightWwnFromDraws(int iDraw1, int iDraw2, int iDraw3)
{
    char acWwn[32];
    // Example: draws 1000, 2000, 3000 give 3000%255=195 (C3), 2000%255=215 (D7), and 1000%255=235
    // (EB) masked to E0, so the result is "02:5C:3A:C3:D7:E0".
    snprintf(acWwn, sizeof acWwn, "02:5C:3A:%02X:%02X:%02X", static_cast<unsigned>(iDraw3 % 255),
             static_cast<unsigned>(iDraw2 % 255), static_cast<unsigned>((iDraw1 % 255) & 0xF0));
    return acWwn;
}

std::optional<std::vector<std::string>> FirstlightPortHwAddresses(std::string_view base, unsigned nPorts)
{
    // The check of the address form is left to kg::PortHwAddresses. More than 10 ports are refused
    // because each port's number must fit in one digit, '0' to '9'.
    if (nPorts > 10 || !kg::PortHwAddresses(base, 1)) {
        return std::nullopt;
    }
    std::vector<std::string> addrs;
    for (unsigned i = 0; i < nPorts; ++i) {
        std::string addr(base);
        // Example: base "02:5C:3A:12:34:AE" gives "…:A0", "…:A1" and "…:A2" for ports 0, 1 and 2.
        addr.back() = static_cast<char>('0' + i);
        addrs.push_back(std::move(addr));
    }
    return addrs;
}

std::string Chomp(std::string_view text)
{
    // Example: "a\nb\rc" is cut at the '\r' to "a\nb", then at the '\n' to "a".
    text = text.substr(0, text.find('\r'));
    text = text.substr(0, text.find('\n'));
    return std::string(text);
}

bool FirstlightGrepMatch(std::string_view text, std::string_view prefix)
{
    // Only line starts are compared, so a match inside a line does not count. Empty text never
    // matches.
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at, prefix.size()) == prefix) {
            return true;
        }
        size_t nl = text.find('\n', at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return false;
}

std::string FirstlightClearPassword(std::string_view snBytes)
{
    // With 13 serial bytes the password has 3+13=16 characters, well under the 31-character limit.
    std::string pw = std::string(kPasswordPrefix) + std::string(snBytes);
    if (pw.size() > kPasswordMax) {
        pw.resize(kPasswordMax);
    }
    return pw;
}

bool UniquePasswordNeeded(const std::optional<std::string> &value)
{
    // The marker is searched anywhere in the value, so a stored line end does not matter; a value
    // that cannot be read never asks for a password.
    return value && value->find("dudpihfcarfi") != std::string::npos;
}

const char *SwitchValue(const std::optional<std::string> &value, const char *pcFallback)
{
    if (!value) {
        return pcFallback;
    }
    // Matching is by substring, so "disabled" and any other text without "enabled" give "0".
    return value->find("enabled") != std::string::npos ? "1" : "0";
}

ExtPowerPlan ExtPowerFor(const std::optional<std::string> &value)
{
    if (!value) {
        // An unreadable key writes "disabled", resets the key and leaves ExtPowerState untouched.
        return {"disabled", true, false, "Failed to configure external power on P2. Use default"};
    }
    if (value->find("enabled") != std::string::npos) {
        return {"enabled", false, true, ""};
    }
    if (value->find("disabled") != std::string::npos) {
        return {"disabled", false, true, ""};
    }
    // An unrecognised value is treated like an unreadable one, but with its own log line.
    return {"disabled", true, false, "Setting Ext Power to default"};
}

int BootNidForReason(const std::optional<std::string> &reason)
{
    // The comparison ignores case, so "overtemperature" still gives NID_BOOT_OT.
    if (!reason || strcasecmp(reason->c_str(), "FirmwareRestart") == 0) {
        return NID_BOOT;
    }
    if (strcasecmp(reason->c_str(), "OverTemperature") == 0) {
        return NID_BOOT_OT;
    }
    return NID_BOOT_UNKNOWN;
}
