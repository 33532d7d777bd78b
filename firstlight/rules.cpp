// firstlight's decisions and text edits.
#include "rules.h"

#include "nid.h"

#include <strings.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char *kPasswordPrefix = "Kg7";
constexpr size_t kPasswordMax = 31;

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, nl + 1));
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool IsHashChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.'
           || c == '/';
}

// The line of an account (its name followed by ':'), or npos.
size_t FindAccount(const std::vector<std::string_view> &lines, std::string_view user)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > user.size() && lines[i].substr(0, user.size()) == user && lines[i][user.size()] == ':') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string Join(const std::vector<std::string_view> &lines, size_t iReplace, const std::string &replacement)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += i == iReplace ? std::string_view(replacement) : lines[i];
    }
    return out;
}

} // namespace

std::string FirstlightWwnFromDraws(int iDraw1, int iDraw2, int iDraw3)
{
    char acWwn[32];
    snprintf(acWwn, sizeof acWwn, "02:5C:3A:%02X:%02X:%02X", static_cast<unsigned>(iDraw3 % 255),
             static_cast<unsigned>(iDraw2 % 255), static_cast<unsigned>((iDraw1 % 255) & 0xF0));
    return acWwn;
}

std::string Chomp(std::string_view text)
{
    text = text.substr(0, text.find('\r'));
    text = text.substr(0, text.find('\n'));
    return std::string(text);
}

bool FirstlightGrepMatch(std::string_view text, std::string_view prefix)
{
    for (auto line : Lines(text)) {
        if (line.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ShadowLockUser(std::string_view shadow, std::string_view user)
{
    auto lines = Lines(shadow);
    size_t i = FindAccount(lines, user);
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view line = lines[i];
    size_t start = user.size() + 1;
    size_t end = line.find(':', start);
    if (end == std::string_view::npos || end == start) {
        return std::nullopt;
    }
    for (size_t k = start; k < end; ++k) {
        if (!IsHashChar(line[k])) {
            return std::nullopt; // already locked ("!", "*", "!hash") or not a hash
        }
    }
    std::string locked = std::string(line.substr(0, start)) + "!" + std::string(line.substr(end));
    return Join(lines, i, locked);
}

std::optional<std::string> ShadowCopyHash(std::string_view shadow, std::string_view from, std::string_view to)
{
    auto lines = Lines(shadow);
    size_t iFrom = FindAccount(lines, from);
    size_t iTo = FindAccount(lines, to);
    if (iFrom == std::string_view::npos || iTo == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = lines[iFrom].substr(from.size() + 1);
    std::string copied = std::string(to) + ":" + std::string(rest);
    if (copied.empty() || copied.back() != '\n') {
        copied += lines[iTo].back() == '\n' ? "\n" : "";
    }
    if (copied == lines[iTo]) {
        return std::nullopt;
    }
    return Join(lines, iTo, copied);
}

std::string FirstlightClearPassword(std::string_view snBytes)
{
    std::string pw = std::string(kPasswordPrefix) + std::string(snBytes);
    if (pw.size() > kPasswordMax) {
        pw.resize(kPasswordMax);
    }
    return pw;
}

bool UniquePasswordNeeded(const std::optional<std::string> &value)
{
    return value && value->find("dudpihfcarfi") != std::string::npos;
}

const char *SwitchValue(const std::optional<std::string> &value, const char *pcFallback)
{
    if (!value) {
        return pcFallback;
    }
    return value->find("enabled") != std::string::npos ? "1" : "0";
}

ExtPowerPlan ExtPowerFor(const std::optional<std::string> &value)
{
    if (!value) {
        return {"disabled", true, false, "Failed to configure external power on P2. Use default"};
    }
    if (value->find("enabled") != std::string::npos) {
        return {"enabled", false, true, ""};
    }
    if (value->find("disabled") != std::string::npos) {
        return {"disabled", false, true, ""};
    }
    return {"disabled", true, false, "Setting Ext Power to default"};
}

int BootNidForReason(const std::optional<std::string> &reason)
{
    if (!reason || strcasecmp(reason->c_str(), "FirmwareRestart") == 0) {
        return NID_BOOT;
    }
    if (strcasecmp(reason->c_str(), "OverTemperature") == 0) {
        return NID_BOOT_OT;
    }
    return NID_BOOT_UNKNOWN;
}
