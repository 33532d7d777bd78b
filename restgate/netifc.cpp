/*
 * Builds and reads the JSON document of one Ethernet port, and turns a change request for a port
 * into cmdpost set commands. BuildNetIfc assembles the port's parameter list from the facts parsed
 * out of cmdpost replies by ParseAddressValue, PortValueOfAll and PortLinkOf. PlanNetIfcChange
 * goes the other way: it maps each requested parameter to its set word through kSetWords, checks
 * the value with CheckedValue, and emits one command per parameter. The parameter keys used by
 * BuildNetIfc are the same five that kSetWords knows, so a document built here can be sent back as
 * a change.
 */
#include "netifc.h"

#include "textutil.h"
#include "validate.h"

#include <algorithm>
#include <iterator>

namespace restgate {

Json JsonNetIfc::toJson() const
{
    Json out = Json::object();
    writeBase(out);
    // Parameters is written only when set; an empty list is still written as an empty array.
    if (parameters) {
        Json list = Json::array();
        for (const auto &p : *parameters) {
            list.push_back(p.toJson());
        }
        out["Parameters"] = std::move(list);
    }
    if (macAddress) {
        out["MacAddress"] = *macAddress;
    }
    if (linkStatus) {
        out["LinkStatus"] = *linkStatus;
    }
    if (linkSpeed) {
        out["LinkSpeed"] = *linkSpeed;
    }
    return out;
}

std::optional<JsonNetIfc> JsonNetIfc::fromJson(const Json &in, std::string &error)
{
    using namespace jsonread;
    JsonNetIfc n;
    if (!n.readBase(in, error) || !OptString(in, "MacAddress", n.macAddress, error) ||
        !OptString(in, "LinkStatus", n.linkStatus, error) || !OptString(in, "LinkSpeed", n.linkSpeed, error)) {
        return std::nullopt;
    }
    // An absent or null "Parameters" leaves the member unset. A single bad element fails the whole
    // read, with the error left by JsonParm::fromJson.
    if (auto it = in.find("Parameters"); it != in.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = "Parameters: not a list";
            return std::nullopt;
        }
        std::vector<JsonParm> list;
        for (const auto &p : *it) {
            auto parm = JsonParm::fromJson(p, error);
            if (!parm) {
                return std::nullopt;
            }
            list.push_back(std::move(*parm));
        }
        n.parameters = std::move(list);
    }
    return n;
}

std::optional<std::string> ParseAddressValue(std::string_view value)
{
    auto fields = SplitFields(value);
    if (fields.empty() || !IsIpv4(fields[0])) {
        return std::nullopt;
    }
    return fields[0];
}

