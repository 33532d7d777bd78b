/*
 * Maps the model's enumerations to and from their wire names and writes and reads its structs as
 * ordered JSON. Each enumeration's wire name sits at the table index equal to its value: ToWire
 * indexes the table and FromTable searches it. Writers add keys one at a time, so a derived class
 * calls its base's writer first and the base's keys lead. Readers chain the jsonread helpers with
 * short-circuit `||`, so the first failure stops the read and leaves its reason in `error`.
 * JsonAction and JsonCliCommand readers run readBase and readAction before their own keys.
 */
#include "jsonmodel.h"

#include "textutil.h"

#include <array>

namespace restgate {

namespace {
// Each table lists names in its enumeration's declared order, e.g. "restart" at index 2 is
// JsonActionCmd::restart; "delete" at index 13 stands for JsonActionCmd::del.
constexpr std::array kStsIds{"apiNotFound", "sysNotFound", "pcieNotFound", "mpdNotFound", "devNotFound"};
constexpr std::array kStsSevs{"info", "warning", "error", "critical", "alert"};
constexpr std::array kActionCmds{"reset",  "start",  "restart", "stop",   "suspend", "resume", "download",
                                 "upload", "cancel", "update",  "status", "exec",    "save",   "delete"};
constexpr std::array kOsTypes{"windows", "linux", "macos"};
constexpr std::array kStorageStates{"active", "inactive", "present", "notPresent"};

// Linear scan with exact, case-sensitive comparison; the index of the first match is cast to E,
// and a text matching no name gives nothing.
template <typename E, std::size_t N>
std::optional<E> FromTable(const std::array<const char *, N> &table, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == table[i]) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}
} // namespace

// The enumerator's value is used directly as the table index; at() checks it against the table's
// size.
const char *ToWire(JsonStsId v) { return kStsIds.at(static_cast<std::size_t>(v)); }
const char *ToWire(JsonStsSev v) { return kStsSevs.at(static_cast<std::size_t>(v)); }
const char *ToWire(JsonActionCmd v) { return kActionCmds.at(static_cast<std::size_t>(v)); }
const char *ToWire(JsonOsType v) { return kOsTypes.at(static_cast<std::size_t>(v)); }
const char *ToWire(JsonStorageState v) { return kStorageStates.at(static_cast<std::size_t>(v)); }

std::optional<JsonActionCmd> ActionCmdFromWire(std::string_view text)
{
    return FromTable<JsonActionCmd>(kActionCmds, text);
}

std::optional<JsonOsType> OsTypeFromString(std::string_view text) { return FromTable<JsonOsType>(kOsTypes, text); }

// Json is ordered_json, so keys come out in insertion order: Message, Severity, then Id only when
// set.
Json JsonSts::toJson() const
{
    Json out = Json::object();
    out["Message"] = message;
    out["Severity"] = ToWire(severity);
    if (id) {
        out["Id"] = ToWire(*id);
    }
    return out;
}

void JsonData::addSts(std::string message, std::optional<JsonStsId> id, JsonStsSev severity)
{
    // The braces follow JsonSts's field order (message, severity, id), not the order of this
    // method's parameters.
    status.push_back({std::move(message), severity, id});
}

JsonData restStsCreate(std::string message, std::optional<JsonStsId> id)
{
    JsonData data;
    data.addSts(std::move(message), id);
    return data;
}

namespace {
Json StsList(const std::vector<JsonSts> &list)
{
    Json out = Json::array();
    for (const auto &sts : list) {
        out.push_back(sts.toJson());
    }
    return out;
}
} // namespace

Json JsonData::toJson() const
{
    // An envelope without status entries is written as an empty object.
    Json out = Json::object();
    if (!status.empty()) {
        out["Status"] = StsList(status);
    }
    return out;
}

void JsonRsrc::minimize()
{
    // A status list or query map that is present but empty becomes nothing, so later writes omit
    // its key.
    status = notEmptyOrNull(std::move(status));
    if (queryParams && queryParams->empty()) {
        queryParams.reset();
    }
}

// Keys in the order Status, Url, Id, QueryParams. Url is always written, even as an empty text;
// query keys follow std::map's sorted order, each holding its list of values.
void JsonRsrc::writeBase(Json &out) const
{
    if (status && !status->empty()) {
        out["Status"] = StsList(*status);
    }
    out["Url"] = url;
    if (id) {
        out["Id"] = *id;
    }
    if (queryParams && !queryParams->empty()) {
        Json q = Json::object();
        for (const auto &[key, values] : *queryParams) {
            q[key] = values;
        }
        out["QueryParams"] = std::move(q);
    }
}

