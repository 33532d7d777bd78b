// The logins the hosts made, as the portal groups' dynamic_sessions and dynamic_params report them: the sessions
// of the iSCSI target that serves the tree (Tree::LiveSessions), then the logins a test describes.
//
// The fixture file (/run/sim/logins in the unit) holds one login per line:
//   <target name> <initiator name> [user=<CHAP user>] [password=<CHAP secret>] [<Parameter>=<number> ...]
// Blank lines and lines starting with '#' are skipped. A login shows only while the kernel would let it in:
// the portal group is enabled, and either any initiator may log in (attrib/generate_node_acls 1) or the
// initiator has an ACL, whose CHAP user name and secret it must present when attrib/authentication is 1.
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

// The show functions of a portal group's attributes (attr is the attribute, its parent the group).
// dynamic_sessions: one initiator name per line, each line followed by a NUL byte as the kernel shows it.
std::string ShowSessions(const Tree &tree, const Node &attr);
// dynamic_params: per session its initiator name, then the 11 negotiated values, one per line.
std::string ShowSessionParams(const Tree &tree, const Node &attr);

} // namespace kgsim::configfs

#endif
