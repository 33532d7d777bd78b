/*
 * Predicates that a request's values must pass before they go into a cmdpost command. Each answers
 * false or nothing on bad input. Host names and the diagnostics check rely on kg helpers for DNS
 * names and for cmdpost's own word splitting.
 */
#include "validate.h"

#include "cmdwords.h"
#include "textcheck.h"
#include "textutil.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

namespace restgate {

bool IsInterfaceId(std::string_view id) { return id == "MP1" || id == "DP1" || id == "DP2"; }

bool IsSafeWord(std::string_view value)
{
    if (value.empty() || value.size() > 255) {
        return false;
    }
    // A tab is below 0x20 and falls under the control check. Bytes past 0x7f pass.
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        // cmdpost parts words at ';', blanks, tabs and commas, and a double quote opens or closes a word.
        if (c == ';' || c == ' ' || c == ',' || c == '"' || u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

namespace {
std::optional<uint32_t> ParseIpv4(std::string_view value)
{
    if (value.empty() || value.size() > 15) {
        return std::nullopt;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, std::string(value).c_str(), &addr) != 1) {
        return std::nullopt;
    }
    return ntohl(addr.s_addr);
}
} // namespace

bool IsIpv4(std::string_view value) { return ParseIpv4(value).has_value(); }

bool IsSubnetMask(std::string_view value)
{
    auto mask = ParseIpv4(value);
    if (!mask || *mask == 0) {
        return false;
    }
    uint32_t inverted = ~*mask;
    return (inverted & (inverted + 1)) == 0;
}

std::optional<int> ParseMtu(std::string_view value)
{
    auto n = intTryParseInt(value);
    if (!n || *n < 1280 || *n > 9000) {
        return std::nullopt;
    }
    return static_cast<int>(*n);
}

bool IsOnOff(std::string_view value) { return value == "enabled" || value == "disabled"; }

bool IsPort(std::string_view value)
{
    auto n = intTryParseInt(value);
    // value[0] is read only once parsing has succeeded, which needs a non-empty text.
    return n && *n >= 1 && *n <= 65535 && value[0] != '+';
}

bool IsHostName(std::string_view value) { return IsIpv4(value) || kg::DnsNameValid(value); }

bool IsDirectCommandForm(const std::vector<std::string> &args)
{
    std::size_t i = 0;
    if (i < args.size() && args[i] == "-j") {
        ++i;
    }
    std::size_t commands = 0;
    // The words are taken in pairs: {"-j","-n","get x","-n","set y"} counts 2. A final "-n"
    // without a command, or any other word where "-n" should be, is refused. A command starting
    // with '-' is refused so it cannot pass for an option.
    for (; i < args.size(); i += 2) {
        if (args[i] != "-n" || i + 1 >= args.size()) {
            return false;
        }
        const std::string &cmd = args[i + 1];
        if (cmd.empty() || cmd.size() > 1023 || cmd[0] == '-') {
            return false;
        }
        for (char c : cmd) {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                return false;
            }
        }
        ++commands;
    }
    return commands >= 1 && commands <= 6;
}

bool RunsDiagnostics(const std::vector<std::string> &args)
{
    // Only pairs of "-n" and its following word are looked at. The form itself is left to
    // IsDirectCommandForm.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // Each command's words as cmdpost splits them, and the command they name as cmdpost finds it.
        if (args[i] == "-n" && kg::CmdDirectNames(args[i + 1], "Diag")) {
            return true;
        }
    }
    return false;
}

} // namespace restgate
