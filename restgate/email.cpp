/*
 * Serves the e-mail notification resource. BuildEmailMgt turns reported values (EmailFacts) into a
 * JsonEmailMgt of setting and recipient parameters, using the parsers here for recipient slots and
 * delays. A change request read by JsonEmailMgt::fromJson goes to CheckEmailChange, which checks
 * every value and recipient before any command exists. PlanEmailChange then compares the wanted
 * recipients with the current slots. The kSettings table is shared by all of them: each row gives
 * a setting's parameter key, the key its set command stores, its failure label and its get
 * command.
 */
#include "email.h"

#include "textutil.h"
#include "validate.h"

#include "textcheck.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace restgate {

namespace {

// One row per setting: key is the parameter key the browser sends, storeKey goes into the "set;"
// command, label into the parameter and the command's failure text, getCommand into
// EmailGetCommands.
struct EmailSetting {
    const char *key;
    const char *storeKey;
    const char *label;
    const char *defVal;
    const char *getCommand; // nullptr: never read
    JsonParamValType valType;
    JsonParamWidgetType widgetType;
};

// Row order is the order of parameters in BuildEmailMgt and of EmailGetCommands; CheckEmailChange
// refuses a body with more parameters than these ten rows.
const EmailSetting kSettings[] = {
    {"email-notify", "emailnotify", "Email Notifications", "disabled", "get;EmailNotify", JsonParamValType::onOff, JsonParamWidgetType::onOffSwitch},
    {"email-servertls", "emailservertls", "Server TLS", "disabled", "get;EmailServerTls", JsonParamValType::onOff, JsonParamWidgetType::onOffSwitch},
    {"email-serverstarttls", "emailserverstarttls", "Server Start TLS", "disabled", "get;EmailServerStartTls",
     JsonParamValType::onOff, JsonParamWidgetType::onOffSwitch},
    {"email-smtpserver", "emailserveraddress", "SMTP Server Address\n(IP or Name)", "", "get;EmailServerAddress",
     JsonParamValType::text, JsonParamWidgetType::text},
    {"email-serverport", "emailserverport", "Server Port", "", "get;EmailServerPort", JsonParamValType::text, JsonParamWidgetType::text},
    {"email-username", "emailusername", "Username", "", "get;EmailUsername", JsonParamValType::text, JsonParamWidgetType::text},
    {"email-password", "emailpassword", "Password", "", nullptr, JsonParamValType::text, JsonParamWidgetType::text},
    {"email-senderaddress", "emailfromaddress", "Sender Address\n(From)", "", "get;EmailFromAddress", JsonParamValType::text,
     JsonParamWidgetType::text},
    {"email-informativedelay", "emaildelay;informative", "Informative Delay", "0", "get;EmailDelay;Informative",
     JsonParamValType::text, JsonParamWidgetType::textChoice},
    {"email-warningdelay", "emaildelay;warning", "Warning Delay", "0", "get;EmailDelay;Warning", JsonParamValType::text,
     JsonParamWidgetType::textChoice},
};

// Sent as maxValSize for the server address, username and password, and checked in CheckedSetting
// for the password.
constexpr long kMaxTextSize = 64;

// Values are hours as text; CheckedSetting accepts a delay only when it equals one of them, so
// "24" passes and "3" is refused.
const std::vector<std::pair<std::string, Json>> &DelayOptions()
{
    static const std::vector<std::pair<std::string, Json>> options = {
        {"None", "0"}, {"1 Hour", "1"}, {"2 Hours", "2"}, {"4 Hours", "4"},
        {"8 Hours", "8"}, {"1 Day", "24"}, {"1 Week", "168"}};
    return options;
}

const std::vector<std::pair<std::string, Json>> &LevelOptions()
{
    static const std::vector<std::pair<std::string, Json>> options = {
        {"All", "all"}, {"Warning", "warning"}, {"Critical", "critical"}, {"None", "none"}};
    return options;
}

// The four values LevelOptions offers; callers lower-case the level before asking.
bool IsLevel(std::string_view level)
{
    return level == "all" || level == "warning" || level == "critical" || level == "none";
}

JsonParm SettingParm(const EmailSetting &s, const std::string &value)
{
    JsonParm p = ServiceParm(s.key, s.storeKey, s.label, value, s.valType, s.widgetType);
    p.defVal = s.defVal;
    std::string_view key = s.key;
    if (key == "email-smtpserver" || key == "email-username" || key == "email-password") {
        p.maxValSize = kMaxTextSize;
    }
    // Matches email-informativedelay and email-warningdelay, the two rows with a textChoice
    // widget.
    if (key.ends_with("delay")) {
        p.widgetOptions = DelayOptions();
    }
    return p;
}

// The address and level parameters of one recipient; called with "none" and "all", it is also the
// template BuildEmailMgt sends as RecipientParams.
std::vector<JsonParm> RecipientParms(const std::string &address, const std::string &level)
{
    JsonParm addr = ServiceParm("email-recipientaddress", "emailrecipientaddress", "Recipient Address", address,
                                JsonParamValType::text, JsonParamWidgetType::text);
    addr.defVal = "none";
    JsonParm lvl = ServiceParm("email-recipientalertlevel", "emailrecipientalertlevel", "Recipient Alert Level", level,
                               JsonParamValType::text, JsonParamWidgetType::textChoice);
    lvl.defVal = "all";
    lvl.widgetOptions = LevelOptions();
    return {std::move(addr), std::move(lvl)};
}

Json ParmList(const std::vector<JsonParm> &list)
{
    Json out = Json::array();
    for (const auto &p : list) {
        out.push_back(p.toJson());
    }
    return out;
}

Json RecipientList(const std::vector<JsonEmailRecipient> &list)
{
    Json out = Json::array();
    for (const auto &r : list) {
        out.push_back(r.toJson());
    }
    return out;
}

// An optional list of objects under key: absent or null leaves out unset; anything but a list, or an element that
// does not read, is an error. keep decides whether an element read is added (sets drop repeats).
template <typename T, typename Keep>
bool ReadObjectList(const Json &in, const char *key, std::optional<std::vector<T>> &out, std::string &error, Keep keep)
{
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
        return true;
    }
    if (!it->is_array()) {
        error = std::string(key) + ": not a list";
        return false;
    }
    std::vector<T> list;
    for (const auto &e : *it) {
        auto item = T::fromJson(e, error);
        if (!item) {
            return false;
        }
        if (keep(list, *item)) {
            list.push_back(std::move(*item));
        }
    }
    // Assigned only after every element has been read, so on failure out keeps what it held.
    out = std::move(list);
    return true;
}

