// The logins the hosts made, as the portal groups' dynamic_sessions and dynamic_params report them: the sessions
// of the iSCSI target that serves the tree (Tree::LiveSessions), then the logins a test describes.
//
// The fixture file (/run/sim/logins in the unit) holds one login per line:
//   <target name> <initiator name> [user=<CHAP user>] [password=<CHAP secret>] [<Parameter>=<number> ...]
// Blank lines and lines starting with '#' are skipped. A login shows only while the kernel would let it in:
// the portal group is enabled, and either the initiator has an ACL (found by its name in lower case; it holds the
// session whatever generate_node_acls says), whose CHAP user name and secret it must present when
// attrib/authentication is 1, or any initiator may log in (attrib/generate_node_acls 1) or it has a dynamic access
// entry (below), with the portal group's own CHAP credentials when attrib/authentication is 1.
// A described login of an initiator that is logged in for real is not shown twice. Sessions of the real target
// report the portal group's param/ values as negotiated (tgt does not tell them).
#ifndef KGSIM_CONFIGFS_SESSIONS_H
#define KGSIM_CONFIGFS_SESSIONS_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tree.h"

namespace kgsim::configfs {

struct Login {
    std::string target;
    std::string initiator;
    std::map<std::string, std::string, std::less<>> settings; // user, password, parameter overrides
};

std::vector<Login> ParseLogins(std::string_view text);

// The show functions of a portal group's attributes (attr is the attribute, its parent the group). Both list only
// the sessions of initiators without an ACL (dynamic entries), under the initiator's name in lower case, as the
// kernel names the entry.
// dynamic_sessions: one initiator name per line, each line followed by a NUL byte as the kernel shows it.
std::string ShowSessions(const Tree &tree, const Node &attr);
// dynamic_params: per session its initiator name, then the 11 negotiated values, one per line.
std::string ShowSessionParams(const Tree &tree, const Node &attr);
// An ACL's info: the kernel's report of the initiator's latest session under that ACL (its name as the initiator
// sent it, then the session's state and values; a described login's "address=" names its connection's address),
// or "No active iSCSI Session for Initiator Endpoint: <name>" without one.
std::string ShowAclInfo(const Tree &tree, const Node &attr);

// The kernel's dynamic access entries (Node::dynamicAcls of the portal group). An initiator that logs in
// without an ACL of its own while any initiator may gets one. While attrib/cache_dynamic_acls is 1 (writing
// generate_node_acls 1 sets it, and it cannot be cleared while that is 1) the entry outlives its sessions, and
// a later login finds it by name before the kernel asks whether anyone may log in: the initiator gets in
// whatever generate_node_acls says now. Making acls/<name> turns the entry into that ACL; removing the portal
// group drops every entry; with cache_dynamic_acls 0 an entry goes when its last session ends, and one whose
// sessions ended earlier stays.
// The emulator sees a login when it looks at the sessions: on each read of dynamic_sessions or dynamic_params
// or an ACL's info and before each write of generate_node_acls, cache_dynamic_acls and enable. NoteLogins looks
// now.
void NoteLogins(const Tree &tree, const Node &tpg);

} // namespace kgsim::configfs

#endif
