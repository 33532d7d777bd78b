// The user-space iSCSI target (Debian's tgt) that serves the kernel target's tree to initiators on the unit's
// network: started with the first target the programs make, kept in step with the tree after every change, and
// asked for the sessions that the portal groups' dynamic_sessions report.
//
// Each LUN's device is found through its backstore (udev_path, else the SCSI address in control) in the unit's
// sysfs; a tape drive becomes a virtual tape (an SSC image made with tgtimg), a changer a virtual changer, a disk a
// sparse file, each answering inquiry with the device's vendor, model, revision and serial number. A LUN whose
// pass-through device holds a SCSI device that was removed is taken offline: it answers NOT READY.
#ifndef KGSIM_CONFIGFS_TGTD_H
#define KGSIM_CONFIGFS_TGTD_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "served.h"
#include "tree.h"

namespace kgsim::configfs {

// What a LUN's device answers an inquiry with, from its sysfs folder.
struct DeviceIdentity {
    int type = -1; // SCSI peripheral device type
    std::string vendor, model, rev, serial;
};

struct TgtPaths {
    std::string tgtd = "/usr/sbin/tgtd";
    std::string tgtadm = "/usr/sbin/tgtadm";
    std::string tgtimg = "/usr/sbin/tgtimg";
    std::string images = "/run/kgsim-tgt"; // the virtual media
    std::string sys = "/sys";             // where the devices' sysfs folders are
};

class TgtDaemon {
public:
    explicit TgtDaemon(TgtPaths paths);
    ~TgtDaemon();
    TgtDaemon(const TgtDaemon &) = delete;
    TgtDaemon &operator=(const TgtDaemon &) = delete;

    // False when tgt is not installed: the tree is then served to nobody.
    bool Available() const;
    // Makes tgt serve what the tree holds now; starts tgtd when the tree first holds a target.
    void Sync(const Tree &tree);
    // The initiator of each of a target's sessions, in tgt's order.
    std::vector<std::string> Sessions(const std::string &target);

private:
    bool Running();
    bool Start();
    bool Adm(const std::vector<std::string> &args, std::string *out = nullptr);
    std::vector<std::vector<std::string>> LunRuns(int tid, int tgtLun, const ServedLun &lun);

    TgtPaths paths_;
    pid_t pid_ = -1;
    bool failed_ = false; // tgtd would not start: not tried again
    Served served_;
    std::map<std::string, int> tids_;
    std::map<std::string, DeviceIdentity> identities_; // by backstore: what its device was when last seen
};

} // namespace kgsim::configfs

#endif
