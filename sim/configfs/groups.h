// What each kind of group of the kernel target's configfs holds, what a mkdir in it may make, which links it
// takes, and how its attributes check what is written to them.
#ifndef KGSIM_CONFIGFS_GROUPS_H
#define KGSIM_CONFIGFS_GROUPS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree.h"

namespace kgsim::configfs {

// The top: core/, iscsi/ (with discovery_auth/) and the unit-wide attributes.
void PopulateRoot(Tree &tree, Node &root, const std::vector<std::pair<std::string, std::string>> &unitAttrs);

// mkdir of name in parent: makes the group with what the kernel puts in it, or answers -errno.
int MakeGroup(Tree &tree, Node &parent, std::string_view name);

// A symbolic link in folder to target: 0 when the kernel would take it, else -errno.
int CheckLink(Tree &tree, const Node &folder, const Node &target);
// The device a portal group's LUN exports (the group its link points to); nullptr when it has none.
const Node *ExportedDevice(const Node &lun);
// What follows when the link in folder to target goes (before it is taken out of the tree).
void Unlinked(Tree &tree, Node &folder, Node &target);
// What follows when a group goes (before it is taken out of the tree).
void Removing(Tree &tree, Node &group);

// The ACL of a portal group that takes an initiator's logins: the kernel looks ACLs up by the initiator name
// in lower case (iSCSI names compare without regard to case); nullptr when there is none.
const Node *AclOf(const Node &tpg, std::string_view initiator);
std::string LowerCase(std::string_view text);

// True when an iSCSI name is one the emulator takes for a target (the kernel takes any name; the unit makes only
// these).
bool ValidIscsiName(std::string_view name);

} // namespace kgsim::configfs

#endif
