// What the user-space iSCSI target (tgt) serves for the kernel target's tree, and the tgtadm runs that take tgt
// from what it serves now to that.
//
// The tree is the kernel target as the unit's programs set it up; tgt plays the kernel's iSCSI fabric towards
// initiators. How the two differ, and what is made of each difference:
// - LUN numbers: tgt keeps LUN 0 of every target for its own controller device. TgtLun is the one place that maps
//   the kernel's numbering onto tgt's.
// - Portals: the kernel binds each portal group's network portals; tgt has one list of portals for all targets, the
//   union of every portal group's.
// - A portal group that is not enabled takes no logins: its target does not exist in tgt.
// - LUNs per initiator: the kernel shows an initiator with an ACL only the LUNs mapped under it (acls/<iqn>/lun_<n>,
//   each linked to one of the portal group's LUNs, under its own number), and one let in without an ACL the portal
//   group's LUNs; tgt has one LUN list per target. It gets the LUNs that every initiator the target takes reaches
//   under the same number with the same device; where they differ (viewsDiffer) some initiator sees fewer than on
//   the kernel, never more.
// - A pass-through device holds the SCSI device it found when it was enabled; once that is removed (even if another
//   is added at its address at once) the kernel answers every command to the LUN with CHECK CONDITION, NOT READY,
//   LOGICAL UNIT COMMUNICATION FAILURE. tgt's nearest is a LUN taken offline: NOT READY, BECOMING READY (libiscsi's
//   tools fail their login on either).
// - CHAP: the kernel checks an initiator's credentials against its own ACL; tgt accepts any account bound to the
//   target. Accounts are tgt-wide by user name (the first secret given for a name is used), and tgt cannot take a
//   user name or secret holding ',' (it splits its parameters there): such an ACL lets nobody in.
#ifndef KGSIM_CONFIGFS_SERVED_H
#define KGSIM_CONFIGFS_SERVED_H

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tree.h"

namespace kgsim::configfs {

// The kernel target's LUN n is tgt's LUN n + 1.
int TgtLun(int kernelLun);

struct Account {
    std::string user, secret;
    auto operator<=>(const Account &) const = default;
};

// The account bound where the kernel would let nobody in (CHAP enforced and no credentials set): nobody is told
// its secret.
extern const Account kNobody;

struct ServedLun {
    std::string backstore; // the device's group in the tree, "/core/pscsi_0/st0"
    std::string udevPath;  // its udev_path
    std::string control;   // its control text
    bool deviceGone = false; // a pass-through device whose SCSI device was removed: answers NOT READY
    bool operator==(const ServedLun &) const = default;
};

struct ServedTarget {
    std::map<int, ServedLun> luns;    // by the LUN number the initiators see
    bool viewsDiffer = false;         // the initiators it takes would see different LUNs on the kernel
    bool anyInitiator = false;        // any initiator may log in (no ACLs needed)
    std::set<std::string> initiators; // else these
    std::set<Account> incoming;       // CHAP: the initiator credentials the target takes; none: no CHAP
    std::optional<Account> outgoing;  // mutual CHAP: the target's own credentials
    bool operator==(const ServedTarget &) const = default;
};

struct Served {
    std::set<std::string> portals; // "10.0.0.1:3260", "[fd00::2]:3260"
    std::map<std::string, ServedTarget> targets;
    std::optional<Account> discoveryIn; // while discovery CHAP is enforced
    std::optional<Account> discoveryOut;
    bool operator==(const Served &) const = default;
};

Served ServedFrom(const Tree &tree);

// The tgtadm runs that make one LUN (tgt's LUN number given), worked out by the caller, which makes its files.
using LunRuns = std::function<std::vector<std::vector<std::string>>(int tid, int tgtLun, const ServedLun &)>;

// The tgtadm argument vectors (after "tgtadm --lld iscsi") that take tgt from have to want, in order. tids holds
// the target ids in use by name: targets removed leave it, new ones get the lowest free id from 1 on.
std::vector<std::vector<std::string>> Plan(const Served &have, const Served &want, std::map<std::string, int> &tids,
                                           const LunRuns &lunRuns);

// Per target name, the initiator of each of its sessions, from the text of "tgtadm --lld iscsi --op show --mode target".
std::map<std::string, std::vector<std::string>> ParseNexuses(std::string_view showText);

} // namespace kgsim::configfs

#endif