std::optional<std::string> PortValueOfAll(std::string_view reply, std::string_view port)
{
    // Words are taken across the whole reply, ignoring lines. A port name that is the last word
    // has no value after it, so the bound i + 1 < size skips it. For example, "MP1 1500 DP1 9000"
    // with port "dp1" gives "9000", returned in the reply's own case.
    auto words = SplitFields(reply);
    std::string wanted = Lower(port);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (Lower(words[i]) == wanted) {
            return words[i + 1];
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> PortLinkOf(std::string_view reply, std::string_view port)
{
    std::string wanted = Lower(port);
    for (const auto &line : splitLines(reply)) {
        auto fields = SplitFields(line);
        // A line that has only the port name is passed over. A line with a status but no speed
        // gives an empty speed.
        if (fields.size() >= 2 && Lower(fields[0]) == wanted) {
            return std::pair{fields[1], fields.size() >= 3 ? fields[2] : std::string()};
        }
    }
    return std::nullopt;
}

JsonNetIfc BuildNetIfc(const std::string &id, const std::string &url, const NetIfcFacts &facts)
{
    JsonNetIfc n;
    n.url = url;
    n.id = id;
    std::vector<JsonParm> list;
    list.push_back(ServiceParm("interface-dhcp", "ipdhcp", "DHCP", facts.dhcp, JsonParamValType::onOff, JsonParamWidgetType::onOffSwitch));
    JsonParm addr = ServiceParm("interface-ipaddress", "ipaddress", "IP Address", facts.address, JsonParamValType::text,
                                JsonParamWidgetType::text);
    addr.valFormat = JsonParamValFmt::ipAddress;
    list.push_back(std::move(addr));
    list.push_back(ServiceParm("interface-subnetmask", "ipsubnetmask", "Subnet Mask", facts.mask, JsonParamValType::text,
                               JsonParamWidgetType::text));
    list.push_back(ServiceParm("interface-gateway", "ipgateway", "Gateway", facts.gateway == "none" ? "" : facts.gateway,
                               JsonParamValType::text, JsonParamWidgetType::text));
    // This relies on the order pushed above: indices 1 to 3 are address, mask and gateway, which
    // depend on the DHCP switch. Inserting a parameter before them would shift which entries get
    // the dependency.
    for (std::size_t i = 1; i < 4; ++i) {
        list[i].depParamKey = "-interface-dhcp";
    }
    // The management port's MTU is shown only; the data ports offer the standard and jumbo choices.
    if (Lower(id) == "mp1") {
        // The empty storeKey passed below leaves storeKey unset. An unknown MTU is shown as empty
        // text; 1500 is shown as "Standard (1500)"; any other value is shown as its number, for
        // example "9000".
        std::string shown;
        if (facts.mtu) {
            shown = *facts.mtu == 1500 ? "Standard (1500)" : std::to_string(*facts.mtu);
        }
        JsonParm mtu = ServiceParm("interface-mtu", "", "MTU", shown, JsonParamValType::text, JsonParamWidgetType::display);
        mtu.keyType = JsonParamKeyType::display;
        list.push_back(std::move(mtu));
    } else {
        Json value = facts.mtu ? Json(*facts.mtu) : Json();
        JsonParm mtu = ServiceParm("interface-mtu", "ethmtu", "MTU", value, JsonParamValType::integer, JsonParamWidgetType::intChoice);
        // Without a known MTU, ServiceParm would store a JSON null. Resetting both values makes
        // toJson leave CurrVal and SavedVal out. ServiceParm always builds exactly one store, so
        // front() is valid.
        if (!facts.mtu) {
            mtu.currVal.reset();
            mtu.stores->front().savedVal.reset();
        }
        mtu.widgetOptions = std::vector<std::pair<std::string, Json>>{{"Standard (1500)", 1500}, {"Jumbo (9000)", 9000}};
        list.push_back(std::move(mtu));
    }
    n.parameters = std::move(list);
    // Empty facts stay unset, so toJson leaves those fields out of the document.
    if (!facts.mac.empty()) {
        n.macAddress = facts.mac;
    }
    if (!facts.linkStatus.empty()) {
        n.linkStatus = facts.linkStatus;
    }
    if (!facts.linkSpeed.empty()) {
        n.linkSpeed = facts.linkSpeed;
    }
    return n;
}

namespace {

std::optional<std::string> CheckedValue(const std::string &key, const Json &value, std::string &error)
{
    auto bad = [&]() -> std::optional<std::string> {
        error = "Invalid value for " + key + ".";
        return std::nullopt;
    };
    // A boolean becomes "enabled" or "disabled". A string that IsOnOff accepts is passed on as
    // sent.
    if (key == "interface-dhcp") {
        if (value.is_boolean()) {
            return value.get<bool>() ? "enabled" : "disabled";
        }
        if (value.is_string() && IsOnOff(value.get<std::string>())) {
            return value.get<std::string>();
        }
        return bad();
    }
    if (key == "interface-mtu") {
        // An integer or a string is turned into text, and the command carries ParseMtu's result,
        // not the text as sent. Any other JSON type is handed to ParseMtu as empty text.
        std::string text = value.is_number_integer() ? std::to_string(value.get<long>())
                           : value.is_string()      ? value.get<std::string>()
                                                    : std::string();
        auto mtu = ParseMtu(text);
        return mtu ? std::optional(std::to_string(*mtu)) : bad();
    }
    if (!value.is_string()) {
        return bad();
    }
    std::string text = value.get<std::string>();
    if (key == "interface-ipaddress") {
        return IsIpv4(text) ? std::optional(text) : bad();
    }
    if (key == "interface-subnetmask") {
        return IsSubnetMask(text) ? std::optional(text) : bad();
    }
    if (key == "interface-gateway") {
        // An empty gateway and "none" both clear it, matching BuildNetIfc, which shows "none" as
        // empty.
        if (text.empty() || text == "none") {
            return "none";
        }
        return IsIpv4(text) ? std::optional(text) : bad();
    }
    // Keys other than the five handled above are refused.
    return bad();
}

// The parameters a change of an interface knows, with the set word of each.
constexpr std::pair<const char *, const char *> kSetWords[] = {{"interface-dhcp", "ipdhcp"},
                                                               {"interface-ipaddress", "ipaddress"},
                                                               {"interface-subnetmask", "ipsubnetmask"},
                                                               {"interface-gateway", "ipgateway"},
                                                               {"interface-mtu", "ethmtu"}};

const char *SetWord(const std::string &key)
{
    for (const auto &[known, word] : kSetWords) {
        if (key == known) {
            return word;
        }
    }
    // Nothing is returned for a key outside kSetWords; PlanNetIfcChange takes that as an unknown
    // option.
    return nullptr;
}

} // namespace

std::optional<std::vector<NetIfcCommand>> PlanNetIfcChange(const std::string &ifc, const JsonNetIfc &body,
                                                           std::string &error)
{
    std::vector<NetIfcCommand> plan;
    if (!IsInterfaceId(ifc)) {
        error = ifc + " was not found.";
        return std::nullopt;
    }
    // A body with no parameters gives an empty plan, which is a success with nothing to run.
    if (!body.parameters) {
        return plan;
    }
    // The browser sends each parameter once: a body naming more than an interface has is no change of one.
    if (body.parameters->size() > std::size(kSetWords)) {
        error = "Invalid input data.";
        return std::nullopt;
    }
    for (const auto &p : *body.parameters) {
        // The first unknown key refuses the whole request, including any steps already planned.
        const char *word = SetWord(p.key);
        if (word == nullptr) {
            error = "Invalid Command Option.";
            return std::nullopt;
        }
        auto requested = RequestedValue(p);
        // The management port's MTU is skipped before it is checked, so even an invalid value for
        // it is not an error.
        if (!requested || (p.key == "interface-mtu" && Lower(ifc) == "mp1")) {
            continue; // nothing asked, or the management port's MTU, which is shown only
        }
        auto value = CheckedValue(p.key, *requested, error);
        if (!value) {
            return std::nullopt;
        }
        NetIfcCommand step{p.key, std::string("set;") + word + ";" + ifc + ";" + *value, p.key == "interface-ipaddress"};
        // A parameter named again is set once, to the value it would have ended with, where it was first set.
        auto same = std::find_if(plan.begin(), plan.end(), [&](const NetIfcCommand &c) { return c.parmKey == p.key; });
        if (same != plan.end()) {
            *same = std::move(step);
        } else {
            plan.push_back(std::move(step));
        }
    }
    return plan;
}

} // namespace restgate
