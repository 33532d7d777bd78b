// The in-memory tree behind the simulated unit's /sys/kernel/config/target: groups (directories), attributes
// (files whose writes are checked and kept) and LUN links (symbolic links to backstores).
//
// Every operation takes a path relative to the mount point ("/iscsi/<iqn>/tpgt_1/enable") and answers 0 or a
// negative errno, as the kernel's configfs answers the same call. What each kind of group holds and accepts is
// in groups.cpp; this file is the generic part.
#ifndef KGSIM_CONFIGFS_TREE_H
#define KGSIM_CONFIGFS_TREE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kgsim::configfs {

enum class Kind { Group, Attr, Link };

// The kinds of group whose mkdir, rmdir and links follow their own rules. Plain groups are the ones the kernel
// makes by itself (attrib/, param/, auth/, ...): nothing can be made or removed in them.
enum class GroupKind {
    Plain, Root, Core, Hba, Device, Fabric, Target, Tpg, NpList, Np, AclList, Acl, LunList, Lun, MappedLun,
};

class Tree;
struct Node;

// The SCSI device a pass-through backstore took when it was enabled: the kernel holds that device until the
// backstore goes, also once the device was removed (every command to it then fails); a device added later at the
// same address is not the backstore's.
struct ScsiBinding {
    std::uint64_t host = 0, channel = 0, target = 0, lun = 0;
    std::uint64_t device = 0; // ScsiLookup's id
};

// Checks a written value (its line end already dropped) and may rewrite it; 0 keeps it, -errno refuses it.
using StoreFn = std::function<int(Tree &, Node &, std::string &)>;
// Produces what a read shows (line end included) for attributes whose text is worked out on each read.
using ShowFn = std::function<std::string(const Tree &, const Node &)>;

struct Node {
    std::string name;
    Kind kind = Kind::Group;
    GroupKind group = GroupKind::Plain;
    bool userMade = false;  // made by mkdir or symlink, not by the kernel
    Node *parent = nullptr;
    std::uint64_t ino = 0;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;

    // Attributes: the kept value (without line end), whether it can be written, its check and its show.
    std::string value;
    bool writable = false;
    bool verbatim = false; // shows the text last written as it was given, line end and all
    StoreFn store;
    ShowFn show;

    // Links: the group linked to. Groups: how many links point here.
    Node *linkTarget = nullptr;
    int linkedBy = 0;
    // Links of an ACL's mapped LUN: the kernel dropped the mapping when the portal group's LUN lost its device, and
    // does not make it again when the LUN gets one back; only a new link maps it.
    bool mappingDropped = false;

    // Enabled pass-through devices: the SCSI device they hold.
    std::optional<ScsiBinding> scsiBinding;

    // Portal groups: the kernel's dynamic access entries by initiator name (sessions.h), each with whether that
    // initiator was logged in when last looked at. Kept by what reads find out as well as by writes.
    mutable std::map<std::string, bool, std::less<>> dynamicAcls;

    Node *Child(std::string_view childName) const;
    std::string Attr(std::string_view attrName) const; // a child attribute's kept value, "" when none
};

// Tells whether an address can be bound on this machine (a network portal needs one): 0 or -errno.
using AddressCheck = std::function<int(const std::string &address, bool ipv6)>;
// The initiator of each session of a target (by name) with the iSCSI target that serves the tree.
using LiveSessionsFn = std::function<std::vector<std::string>(const std::string &target)>;
// The machine's SCSI layer, as a pass-through backstore looks it up: whether a host of that number is there, and
// which device it has at channel:target:lun: an id that no later device at that address shares (a device removed
// and added again is another one), 0 when there is none.
struct ScsiLookup {
    std::function<bool(std::uint64_t host)> host;
    std::function<std::uint64_t(std::uint64_t host, std::uint64_t channel, std::uint64_t target, std::uint64_t lun)>
        device;
};

class Tree {
public:
    // mountPoint: where the tree is seen, to resolve absolute link targets; unitAttrs: the unit-wide
    // attributes (speedwrite, readahead, eomde, latency_sample_time, latency) and their first values.
    Tree(std::string mountPoint, const std::vector<std::pair<std::string, std::string>> &unitAttrs,
         std::string loginsFile, AddressCheck addressCheck);

    Node *Find(std::string_view path) const;
    int MkDir(std::string_view path);
    int RmDir(std::string_view path);
    int Write(std::string_view path, std::string_view text);
    int Read(std::string_view path, std::string &out) const;
    int Symlink(std::string_view target, std::string_view path);
    int Unlink(std::string_view path);
    int ReadLink(std::string_view path, std::string &out) const;
    // Error for opening an attribute: -EACCES when it is read-only and asked for writing.
    int Open(std::string_view path, bool forWriting) const;

    const Node &Root() const { return *root_; }
    const std::string &LoginsFile() const { return loginsFile_; }
    const AddressCheck &CheckAddress() const { return addressCheck_; }
    void SetLiveSessions(LiveSessionsFn fn) { liveSessions_ = std::move(fn); }
    std::vector<std::string> LiveSessions(const std::string &target) const {
        return liveSessions_ ? liveSessions_(target) : std::vector<std::string>();
    }
    // The references pass-through backstores and HBAs took on each SCSI host less those they let go, as the kernel
    // counts them (0 when none); one let go that was not taken is the kernel's "refcount_t: underflow", which goes
    // to standard error (the unit's configfs.log).
    void HostReference(std::uint64_t host, int delta);
    long HostReferences(std::uint64_t host) const;
    // Without a lookup every host and device is there.
    void SetScsi(ScsiLookup lookup) { scsi_ = std::move(lookup); }
    bool HasScsiHost(std::uint64_t host) const { return !scsi_.host || scsi_.host(host); }
    // The id of the device at an address (0: none); without a lookup every address holds device 1, for ever.
    std::uint64_t ScsiDevice(std::uint64_t host, std::uint64_t channel, std::uint64_t target, std::uint64_t lun) const {
        return scsi_.device ? scsi_.device(host, channel, target, lun) : 1;
    }
    // Whether an enabled pass-through device holds a SCSI device that is gone: removed, whether or not another was
    // added at its address since. Such a device answers every command with NOT READY (LOGICAL UNIT
    // COMMUNICATION FAILURE), as the kernel's does.
    bool ScsiDeviceGone(const Node &device) const;

    // Building blocks for the group rules.
    Node &AddGroup(Node &parent, std::string_view name, GroupKind kind, bool userMade = false);
    Node &AddAttr(Node &parent, std::string_view name, std::string value, StoreFn store = {});
    Node &AddShown(Node &parent, std::string_view name, ShowFn show);

private:
    Node *Resolve(const Node &from, std::string_view target) const;
    std::unique_ptr<Node> NewNode(std::string_view name, Kind kind);

    std::string mountPoint_;
    std::string loginsFile_;
    AddressCheck addressCheck_;
    LiveSessionsFn liveSessions_;
    ScsiLookup scsi_;
    std::map<std::uint64_t, long> hostReferences_;
    std::uint64_t nextIno_ = 1;
    std::unique_ptr<Node> root_;
};

// The path of a node from the root, "" for the root itself, "/core/pscsi_0/st0" for others.
std::string PathOf(const Node &node);

} // namespace kgsim::configfs

#endif