namespace jsonread {

bool Object(const Json &in, std::string &error)
{
    if (!in.is_object()) {
        error = "not an object";
        return false;
    }
    return true;
}

namespace {
bool Fail(std::string &error, const char *key, const char *what)
{
    error = std::string(key) + ": " + what;
    return false;
}
} // namespace

// Unlike the Opt readers, a null value here counts as "not a text", not as absent.
bool ReqString(const Json &in, const char *key, std::string &out, std::string &error)
{
    auto it = in.find(key);
    if (it == in.end()) {
        return Fail(error, key, "missing");
    }
    if (!it->is_string()) {
        return Fail(error, key, "not a text");
    }
    out = it->get<std::string>();
    return true;
}

// An absent or null key leaves `out` as it was and succeeds.
bool OptString(const Json &in, const char *key, std::optional<std::string> &out, std::string &error)
{
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return Fail(error, key, "not a text");
    }
    out = it->get<std::string>();
    return true;
}

bool OptBool(const Json &in, const char *key, bool &out, std::string &error)
{
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
        return true;
    }
    if (!it->is_boolean()) {
        return Fail(error, key, "not a boolean");
    }
    out = it->get<bool>();
    return true;
}

// Absence is checked first so that it reports "missing"; a key that is present but null then
// passes through OptBool and leaves `out` unchanged.
bool ReqBool(const Json &in, const char *key, bool &out, std::string &error)
{
    if (!in.contains(key)) {
        return Fail(error, key, "missing");
    }
    return OptBool(in, key, out, error);
}

// Only JSON integers pass (signed or unsigned); a number written as 3.0 is a float and fails.
bool OptInt(const Json &in, const char *key, std::optional<long> &out, std::string &error)
{
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
        return true;
    }
    if (!it->is_number_integer()) {
        return Fail(error, key, "not an integer");
    }
    out = it->get<long>();
    return true;
}

} // namespace jsonread

// Fields read before a failure stay assigned (e.g. url when Status is bad). Status and QueryParams
// are stored only after every entry has passed, so a failure leaves them as they were.
bool JsonRsrc::readBase(const Json &in, std::string &error)
{
    using namespace jsonread;
    if (!Object(in, error) || !ReqString(in, "Url", url, error) || !OptString(in, "Id", id, error)) {
        return false;
    }
    if (auto it = in.find("Status"); it != in.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = "Status: not a list";
            return false;
        }
        std::vector<JsonSts> list;
        for (const auto &entry : *it) {
            JsonSts sts;
            if (!Object(entry, error) || !ReqString(entry, "Message", sts.message, error)) {
                return false;
            }
            // A missing Severity keeps JsonSts's default, error. A present null is not a string,
            // so it fails, unlike a null Id, which is skipped.
            if (auto sev = entry.find("Severity"); sev != entry.end()) {
                auto v = sev->is_string() ? FromTable<JsonStsSev>(kStsSevs, sev->get<std::string>()) : std::nullopt;
                if (!v) {
                    error = "Severity: unknown";
                    return false;
                }
                sts.severity = *v;
            }
            if (auto sid = entry.find("Id"); sid != entry.end() && !sid->is_null()) {
                auto v = sid->is_string() ? FromTable<JsonStsId>(kStsIds, sid->get<std::string>()) : std::nullopt;
                if (!v) {
                    error = "Id: unknown";
                    return false;
                }
                sts.id = v;
            }
            list.push_back(std::move(sts));
        }
        status = std::move(list);
    }
    if (auto it = in.find("QueryParams"); it != in.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "QueryParams: not an object";
            return false;
        }
        QueryParams q;
        for (const auto &[key, values] : it->items()) {
            if (!values.is_array()) {
                error = "QueryParams: not a list";
                return false;
            }
            // A key with an empty list adds no map entry, since q[key] is created only on the
            // first push_back; {"a":[]} yields an empty map, which minimize() then drops.
            for (const auto &v : values) {
                if (!v.is_string()) {
                    error = "QueryParams: not a text";
                    return false;
                }
                q[key].push_back(v.get<std::string>());
            }
        }
        queryParams = std::move(q);
    }
    return true;
}