bool ReadParmList(const Json &in, const char *key, std::optional<std::vector<JsonParm>> &out, std::string &error)
{
    return ReadObjectList(in, key, out, error, [](const auto &, const auto &) { return true; });
}

// Sets of recipients hold one entry per id; the first one read stays. (The ids read are kept aside: a set of many
// recipients costs no more than a list of them.)
bool ReadRecipients(const Json &in, const char *key, bool asSet, std::optional<std::vector<JsonEmailRecipient>> &out,
                    std::string &error)
{
    // Recipients without an Id all share the empty optional here, so a set keeps only the first of
    // them.
    std::set<std::optional<std::string>> seen;
    return ReadObjectList(in, key, out, error, [asSet, &seen](const std::vector<JsonEmailRecipient> &, const JsonEmailRecipient &rec) {
        return !asSet || seen.insert(rec.id).second;
    });
}

// Value of the first parameter with this key; no such parameter, no requested value or a
// non-string value gives an empty string.
std::string ParmText(const std::vector<JsonParm> &list, const char *key)
{
    for (const auto &p : list) {
        if (p.key == key) {
            auto v = RequestedValue(p);
            return v && v->is_string() ? v->get<std::string>() : std::string();
        }
    }
    return {};
}

} // namespace

Json JsonEmailRecipient::toJson() const
{
    Json out = Json::object();
    // Absent members are left out of the object, not written as null.
    if (id) {
        out["Id"] = *id;
    }
    if (parameters) {
        out["Parameters"] = ParmList(*parameters);
    }
    return out;
}

