// The REST JSON model: every class writes PascalCase keys in field order, base-class keys first; optional members
// are left out when null, required ones always written; empty containers are dropped before writing. Reading
// fails (nothing returned, the reason in `error`) on a missing required key, an unknown enumeration value or a
// value of the wrong JSON type; nothing here throws.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace restgate {

using Json = nlohmann::ordered_json;

// Nothing in place of an empty container (or of a collection without members); the container itself otherwise.
template <typename C>
std::optional<C> notEmptyOrNull(std::optional<C> c)
{
    bool bEmpty = true;
    if (c) {
        if constexpr (requires(const C &x) { x.isEmpty(); }) {
            bEmpty = c->isEmpty();
        } else {
            bEmpty = c->empty();
        }
    }
    if (bEmpty) {
        return std::nullopt;
    }
    return c;
}

// Writes `value` under `key` when it is set.
template <typename T>
void putIfSet(Json &out, const char *key, const std::optional<T> &value)
{
    if (value) {
        out[key] = *value;
    }
}

// An empty list in place of nothing.
template <typename T>
const std::vector<T> &listOrEmpty(const std::optional<std::vector<T>> &list)
{
    static const std::vector<T> kEmpty;
    return list ? *list : kEmpty;
}

enum class JsonStsId { apiNotFound, sysNotFound, pcieNotFound, mpdNotFound, devNotFound };
enum class JsonStsSev { info, warning, error, critical, alert };
enum class JsonActionCmd {
    reset, start, restart, stop, suspend, resume, download, upload, cancel, update, status, exec, save, del
};
enum class JsonOsType { windows, linux, macos };
enum class JsonStorageState { active, inactive, present, notPresent };

const char *ToWire(JsonStsId v);
const char *ToWire(JsonStsSev v);
const char *ToWire(JsonActionCmd v);
const char *ToWire(JsonOsType v);
const char *ToWire(JsonStorageState v);
std::optional<JsonActionCmd> ActionCmdFromWire(std::string_view text);
std::optional<JsonOsType> OsTypeFromString(std::string_view text);

struct JsonSts {
    std::string message;
    JsonStsSev severity = JsonStsSev::error;
    std::optional<JsonStsId> id;
    Json toJson() const;
};

// The reply envelope.
struct JsonData {
    std::vector<JsonSts> status;
    void addSts(std::string message, std::optional<JsonStsId> id = std::nullopt,
                JsonStsSev severity = JsonStsSev::error);
    void mergeStsList(const std::vector<JsonSts> &other) { status.insert(status.end(), other.begin(), other.end()); }
    bool hasAnySts() const { return !status.empty(); }
    Json toJson() const;
};

// An envelope with the one status entry `message`.
JsonData restStsCreate(std::string message, std::optional<JsonStsId> id = std::nullopt);

using QueryParams = std::map<std::string, std::vector<std::string>>;

// Base of every resource document.
struct JsonRsrc {
    std::optional<std::vector<JsonSts>> status;
    std::string url;
    std::optional<std::string> id;
    std::optional<QueryParams> queryParams;

    void minimize();
    void writeBase(Json &out) const; // minimize first
    bool readBase(const Json &in, std::string &error);

    // Resources are the same resource when their identifiers are equal. They order by identifier: as numbers when
    // both are integers, else as texts; negative, zero or positive as this one comes before, with or after `other`.
    bool operator==(const JsonRsrc &other) const { return id == other.id; }
    int compareTo(const JsonRsrc &other) const;
};

struct JsonVersion {
    long major = 0, minor = 0, patch = 0, bldType = 0;
    std::string changeset;
    std::string version = "0.0.0";
    Json toJson() const;
};

struct JsonAction : JsonRsrc {
    std::vector<JsonActionCmd> commands;
    std::optional<JsonActionCmd> command;

    void writeAction(Json &out) const;
    bool readAction(const Json &in, std::string &error);
    Json toJson() const;
    static std::optional<JsonAction> fromJson(const Json &in, std::string &error);
};

struct JsonCliCommand : JsonAction {
    std::optional<std::string> tool;
    std::optional<std::vector<std::string>> arguments;
    std::optional<long> exitCode;
    std::optional<std::string> stdoutText;
    std::optional<std::string> stderrText;

    Json toJson() const;
    static std::optional<JsonCliCommand> fromJson(const Json &in, std::string &error);
};

// The head of a collection: "Status", "Url", "Urls", each only when present and not empty.
void writeCollectionHead(Json &out, const std::optional<std::vector<JsonSts>> &status,
                         const std::optional<std::string> &url, const std::vector<std::string> &urls);

// A resource whose members are resources of class M: "Status", "Url", "Urls", "Members", each only when present
// and not empty. Members are written in the order they were added, each by its own class.
template <typename M>
struct JsonRsrcCollection {
    std::optional<std::vector<JsonSts>> status;
    std::optional<std::string> url;
    std::vector<std::string> urls;
    std::vector<M> members;

    bool isEmpty() const { return members.empty(); }
    Json toJson() const
    {
        Json out = Json::object();
        writeCollectionHead(out, status, url, urls);
        if (!members.empty()) {
            Json list = Json::array();
            for (const auto &m : members) {
                list.push_back(m.toJson());
            }
            out["Members"] = std::move(list);
        }
        return out;
    }
};

// Reading helpers shared by every class: each fails with a message naming the key.
namespace jsonread {
bool Object(const Json &in, std::string &error);
bool ReqString(const Json &in, const char *key, std::string &out, std::string &error);
bool OptString(const Json &in, const char *key, std::optional<std::string> &out, std::string &error);
bool OptBool(const Json &in, const char *key, bool &out, std::string &error);
bool ReqBool(const Json &in, const char *key, bool &out, std::string &error);
bool OptInt(const Json &in, const char *key, std::optional<long> &out, std::string &error);
} // namespace jsonread

} // namespace restgate