// A missing id compares as the empty text. Ids "9" and "10" both parse as integers, so 9 < 10
// gives -1, where a text comparison would give 1. The result is clamped to -1, 0 or 1.
int JsonRsrc::compareTo(const JsonRsrc &other) const
{
    const std::string &a = id.value_or("");
    const std::string &b = other.id.value_or("");
    auto na = intTryParseInt(a);
    auto nb = intTryParseInt(b);
    if (na && nb) {
        return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Json JsonVersion::toJson() const
{
    // All six keys are always written, in this fixed order.
    return Json{{"Major", major},         {"Minor", minor},         {"Patch", patch},
                {"BldType", bldType},     {"Changeset", changeset}, {"Version", version}};
}

// Commands is always written, as an empty list when there are none; Command only when set.
void JsonAction::writeAction(Json &out) const
{
    writeBase(out);
    Json cmds = Json::array();
    for (auto c : commands) {
        cmds.push_back(ToWire(c));
    }
    out["Commands"] = std::move(cmds);
    if (command) {
        out["Command"] = ToWire(*command);
    }
}

// Commands is required and must be a list whose entries are all known names. They are appended to
// `commands`, so reading into an object that already holds commands adds to them; fromJson starts
// from a fresh object.
bool JsonAction::readAction(const Json &in, std::string &error)
{
    if (!readBase(in, error)) {
        return false;
    }
    auto it = in.find("Commands");
    if (it == in.end() || !it->is_array()) {
        error = "Commands: missing or not a list";
        return false;
    }
    for (const auto &c : *it) {
        auto v = c.is_string() ? ActionCmdFromWire(c.get<std::string>()) : std::nullopt;
        if (!v) {
            error = "Commands: unknown command";
            return false;
        }
        commands.push_back(*v);
    }
    if (auto cmd = in.find("Command"); cmd != in.end() && !cmd->is_null()) {
        auto v = cmd->is_string() ? ActionCmdFromWire(cmd->get<std::string>()) : std::nullopt;
        if (!v) {
            error = "Command: unknown command";
            return false;
        }
        command = v;
    }
    return true;
}

Json JsonAction::toJson() const
{
    Json out = Json::object();
    writeAction(out);
    return out;
}

std::optional<JsonAction> JsonAction::fromJson(const Json &in, std::string &error)
{
    // On failure nothing is returned, and the partly filled object is discarded.
    JsonAction a;
    if (!a.readAction(in, error)) {
        return std::nullopt;
    }
    return a;
}

// The CLI keys follow every action key, each written only when set.
Json JsonCliCommand::toJson() const
{
    Json out = Json::object();
    writeAction(out);
    if (tool) {
        out["Tool"] = *tool;
    }
    if (arguments) {
        out["Arguments"] = *arguments;
    }
    if (exitCode) {
        out["ExitCode"] = *exitCode;
    }
    if (stdoutText) {
        out["Stdout"] = *stdoutText;
    }
    if (stderrText) {
        out["Stderr"] = *stderrText;
    }
    return out;
}

std::optional<JsonCliCommand> JsonCliCommand::fromJson(const Json &in, std::string &error)
{
    using namespace jsonread;
    JsonCliCommand c;
    // Checked in this order: action keys, Tool, ExitCode, Stdout, Stderr, then Arguments below;
    // the first failure stops the read.
    if (!c.readAction(in, error) || !OptString(in, "Tool", c.tool, error) || !OptInt(in, "ExitCode", c.exitCode, error) ||
        !OptString(in, "Stdout", c.stdoutText, error) || !OptString(in, "Stderr", c.stderrText, error)) {
        return std::nullopt;
    }
    if (auto it = in.find("Arguments"); it != in.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = "Arguments: not a list";
            return std::nullopt;
        }
        std::vector<std::string> args;
        for (const auto &a : *it) {
            if (!a.is_string()) {
                error = "Arguments: not a text";
                return std::nullopt;
            }
            args.push_back(a.get<std::string>());
        }
        c.arguments = std::move(args);
    }
    return c;
}

// Url is written whenever it is set, even as an empty text; Status and Urls only when not empty.
void writeCollectionHead(Json &out, const std::optional<std::vector<JsonSts>> &status,
                         const std::optional<std::string> &url, const std::vector<std::string> &urls)
{
    if (status && !status->empty()) {
        out["Status"] = StsList(*status);
    }
    if (url) {
        out["Url"] = *url;
    }
    if (!urls.empty()) {
        out["Urls"] = urls;
    }
}

} // namespace restgate
