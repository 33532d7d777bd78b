// Ethernet interface resources: the document of one port, the parsers of cmdpost's replies it is built from, and
// the checked commands a change request turns into.
#pragma once

#include "jsonmodel.h"
#include "params.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

struct JsonNetIfc : JsonRsrc {
    std::optional<std::vector<JsonParm>> parameters;
    std::optional<std::string> macAddress;
    std::optional<std::string> linkStatus;
    std::optional<std::string> linkSpeed;

    Json toJson() const;
    static std::optional<JsonNetIfc> fromJson(const Json &in, std::string &error);
};

// The unit's Ethernet interfaces.
struct JsonNetIfcCollection : JsonRsrcCollection<JsonNetIfc> {};

// What cmdpost reported for one port.
struct NetIfcFacts {
    std::string dhcp;     // "enabled" / "disabled"
    std::string address;  // from the service's own table
    std::string mask;
    std::string gateway;  // "none" when unset
    std::optional<int> mtu;
    std::string mac;
    std::string linkStatus; // from "get;ethport"; empty when the port is not listed
    std::string linkSpeed;
};

// The unit's ports, in the order they are read and listed.
inline constexpr const char *kInterfaceIds[] = {"MP1", "DP1", "DP2"};

// The address in a "get;ipaddress;<port>" value; a DHCP lease is followed by "(DHCP)".
std::optional<std::string> ParseAddressValue(std::string_view value);
// The value on a port's entry of an "all" get ("  MP1  1500" ...), matched without regard to case.
std::optional<std::string> PortValueOfAll(std::string_view reply, std::string_view port);

// A port's line of "get;ethport" ("  MP1  up       1000"): its status and its speed (empty when not given).
std::optional<std::pair<std::string, std::string>> PortLinkOf(std::string_view reply, std::string_view port);

JsonNetIfc BuildNetIfc(const std::string &id, const std::string &url, const NetIfcFacts &facts);

// One cmdpost command of a change request; an address change is applied after the reply has gone out.
struct NetIfcCommand {
    std::string parmKey;
    std::string command;
    bool deferred = false;
};
// Checks every parameter of the body and builds its command; the error text names the first bad parameter. One
// command at most per parameter of the interface: a parameter named again is set once, to its last value, in the
// place it was first set; a body naming more parameters than an interface has is refused ("Invalid input data.").
std::optional<std::vector<NetIfcCommand>> PlanNetIfcChange(const std::string &ifc, const JsonNetIfc &body,
                                                           std::string &error);

} // namespace restgate