std::optional<JsonEmailRecipient> JsonEmailRecipient::fromJson(const Json &in, std::string &error)
{
    JsonEmailRecipient r;
    if (!jsonread::Object(in, error) || !jsonread::OptString(in, "Id", r.id, error) ||
        !ReadParmList(in, "Parameters", r.parameters, error)) {
        return std::nullopt;
    }
    return r;
}

std::string JsonEmailRecipient::address() const
{
    return parameters ? ParmText(*parameters, "email-recipientaddress") : std::string();
}

std::string JsonEmailRecipient::level() const
{
    return parameters ? ParmText(*parameters, "email-recipientalertlevel") : std::string();
}

Json JsonEmailMgt::toJson() const
{
    Json out = Json::object();
    // The JsonAction part is copied before minimizing, so this object stays as it is.
    JsonAction base = *this;
    base.minimize();
    base.writeAction(out);
    // Parameters and NewRecipients are left out when empty; SavedRecipients is written even when
    // empty, and Recipients always.
    if (parameters && !parameters->empty()) {
        out["Parameters"] = ParmList(*parameters);
    }
    if (newRecipients && !newRecipients->empty()) {
        out["NewRecipients"] = RecipientList(*newRecipients);
    }
    if (savedRecipients) {
        out["SavedRecipients"] = RecipientList(*savedRecipients);
    }
    out["Recipients"] = RecipientList(recipients);
    if (recipientParams) {
        out["RecipientParams"] = ParmList(*recipientParams);
    }
    return out;
}

std::optional<JsonEmailMgt> JsonEmailMgt::fromJson(const Json &in, std::string &error)
{
    JsonEmailMgt m;
    // Both default to empty lists; resetting them lets a body without the key leave them absent
    // rather than empty.
    m.parameters.reset();
    m.newRecipients.reset();
    std::optional<std::vector<JsonEmailRecipient>> recipients;
    // NewRecipients and SavedRecipients drop repeated Ids; Recipients keeps every entry.
    if (!m.readAction(in, error) || !ReadParmList(in, "Parameters", m.parameters, error) ||
        !ReadRecipients(in, "NewRecipients", true, m.newRecipients, error) ||
        !ReadRecipients(in, "SavedRecipients", true, m.savedRecipients, error) ||
        !ReadRecipients(in, "Recipients", false, recipients, error) ||
        !ReadParmList(in, "RecipientParams", m.recipientParams, error)) {
        return std::nullopt;
    }
    if (!recipients) {
        error = "Recipients: missing";
        return std::nullopt;
    }
    m.recipients = std::move(*recipients);
    // A body without SavedRecipients still gets an empty list, so toJson writes it back.
    if (!m.savedRecipients) {
        m.savedRecipients = std::vector<JsonEmailRecipient>{};
    }
    return m;
}

std::vector<RecipientSlot> ParseRecipients(std::string_view reply)
{
    std::vector<RecipientSlot> slots;
    for (const auto &line : splitLines(reply)) {
        auto fields = SplitFields(line);
        if (fields.size() != 3) {
            continue; // headings (";Idx ...", ";----"), failure lines
        }
        auto index = intTryParseInt(fields[0]);
        std::string level = Lower(fields[2]);
        if (!index || *index < 1 || *index > 5 || !IsLevel(level)) {
            continue;
        }
        slots.push_back({static_cast<int>(*index), fields[1], level});
    }
    return slots;
}

std::string ParseDelayHours(std::string_view value)
{
    auto colon = value.find(':');
    // Example: "informative delay: 4 hours" gives " 4 hours" after the colon, "4 hours" trimmed,
    // "4" with the suffix cut. A value without a colon is taken whole.
    std::string text = Trim(colon == std::string_view::npos ? value : value.substr(colon + 1));
    if (text.ends_with(" hours")) {
        text.resize(text.size() - 6);
    }
    return Trim(text);
}

const std::vector<EmailGet> &EmailGetCommands()
{
    // Built once, on the first call. Rows without a get command are skipped, so the password is
    // never read; keyValue is false for the two delays.
    static const std::vector<EmailGet> commands = [] {
        std::vector<EmailGet> list;
        for (const auto &s : kSettings) {
            if (s.getCommand) {
                list.push_back({s.key, s.getCommand, !std::string_view(s.key).ends_with("delay")});
            }
        }
        return list;
    }();
    return commands;
}

