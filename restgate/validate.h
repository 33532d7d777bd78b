// Checks applied to every value from a request before it becomes part of a cmdpost command. A command's words are
// joined by ';' and cmdpost splits them at blanks, tabs, commas and double quotes, so a value must be exactly one
// word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

bool IsInterfaceId(std::string_view id);          // "MP1", "DP1" or "DP2"
bool IsSafeWord(std::string_view value);          // non-empty, at most 255 bytes, no ';', ',', '"', blank or control
bool IsIpv4(std::string_view value);
bool IsSubnetMask(std::string_view value);        // dotted quad with contiguous one bits
std::optional<int> ParseMtu(std::string_view value); // 1280..9000
bool IsOnOff(std::string_view value);             // "enabled" or "disabled"
bool IsPort(std::string_view value);              // 1..65535
bool IsHostName(std::string_view value);          // a DNS name or an IPv4 address
// E-mail addresses and the mail server's user name are checked as the command line checks them (textcheck.h).

// The arguments a client may pass to cmdpost: optionally "-j", then one to six "-n" and a command each. Every
// other option (configuration files, working directory) is refused.
bool IsDirectCommandForm(const std::vector<std::string> &args);

// Whether a direct-command argument list runs the diagnostics: one of its commands names Diag as cmdpost splits and
// dispatches it (cmdwords.h: any letter case, quoted or not, after set or get too).
bool RunsDiagnostics(const std::vector<std::string> &args);

} // namespace restgate
