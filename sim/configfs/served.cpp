#include "served.h"

#include <algorithm>

#include "checks.h"
#include "groups.h"

namespace kgsim::configfs {

const Account kNobody{"kgsim-nobody", "nobody-knows-this-secret"};

int TgtLun(int kernelLun) { return kernelLun + 1; }

namespace {

// A CHAP text that is set: the kernel shows one never written empty, and "NULL" written clears one.
bool Set(const std::string &text) { return !text.empty() && text != "NULL"; }

// Credentials tgt can hold; nullopt when not set, kNobody when set but not to tgt's liking.
std::optional<Account> Credentials(const Node &auth, const char *userAttr, const char *secretAttr) {
    const std::string user = auth.Attr(userAttr), secret = auth.Attr(secretAttr);
    if (!Set(user) || !Set(secret))
        return std::nullopt;
    if (user.find(',') != std::string::npos || secret.find(',') != std::string::npos)
        return kNobody;
    return Account{user, secret};
}

using LunView = std::map<int, ServedLun>;

ServedLun LunOf(const Tree &tree, const Node &device) {
    return {PathOf(device), device.Attr("udev_path"), device.Attr("control"), tree.ScsiDeviceGone(device)};
}

// The portal group's LUNs: what an initiator let in without an ACL reaches (the kernel maps them all to its
// dynamic entry).
LunView GroupLuns(const Tree &tree, const Node &tpg) {
    LunView view;
    for (const auto &[name, lun] : tpg.Child("lun")->children)
        if (const Node *device = ExportedDevice(*lun))
            view[std::stoi(name.substr(4))] = LunOf(tree, *device); // "lun_<n>", checked when it was made
    return view;
}

// What an ACL's initiator reaches: its mapped LUNs, each under its own number, whose mapping the kernel still holds
// and whose LUN exports a device (numbers tgt cannot take are left out).
LunView AclLuns(const Tree &tree, const Node &acl) {
    LunView view;
    for (const auto &[name, mapped] : acl.children) {
        if (mapped->group != GroupKind::MappedLun)
            continue;
        for (const auto &[linkName, link] : mapped->children) {
            if (link->kind != Kind::Link || link->mappingDropped)
                continue;
            const Node *device = ExportedDevice(*link->linkTarget);
            const auto number = KernelNumber(name.substr(4));
            if (device && number && *number < 65535)
                view[static_cast<int>(*number)] = LunOf(tree, *device);
        }
    }
    return view;
}

// tgt serves one list of LUNs per target: the LUNs that every initiator the target takes reaches alike, so that
// none reaches one that the kernel would not show it.
void AddLuns(const Tree &tree, const Node &tpg, ServedTarget &target) {
    std::vector<LunView> views;
    if (target.anyInitiator || std::any_of(tpg.dynamicAcls.begin(), tpg.dynamicAcls.end(),
                                           [&](const auto &kv) { return target.initiators.count(kv.first) > 0; }))
        views.push_back(GroupLuns(tree, tpg));
    for (const auto &[iqn, acl] : tpg.Child("acls")->children)
        if (acl->group == GroupKind::Acl && (target.anyInitiator || target.initiators.count(iqn)))
            views.push_back(AclLuns(tree, *acl));
    if (views.empty()) {
        target.luns = GroupLuns(tree, tpg); // nobody logs in: nobody reaches any
        return;
    }
    target.luns = views.front();
    for (const auto &view : views) {
        target.viewsDiffer = target.viewsDiffer || view != views.front();
        std::erase_if(target.luns, [&](const auto &kv) {
            const auto it = view.find(kv.first);
            return it == view.end() || !(it->second == kv.second);
        });
    }
}

// Who may log in to one enabled portal group, and with which credentials.
void AddAccess(const Node &tpg, ServedTarget &target) {
    const Node &attrib = *tpg.Child("attrib");
    const bool chap = attrib.Attr("authentication") == "1";
    if (attrib.Attr("generate_node_acls") == "1") {
        if (!chap) {
            target.anyInitiator = true;
            return;
        }
        // Any initiator, with the portal group's own credentials; none set: nobody.
        const Node &auth = *tpg.Child("auth");
        const auto in = Credentials(auth, "userid", "password");
        target.anyInitiator = true;
        target.incoming.insert(in.value_or(kNobody));
        if (auto out = Credentials(auth, "userid_mutual", "password_mutual"))
            target.outgoing = out;
        return;
    }
    for (const auto &[iqn, acl] : tpg.Child("acls")->children) {
        if (!chap) {
            target.initiators.insert(iqn);
            continue;
        }
        const Node &auth = *acl->Child("auth");
        const auto in = Credentials(auth, "userid", "password");
        if (!in || *in == kNobody)
            continue; // the kernel refuses an initiator without usable credentials
        target.initiators.insert(iqn);
        target.incoming.insert(*in);
        if (auto out = Credentials(auth, "userid_mutual", "password_mutual"); out && !target.outgoing)
            target.outgoing = out;
    }
    // Initiators the kernel keeps a dynamic access entry for (sessions.h); with CHAP they answer with the portal
    // group's own credentials.
    const auto demo = Credentials(*tpg.Child("auth"), "userid", "password");
    for (const auto &[iqn, loggedIn] : tpg.dynamicAcls) {
        if (chap && (!demo || *demo == kNobody))
            continue;
        target.initiators.insert(iqn);
        if (chap)
            target.incoming.insert(*demo);
    }
}

// User name -> secret of every account a state binds; the first secret given for a name wins.
std::map<std::string, std::string> Accounts(const Served &s) {
    std::map<std::string, std::string> out;
    const auto add = [&](const std::optional<Account> &a) {
        if (a)
            out.emplace(a->user, a->secret);
    };
    add(s.discoveryIn);
    add(s.discoveryOut);
    for (const auto &[name, t] : s.targets) {
        for (const auto &a : t.incoming)
            add(a);
        add(t.outgoing);
    }
    return out;
}

using Runs = std::vector<std::vector<std::string>>;

void Bind(Runs &runs, const char *op, int tid, const Account &a, bool outgoing) {
    std::vector<std::string> run = {"--op", op, "--mode", "account"};
    if (tid > 0)
        run.insert(run.end(), {"--tid", std::to_string(tid)});
    run.insert(run.end(), {"--user", a.user});
    if (outgoing)
        run.push_back("--outgoing");
    runs.push_back(std::move(run));
}

void BindInitiator(Runs &runs, const char *op, int tid, const std::string &iqn) {
    runs.push_back({"--op", op, "--mode", "target", "--tid", std::to_string(tid),
                    iqn.empty() ? "--initiator-address" : "--initiator-name", iqn.empty() ? "ALL" : iqn});
}

// The runs that take one existing target of tgt from have to want (have is a new, empty target for a new one).
// renewed: accounts deleted and made again, whose bindings went with them.
void PlanTarget(Runs &runs, int tid, const ServedTarget &have, const ServedTarget &want,
                const std::set<std::string> &renewed, const LunRuns &lunRuns) {
    for (const auto &[lun, spec] : have.luns) {
        const auto it = want.luns.find(lun);
        if (it == want.luns.end() || !(it->second == spec))
            runs.push_back({"--op", "delete", "--mode", "logicalunit", "--tid", std::to_string(tid), "--lun",
                            std::to_string(TgtLun(lun))});
    }
    for (const auto &[lun, spec] : want.luns) {
        const auto it = have.luns.find(lun);
        if (it != have.luns.end() && it->second == spec)
            continue;
        for (auto &run : lunRuns(tid, TgtLun(lun), spec))
            runs.push_back(std::move(run));
    }
    // Initiators: "" stands for any.
    std::set<std::string> had = have.initiators, wanted = want.initiators;
    if (have.anyInitiator)
        had.insert("");
    if (want.anyInitiator)
        wanted.insert("");
    for (const auto &iqn : had)
        if (!wanted.count(iqn))
            BindInitiator(runs, "unbind", tid, iqn);
    for (const auto &iqn : wanted)
        if (!had.count(iqn))
            BindInitiator(runs, "bind", tid, iqn);
    // Accounts: unbind what goes first, so that a target never takes both the old and the new credentials.
    const auto kept = [&](const Account &a) { return !renewed.count(a.user); };
    for (const auto &a : have.incoming)
        if (kept(a) && !want.incoming.count(a))
            Bind(runs, "unbind", tid, a, false);
    if (have.outgoing && kept(*have.outgoing) && have.outgoing != want.outgoing)
        Bind(runs, "unbind", tid, *have.outgoing, true);
    for (const auto &a : want.incoming)
        if (!have.incoming.count(a) || !kept(a))
            Bind(runs, "bind", tid, a, false);
    if (want.outgoing && (want.outgoing != have.outgoing || !kept(*want.outgoing)))
        Bind(runs, "bind", tid, *want.outgoing, true);
}

void PlanDiscovery(Runs &runs, const std::optional<Account> &have, const std::optional<Account> &want,
                   const std::set<std::string> &renewed, bool outgoing) {
    const bool haveKept = have && !renewed.count(have->user);
    if (haveKept && have != want)
        Bind(runs, "unbind", 0, *have, outgoing);
    if (want && (!haveKept || have != want))
        Bind(runs, "bind", 0, *want, outgoing);
}

} // namespace

Served ServedFrom(const Tree &tree) {
    Served out;
    const Node &iscsi = *tree.Root().Child("iscsi");
    for (const auto &[name, target] : iscsi.children) {
        if (target->group != GroupKind::Target)
            continue;
        for (const auto &[tpgName, tpg] : target->children) {
            if (tpg->group != GroupKind::Tpg)
                continue;
            for (const auto &[portal, np] : tpg->Child("np")->children)
                out.portals.insert(portal);
            if (tpg->Attr("enable") != "1")
                continue;
            ServedTarget &served = out.targets[name];
            AddAccess(*tpg, served);
            AddLuns(tree, *tpg, served);
        }
    }
    const Node &discovery = *iscsi.Child("discovery_auth");
    if (discovery.Attr("enforce_discovery_auth") == "1") {
        out.discoveryIn = Credentials(discovery, "userid", "password").value_or(kNobody);
        out.discoveryOut = Credentials(discovery, "userid_mutual", "password_mutual");
    }
    return out;
}

Runs Plan(const Served &have, const Served &want, std::map<std::string, int> &tids, const LunRuns &lunRuns) {
    Runs runs;
    const auto haveAccounts = Accounts(have), wantAccounts = Accounts(want);
    std::set<std::string> renewed; // deleted: gone, or given a new secret (tgt cannot change one)
    for (const auto &[user, secret] : haveAccounts) {
        const auto it = wantAccounts.find(user);
        if (it == wantAccounts.end() || it->second != secret)
            renewed.insert(user);
    }

    for (const auto &[name, target] : have.targets) {
        if (want.targets.count(name) || !tids.count(name))
            continue;
        runs.push_back({"--op", "delete", "--mode", "target", "--tid", std::to_string(tids[name]), "--force"});
        tids.erase(name);
    }
    for (const auto &user : renewed)
        runs.push_back({"--op", "delete", "--mode", "account", "--user", user});
    for (const auto &[user, secret] : wantAccounts)
        if (!haveAccounts.count(user) || renewed.count(user))
            runs.push_back({"--op", "new", "--mode", "account", "--user", user, "--password", secret});

    for (const auto &portal : have.portals)
        if (!want.portals.count(portal))
            runs.push_back({"--op", "delete", "--mode", "portal", "--param", "portal=" + portal});
    for (const auto &portal : want.portals)
        if (!have.portals.count(portal))
            runs.push_back({"--op", "new", "--mode", "portal", "--param", "portal=" + portal});

    static const ServedTarget kNone;
    for (const auto &[name, target] : want.targets) {
        const auto had = have.targets.find(name);
        const bool isNew = had == have.targets.end() || !tids.count(name);
        if (isNew) {
            int tid = 1;
            while (std::any_of(tids.begin(), tids.end(), [&](const auto &kv) { return kv.second == tid; }))
                ++tid;
            tids[name] = tid;
            runs.push_back({"--op", "new", "--mode", "target", "--tid", std::to_string(tid), "--targetname", name});
        }
        PlanTarget(runs, tids[name], isNew ? kNone : had->second, target, renewed, lunRuns);
    }
    PlanDiscovery(runs, have.discoveryIn, want.discoveryIn, renewed, false);
    PlanDiscovery(runs, have.discoveryOut, want.discoveryOut, renewed, true);
    return runs;
}

std::map<std::string, std::vector<std::string>> ParseNexuses(std::string_view text) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> *current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with("Target ")) { // "Target 1: iqn...."
            const auto colon = line.find(": ");
            current = colon == std::string_view::npos ? nullptr : &out[std::string(line.substr(colon + 2))];
            continue;
        }
        const auto start = line.find_first_not_of(' ');
        if (!current || start == std::string_view::npos)
            continue;
        line.remove_prefix(start);
        if (!line.starts_with("Initiator: "))
            continue;
        line.remove_prefix(11); // "<name> alias: <alias>"
        current->emplace_back(line.substr(0, line.find(' '))); // one line a session, as the kernel lists them
    }
    return out;
}

} // namespace kgsim::configfs