JsonEmailMgt BuildEmailMgt(const std::string &url, const EmailFacts &facts)
{
    JsonEmailMgt m;
    m.url = url;
    m.commands = {JsonActionCmd::update};
    for (const auto &s : kSettings) {
        std::string value;
        // No break: when a key is reported twice, the last value wins.
        for (const auto &[key, v] : facts.values) {
            if (key == s.key) {
                value = v;
            }
        }
        std::string_view key = s.key;
        // Delays show hours only. A read text setting that came back empty shows "none"; these are
        // exactly the four settings for which CheckedSetting turns "none" into a delete. The
        // password, never read, stays empty.
        if (key.ends_with("delay")) {
            value = ParseDelayHours(value);
        } else if (s.valType == JsonParamValType::text && s.getCommand && value.empty()) {
            value = "none";
        }
        // parameters starts as an empty list through the member's initializer, so it can be
        // appended to.
        m.parameters->push_back(SettingParm(s, value));
    }
    m.recipientParams = RecipientParms("none", "all");
    for (const auto &slot : facts.recipients) {
        JsonEmailRecipient r;
        // A recipient's Id is its slot number, which CheckEmailChange parses back.
        r.id = std::to_string(slot.index);
        r.parameters = RecipientParms(slot.address, slot.level);
        m.recipients.push_back(std::move(r));
    }
    return m;
}

namespace {
// Gives the text for the set command, or nothing with error set. On/off settings take a boolean
// (true gives "enabled") or a string IsOnOff accepts; the others need a string their key's check
// accepts.
std::optional<std::string> CheckedSetting(const EmailSetting &s, const Json &value, std::string &error)
{
    auto bad = [&]() -> std::optional<std::string> {
        error = std::string("Invalid value for ") + s.key + ".";
        return std::nullopt;
    };
    if (s.valType == JsonParamValType::onOff) {
        if (value.is_boolean()) {
            return value.get<bool>() ? "enabled" : "disabled";
        }
        return value.is_string() && IsOnOff(value.get<std::string>()) ? std::optional(value.get<std::string>()) : bad();
    }
    if (!value.is_string()) {
        return bad();
    }
    std::string text = value.get<std::string>();
    std::string_view key = s.key;
    // "none" is how the device shows a setting without a value: sent back, it clears the setting.
    if (text == "none" && (key == "email-smtpserver" || key == "email-serverport" || key == "email-username" ||
                           key == "email-senderaddress")) {
        return "delete";
    }
    bool ok = false;
    if (key == "email-smtpserver") {
        ok = IsHostName(text);
    } else if (key == "email-serverport") {
        ok = IsPort(text);
    } else if (key == "email-username") {
        ok = kg::EmailUserNameValid(text);
    } else if (key == "email-password") {
        ok = IsSafeWord(text) && text.size() <= static_cast<std::size_t>(kMaxTextSize);
    } else if (key == "email-senderaddress") {
        ok = kg::EmailAddressValid(text);
    } else if (key.ends_with("delay")) {
        ok = std::any_of(DelayOptions().begin(), DelayOptions().end(), [&](const auto &o) { return o.second == text; });
    }
    return ok ? std::optional(text) : bad();
}
} // namespace

