// E-mail notification settings: the resource, the parsers of cmdpost's replies and the checked commands a
// change request turns into.
#pragma once

#include "jsonmodel.h"
#include "params.h"

#include <optional>
#include <string>
#include <vector>

namespace restgate {

struct JsonEmailRecipient {
    std::optional<std::string> id;
    std::optional<std::vector<JsonParm>> parameters;

    Json toJson() const;
    static std::optional<JsonEmailRecipient> fromJson(const Json &in, std::string &error);
    // The address and level it carries (empty when absent).
    std::string address() const;
    std::string level() const;
};

struct JsonEmailMgt : JsonAction {
    std::optional<std::vector<JsonParm>> parameters = std::vector<JsonParm>{};
    std::optional<std::vector<JsonEmailRecipient>> newRecipients = std::vector<JsonEmailRecipient>{};
    std::optional<std::vector<JsonEmailRecipient>> savedRecipients;
    std::vector<JsonEmailRecipient> recipients;
    std::optional<std::vector<JsonParm>> recipientParams;

    Json toJson() const;
    static std::optional<JsonEmailMgt> fromJson(const Json &in, std::string &error);
};

// One recipient slot as "get;emailnotifyaddress" prints it ("%-5d  %-50s %-8s"); headings and failure lines
// are passed over.
struct RecipientSlot {
    int index = 0;
    std::string address;
    std::string level;
    bool operator==(const RecipientSlot &) const = default;
};
std::vector<RecipientSlot> ParseRecipients(std::string_view reply);

// Hours of an e-mail delay reply: the text after the first ':' without " hours" ("informative delay: 4 hours").
std::string ParseDelayHours(std::string_view value);

// What cmdpost reported, by parameter key ("email-notify" ...), and the recipient slots.
struct EmailFacts {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<RecipientSlot> recipients;
};
// The cmdpost get command of each setting that is read; the delays' replies are read whole (no "name = value").
struct EmailGet {
    std::string key;
    std::string command;
    bool keyValue = true;
};
const std::vector<EmailGet> &EmailGetCommands();

JsonEmailMgt BuildEmailMgt(const std::string &url, const EmailFacts &facts);

// A change request checked, before anything is run for it: the commands of its settings (the failure text of each,
// and the command), and the recipient each slot it names should hold. One command at most per setting: a setting
// named again is set once, to its last value, in the place it was first set; a body naming more settings than there
// are is refused ("Invalid Input Type"). A password is sent only when one is given.
struct EmailChange {
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<RecipientSlot> wanted;
};
std::optional<EmailChange> CheckEmailChange(const JsonEmailMgt &body, std::string &error);
// Its commands: the settings first, then the slots whose recipient differs from `current`.
std::vector<std::pair<std::string, std::string>> PlanEmailChange(const EmailChange &change,
                                                                 const std::vector<RecipientSlot> &current);
// Both at once.
std::optional<std::vector<std::pair<std::string, std::string>>> PlanEmailChange(
    const JsonEmailMgt &body, const std::vector<RecipientSlot> &current, std::string &error);

} // namespace restgate
