#include "sessions.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "groups.h"

namespace kgsim::configfs {

namespace {

// The negotiated values dynamic_params reports, in its order; each starts from the portal group's param/.
constexpr const char *kParams[] = {
    "MaxConnections",    "InitialR2T",        "ImmediateData",   "MaxBurstLength",
    "FirstBurstLength",  "DefaultTime2Wait",  "DefaultTime2Retain", "MaxOutstandingR2T",
    "DataPDUInOrder",    "DataSequenceInOrder", "ErrorRecoveryLevel",
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Setting(const Login &login, std::string_view key) {
    const auto it = login.settings.find(key);
    return it == login.settings.end() ? std::string() : it->second;
}

// Whether a login presents the CHAP user name and secret set in an auth group.
bool Presents(const Node &auth, const Login &login) {
    const std::string user = auth.Attr("userid"), secret = auth.Attr("password");
    const auto set = [](const std::string &text) { return !text.empty() && text != "NULL"; }; // "NULL" clears one
    return set(user) && set(secret) && Setting(login, "user") == user &&
           Setting(login, "password") == secret;
}

// Whether the kernel lets a login in: through the initiator's ACL when it has one (whatever generate_node_acls
// says), else while any initiator may or through its dynamic entry; with CHAP, the ACL's credentials or, without
// an ACL, the portal group's own.
bool Admitted(const Node &tpg, const Login &login) {
    if (tpg.Attr("enable") != "1")
        return false;
    const Node *attrib = tpg.Child("attrib");
    const bool chap = attrib->Attr("authentication") == "1";
    if (const Node *acl = AclOf(tpg, login.initiator))
        return !chap || Presents(*acl->Child("auth"), login);
    const bool dynamic = attrib->Attr("generate_node_acls") == "1" || tpg.dynamicAcls.count(LowerCase(login.initiator));
    return dynamic && (!chap || Presents(*tpg.Child("auth"), login));
}

// The sessions of a portal group: the real ones, then the admitted described logins of its target, one per
// initiator, in the fixture's order.
std::vector<Login> Sessions(const Tree &tree, const Node &tpg) {
    std::vector<Login> out;
    if (tpg.Attr("enable") == "1")
        for (auto &initiator : tree.LiveSessions(tpg.parent->name))
            out.push_back({tpg.parent->name, std::move(initiator), {}});
    for (auto &login : ParseLogins(ReadFile(tree.LoginsFile()))) {
        if (login.target != tpg.parent->name || !Admitted(tpg, login))
            continue;
        if (std::none_of(out.begin(), out.end(),
                         [&](const Login &l) { return LowerCase(l.initiator) == LowerCase(login.initiator); }))
            out.push_back(std::move(login));
    }
    return out;
}

} // namespace

std::vector<Login> ParseLogins(std::string_view text) {
    std::vector<Login> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::vector<std::string_view> words;
        while (true) {
            const auto start = line.find_first_not_of(" \t\r");
            if (start == std::string_view::npos)
                break;
            line.remove_prefix(start);
            const auto stop = line.find_first_of(" \t\r");
            words.push_back(line.substr(0, stop));
            if (stop == std::string_view::npos)
                break;
            line.remove_prefix(stop);
        }
        if (words.size() < 2 || words[0].starts_with('#'))
            continue;
        Login login{std::string(words[0]), std::string(words[1]), {}};
        bool wellFormed = true;
        for (std::size_t i = 2; i < words.size(); ++i) {
            const auto eq = words[i].find('=');
            if (eq == std::string_view::npos || eq == 0) {
                wellFormed = false;
                break;
            }
            login.settings[std::string(words[i].substr(0, eq))] = std::string(words[i].substr(eq + 1));
        }
        if (wellFormed)
            out.push_back(std::move(login));
    }
    return out;
}

namespace {

// What the kernel keeps after the sessions it was shown: an entry (by the initiator's name in lower case) for each
// initiator logged in without an ACL of its own; an entry whose last session ended goes unless dynamic entries are
// cached.
void Note(const Node &tpg, const std::vector<Login> &sessions) {
    const bool cache = tpg.Child("attrib")->Attr("cache_dynamic_acls") == "1";
    auto &entries = tpg.dynamicAcls;
    for (auto it = entries.begin(); it != entries.end();) {
        const bool in = std::any_of(sessions.begin(), sessions.end(),
                                    [&](const Login &l) { return LowerCase(l.initiator) == it->first; });
        if (!in && it->second && !cache) {
            it = entries.erase(it);
            continue;
        }
        it->second = in;
        ++it;
    }
    for (const auto &login : sessions)
        if (!AclOf(tpg, login.initiator))
            entries[LowerCase(login.initiator)] = true;
}

std::vector<Login> NotedSessions(const Tree &tree, const Node &tpg) {
    auto sessions = Sessions(tree, tpg);
    Note(tpg, sessions);
    return sessions;
}

// The sessions the portal group's own files list: those of initiators without an ACL (their dynamic entries), under
// the entry's name, which is the initiator's in lower case.
std::vector<Login> DynamicSessions(const Tree &tree, const Node &tpg) {
    std::vector<Login> out;
    for (auto &login : NotedSessions(tree, tpg)) {
        if (AclOf(tpg, login.initiator))
            continue;
        login.initiator = LowerCase(login.initiator);
        out.push_back(std::move(login));
    }
    return out;
}

} // namespace

void NoteLogins(const Tree &tree, const Node &tpg) { NotedSessions(tree, tpg); }

std::string ShowSessions(const Tree &tree, const Node &attr) {
    std::string out;
    for (const auto &login : DynamicSessions(tree, *attr.parent))
        out += login.initiator + std::string("\n\0", 2); // each line with its string end, as the kernel shows it
    return out;
}

std::string ShowSessionParams(const Tree &tree, const Node &attr) {
    const Node &tpg = *attr.parent;
    const Node &param = *tpg.Child("param");
    std::string out;
    for (const auto &login : DynamicSessions(tree, tpg)) {
        out += login.initiator + "\n";
        for (const char *name : kParams) {
            const std::string given = Setting(login, name);
            const std::string kept = param.Attr(name);
            out.append(!given.empty() ? given : kept == "Yes" ? "1" : kept == "No" ? "0" : kept).push_back('\n');
        }
    }
    return out;
}

std::string ShowAclInfo(const Tree &tree, const Node &attr) {
    const Node &acl = *attr.parent;
    const Node &tpg = *acl.parent->parent;
    const Login *last = nullptr; // the kernel shows the initiator's latest session
    const auto sessions = NotedSessions(tree, tpg);
    int index = 0, number = 0;
    for (const auto &login : sessions) {
        ++index;
        if (AclOf(tpg, login.initiator) == &acl) {
            last = &login;
            number = index;
        }
    }
    if (!last)
        return "No active iSCSI Session for Initiator Endpoint: " + acl.name + "\n";
    const std::string address = Setting(*last, "address");
    const auto hex = [](unsigned value, const char *format) {
        char text[16];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    const std::string id = std::to_string(number);
    return "InitiatorName: " + last->initiator + "\nInitiatorAlias: \n" + "LIO Session ID: " + id +
           "   ISID: 0x80 00 00 00 00 " + hex(number & 0xff, "%02x") + "  TSIH: " + id + "  SessionType: Normal\n" +
           "Session State: TARG_SESS_STATE_LOGGED_IN\n"
           "---------------------[iSCSI Session Values]-----------------------\n"
           "  CmdSN/WR  :  CmdSN/WC  :  ExpCmdSN  :  MaxCmdSN  :     ITT    :     TTT\n" +
           hex(64, " 0x%08x") + hex(64, "   0x%08x") + hex(0, "   0x%08x") + hex(63, "   0x%08x") +
           hex(0, "   0x%08x") + hex(0, "   0x%08x") + "\n" +
           "----------------------[iSCSI Connections]-------------------------\n"
           "CID: 0  Connection State: TARG_CONN_STATE_LOGGED_IN\n"
           "   Address " + (address.empty() ? std::string("0.0.0.0") : address) + " TCP  StatSN: 0x00000000\n";
}

} // namespace kgsim::configfs