std::optional<EmailChange> CheckEmailChange(const JsonEmailMgt &body, std::string &error)
{
    EmailChange change;
    // A body without Parameters changes no setting.
    const auto &parameters = body.parameters.value_or(std::vector<JsonParm>{});
    // The browser sends each setting once: a body naming more than there are is no change of the settings.
    if (parameters.size() > std::size(kSettings)) {
        error = "Invalid Input Type";
        return std::nullopt;
    }
    std::vector<const EmailSetting *> set; // the setting of each command, in the commands' order
    for (const auto &p : parameters) {
        // Each key appears once in kSettings, so at most one row matches.
        const EmailSetting *setting = nullptr;
        for (const auto &s : kSettings) {
            if (p.key == s.key) {
                setting = &s;
            }
        }
        if (setting == nullptr) {
            error = "Invalid Command Option.";
            return std::nullopt;
        }
        auto requested = RequestedValue(p);
        // An absent value or an empty string leaves the password out. For other settings only an
        // absent value is skipped, so an empty string still goes to their check.
        bool emptyText = !requested || (requested->is_string() && requested->get<std::string>().empty());
        if (p.key == "email-password" && emptyText) {
            continue; // not given: the stored password stays
        }
        if (!requested) {
            continue;
        }
        auto value = CheckedSetting(*setting, *requested, error);
        if (!value) {
            return std::nullopt;
        }
        // Example: email-serverport with "25" gives {"Failed to set Server Port",
        // "set;emailserverport;25"}.
        std::pair<std::string, std::string> command{std::string("Failed to set ") + setting->label,
                                                    std::string("set;") + setting->storeKey + ";" + *value};
        // A setting named again is set once, to the value it would have ended with, where it was first set.
        auto same = std::find(set.begin(), set.end(), setting);
        // Example: notify, port, then notify again: the third replaces the command at index 0, so
        // two commands remain, notify then port.
        if (same != set.end()) {
            change.settings[static_cast<std::size_t>(same - set.begin())] = std::move(command);
        } else {
            set.push_back(setting);
            change.settings.push_back(std::move(command));
        }
    }
    // The wanted recipients: those the device knows as the browser sent them, then the new ones.
    auto take = [&](const std::vector<JsonEmailRecipient> &list) -> bool {
        for (const auto &r : list) {
            auto index = r.id ? intTryParseInt(*r.id) : std::nullopt;
            std::string address = r.address();
            std::string level = Lower(r.level());
            // Checked before the range test, so an index paired with "none" is never refused. Left
            // out of wanted, that slot is deleted by PlanEmailChange if the device holds an
            // address there.
            if (index && address == "none") {
                continue; // a slot the device shows empty stays empty
            }
            // An entry without an Id fails here because index is empty; its message then reads
            // "Invalid recipient ."
            if (!index || *index < 1 || *index > 5 || !kg::EmailAddressValid(address) ||
                !IsLevel(level)) {
                error = "Invalid recipient " + r.id.value_or("") + ".";
                return false;
            }
            std::erase_if(change.wanted, [&](const auto &w) { return w.index == *index; });
            change.wanted.push_back({static_cast<int>(*index), address, level});
        }
        return true;
    };
    if (!take(body.recipients) || !take(body.newRecipients.value_or(std::vector<JsonEmailRecipient>{}))) {
        return std::nullopt;
    }
    return change;
}

std::vector<std::pair<std::string, std::string>> PlanEmailChange(const EmailChange &change,
                                                                 const std::vector<RecipientSlot> &current)
{
    // Setting commands come first, in the order CheckEmailChange kept.
    std::vector<std::pair<std::string, std::string>> plan = change.settings;
    for (int slot = 1; slot <= 5; ++slot) {
        const auto &wanted = change.wanted;
        auto want = std::find_if(wanted.begin(), wanted.end(), [&](const auto &w) { return w.index == slot; });
        auto have = std::find_if(current.begin(), current.end(), [&](const auto &c) { return c.index == slot; });
        // A slot counts as held only with an address other than empty or "none".
        bool hasNow = have != current.end() && have->address != "none" && !have->address.empty();
        std::string label = "Failed to set index " + std::to_string(slot);
        if (want != wanted.end()) {
            // !hasNow is tested first, so *have is never read when have is at the end. A slot
            // equal in index, address and level produces no command.
            if (!hasNow || !(*have == *want)) {
                plan.emplace_back(label, "set;emailnotifyaddress;" + std::to_string(slot) + ";" + want->address + ";" + want->level);
            }
        } else if (hasNow) {
            plan.emplace_back(label, "set;emailnotifyaddress;" + std::to_string(slot) + ";delete");
        }
    }
    return plan;
}

std::optional<std::vector<std::pair<std::string, std::string>>> PlanEmailChange(
    const JsonEmailMgt &body, const std::vector<RecipientSlot> &current, std::string &error)
{
    // Nothing is planned unless the whole body passes, so one bad recipient also stops the setting
    // commands.
    auto change = CheckEmailChange(body, error);
    if (!change) {
        return std::nullopt;
    }
    return PlanEmailChange(*change, current);
}

} // namespace restgate
