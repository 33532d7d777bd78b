// What bindery's end-to-end cases share: each case starts the daemon with a notify socket the test plays, sends
// requests through the real bindlink channel and looks at configfs, the databases and the logs.
#pragma once

#include "bindery_harness.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace bindery_test {

inline constexpr const char *kIscsi = "/sys/kernel/config/target/iscsi";
inline constexpr const char *kMapDb = "/home/admin/apps/vexomap.sqlite";
inline constexpr const char *kLog = "/var/log/sysrec/bindery.log";
inline constexpr const char *kEvents = "/home/admin/apps/vexoevlogdb.sqlite";
inline constexpr const char *kNotify = "/var/spool/alertkit/notify.log";
// An initiator of the hosts' network.
inline const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";

using bindreq::Daemon;
using bindreq::WaitFor;

// The target name prefix the unit's identity gives.
std::string Prefix();
// The portal group folder of the target named prefix + part.
std::string TpgDir(const std::string &part);
// True when the kernel target's emulator serves configfs (attribute rules, ACL groups, sessions).
bool EmulatedConfigfs();
// The emulator's lines that tell of a SCSI host let go more often than it was taken (the kernel's "refcount_t:
// underflow"), as the backstores and HBAs made and removed so far took and let go of them; "" when none.
std::string HostReferenceFaults();
// The emulator's described logins become these initiators' to the target named prefix + part; then who its
// portal group reports as logged in, one a line: dynamic_sessions, then the access entries whose info reports a
// session.
std::string LoggedIn(const std::string &part, std::initializer_list<std::string> initiators);
// The first column of the first row of a query on the mapping database; -1 when there is none.
int DbCount(const std::string &sql);
// The first row of a query on the mapping database, its columns as text joined by '|' (NULL as empty); "" when
// there is none.
std::string DbRow(const std::string &sql);
// Writes the mapping mode a start will read, as an earlier run would have left it.
void SaveMode(const char *mode);
// Copies of the target report's entries (the reply they come from may be a temporary).
std::vector<MAPTGTS> Targets(const bindreq::Reply &r);
// Opcode 10: a manual target with this name suffix and port mask.
bindreq::Reply Create(Daemon &d, const std::string &name, int mask);
// The mapped LUNs of the access entry of iqn on the target named prefix + part, one a line, sorted:
// "lun_<n>/<link> -> <the group it links to, from the portal group>" ("lun_0/st1 -> lun/lun_0").
std::string Mapped(const std::string &part, const std::string &iqn);
// Starts the daemon (the mapping mode saved before) and makes the target "lib" unless it is restored (bCreate
// false); returns once "lib" accepts logins.
void StartWithLib(Daemon &d, bool bCreate);
// An access-list request (opcodes 17 to 21) for one target and initiator.
bindreq::Reply Acl(Daemon &d, DWORD op, int tgtid, const std::string &iqn, int ena = 0);
// Opcode 9: a target renamed to this name suffix ("" gives it its default name back).
bindreq::Reply Rename(Daemon &d, int iTgtId, const std::string &part);
// Opcode 12: a device assigned to a manual target at a LUN.
bindreq::Reply Assign(Daemon &d, int tgt, int dev, int lun);
// kgsim-plug plug or unplug of a world device; its exit status.
int Plug(const char *verb, const std::string &label);
// What a file holds past a point (the lines a log got since); "" when it holds no more.
std::string Since(const char *pcPath, size_t from);
// How many times what occurs in a text.
size_t Count(const std::string &text, const std::string &what);
// Changes the unit's world while it runs (the stand-ins read it on every call, the harness when it starts bindery):
// python statements on the world w, as in "w['devices']['tape0']['tool_seconds'] = 0.6".
void SetWorld(const std::string &pythonOnW);

} // namespace bindery_test
