/*
 * Runs tgtd as a child process and drives it through tgtadm so that it serves what the configfs
 * tree holds. Sync works out the wanted Served state from the tree and starts tgtd the first time
 * there is something to serve. It hands Plan the old state, the new one and LunRuns, runs every
 * tgtadm command Plan returns, and then keeps the new state as served_. LunRuns finds each LUN's
 * device in sysfs and keeps its identity by backstore. It makes the LUN's virtual medium under
 * paths_.images. Sessions asks the running tgtd for a target's sessions. failed_ stops any further
 * start once a start has failed.
 */
#include "tgtd.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "checks.h"
#include "progutil.h"

namespace kgsim::configfs {

namespace {

// tgtd listens on all addresses unless given a portal; this one goes again once it serves.
constexpr const char *kStartPortal = "127.0.0.1:3260";
// Storage slots given to each virtual changer; their element addresses start at 1000.
constexpr int kChangerSlots = 8;
// 64 << 20 = 67108864 bytes, the size a new disk image is truncated to; a file sized this way
// stays sparse.
constexpr off_t kDiskBytes = 64 << 20;

// A file that cannot be opened reads as "", which callers take as a missing value.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops trailing whitespace, including the line end of sysfs files, but only leading spaces and
// tabs: "  ABC   \n" becomes "ABC".
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const auto start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// A text tgtadm can take inside its parameter list: no ',' or '=', at most max characters.
std::string ParamText(std::string text, std::size_t max) {
    // Separators and unprintable characters become '_' before the cut, so "A,B=C" with max 4 gives
    // "A_B_".
    std::replace_if(
        text.begin(), text.end(),
        [](char c) { return c == ',' || c == '=' || !std::isprint(static_cast<unsigned char>(c)); }, '_');
    return text.substr(0, max);
}

// A name made only of letters and digits (a device node's), so that it can become part of a path.
bool PlainName(const std::string &name) {
    // Refuses "", names over 32 characters, and anything with '/' or '.', such as "../x".
    return !name.empty() && name.size() <= 32 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); });
}

// The image file's name for a backstore: its path in the tree with every other character than letters, digits,
// '.', '-' made '_'.
std::string ImageName(const std::string &backstore) {
    // substr(1) drops the path's leading '/': "/core/pscsi_0/st0" becomes "core_pscsi_0_st0". The
    // same backstore therefore always maps to the same image.
    std::string out;
    for (const char c : backstore.substr(1))
        out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_');
    return out;
}

// The sysfs folder of a LUN's device: by its node (udev_path), else by the SCSI address its control names.
std::string DeviceFolder(const std::string &sys, const ServedLun &lun) {
    // The node name picks the class: "/dev/nst0" gives <sys>/class/scsi_tape/nst0/device,
    // "/dev/sg2" gives scsi_generic, and anything else gives block.
    if (lun.udevPath.starts_with("/dev/")) {
        const std::string name = lun.udevPath.substr(5);
        if (PlainName(name)) {
            if (name.starts_with("st") || name.starts_with("nst"))
                return sys + "/class/scsi_tape/" + name + "/device";
            if (name.starts_with("sg"))
                return sys + "/class/scsi_generic/" + name + "/device";
            return sys + "/class/block/" + name + "/device";
        }
    }
    // "/core/pscsi_<n>/<dev>" with "[scsi_host_id=..,]scsi_channel_id=..,scsi_target_id=..,scsi_lun_id=..": the host
    // the control names, else the HBA's number
    const auto hba = lun.backstore.find("_");
    const auto slash = lun.backstore.rfind('/');
    if (hba == std::string::npos || slash == std::string::npos || slash < hba)
        return {};
    auto host = Decimal(lun.backstore.substr(hba + 1, slash - hba - 1));
    bool wellFormed = false;
    std::map<std::string_view, std::uint64_t> ids;
    // Only values that Decimal reads as a number are kept, so a key given a non-number counts as
    // absent.
    for (const auto &[key, value] : KeyValues(lun.control, wellFormed))
        if (const auto n = Decimal(value))
            ids[key] = *n;
    // A named scsi_host_id wins over the HBA's number.
    if (ids.count("scsi_host_id"))
        host = ids["scsi_host_id"];
    if (!host || !ids.count("scsi_channel_id") || !ids.count("scsi_target_id") || !ids.count("scsi_lun_id"))
        return {};
    // Host 0, channel 0, target 1, lun 0 gives <sys>/bus/scsi/devices/0:0:1:0.
    return sys + "/bus/scsi/devices/" + std::to_string(*host) + ":" + std::to_string(ids["scsi_channel_id"]) + ":" +
           std::to_string(ids["scsi_target_id"]) + ":" + std::to_string(ids["scsi_lun_id"]);
}

std::optional<DeviceIdentity> ReadIdentity(const std::string &folder) {
    if (folder.empty())
        return std::nullopt;
    DeviceIdentity id;
    const std::string type = Trimmed(ReadFile(folder + "/type"));
    const auto n = Decimal(type);
    // An unreadable or non-numeric type file means no device. This is how a removed device shows
    // here.
    if (!n)
        return std::nullopt;
    id.type = static_cast<int>(*n);
    id.vendor = Trimmed(ReadFile(folder + "/vendor"));
    id.model = Trimmed(ReadFile(folder + "/model"));
    id.rev = Trimmed(ReadFile(folder + "/rev"));
    const std::string page = ReadFile(folder + "/vpd_pg80"); // 4-byte header, then the serial number
    // Byte 3 gives the serial's length, taken from byte 4 on; substr clamps the length to what the
    // page holds.
    if (page.size() > 4)
        id.serial = Trimmed(page.substr(4, static_cast<unsigned char>(page[3])));
    return id;
}

} // namespace

TgtDaemon::TgtDaemon(TgtPaths paths) : paths_(std::move(paths)) {}

// Terminates tgtd and reaps it, so that no child outlives the daemon object.
TgtDaemon::~TgtDaemon() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool TgtDaemon::Available() const { return access(paths_.tgtd.c_str(), X_OK) == 0; }

// Reaps an exited tgtd without blocking and sets pid_ to -1, so the next Sync with something to
// serve starts it again.
bool TgtDaemon::Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        std::fprintf(stderr, "tgt: tgtd ended\n");
        pid_ = -1;
    }
    return pid_ > 0;
}

// With out given, the output is captured into it and nothing is logged. Without it, the command,
// and the status on failure, go to standard error.
bool TgtDaemon::Adm(const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> argv = {paths_.tgtadm, "--lld", "iscsi"};
    argv.insert(argv.end(), args.begin(), args.end());
    const kg::ProgResult r = kg::ProgRun(argv, {}, out != nullptr);
    if (out)
        *out = r.out;
    else {
        std::string line = "tgt:";
        for (const auto &a : args)
            line += " " + a;
        if (!r.Ok())
            line += " (failed, status " + std::to_string(r.iStatus) + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return r.Ok();
}

bool TgtDaemon::Start() {
    // The result is ignored; an existing folder is fine.
    mkdir(paths_.images.c_str(), 0700);
    pid_ = kg::ProgStart({paths_.tgtd, "-f", "--iscsi", std::string("portal=") + kStartPortal}, false);
    if (pid_ < 0) {
        std::fprintf(stderr, "tgt: tgtd could not be started\n");
        failed_ = true;
        return false;
    }
    std::string ignored;
    // Polls up to 300 times at 10 ms, about 3 s, until tgtadm gets an answer. It stops early if
    // tgtd has exited.
    for (int i = 0; i < 300; ++i) {
        if (!Running())
            break;
        if (Adm({"--op", "show", "--mode", "sys"}, &ignored)) {
            Adm({"--op", "delete", "--mode", "portal", "--param", std::string("portal=") + kStartPortal});
            // A fresh tgtd serves nothing, so the old state and tid map are cleared and Plan
            // rebuilds everything.
            served_ = {};
            tids_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "tgt: tgtd did not come up\n");
    failed_ = true;
    // On timeout the still-running tgtd is killed and reaped, and failed_ keeps Sync from trying
    // again.
    if (Running()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return false;
}

std::vector<std::vector<std::string>> TgtDaemon::LunRuns(int tid, int tgtLun, const ServedLun &lun) {
    // Each LUN's identity is read fresh. The last one seen is kept per backstore, so a LUN whose
    // device is gone (deviceGone) is still served with what it was. A missing device without
    // deviceGone serves no LUN at all.
    auto id = ReadIdentity(DeviceFolder(paths_.sys, lun));
    if (id)
        identities_[lun.backstore] = *id;
    else if (const auto seen = identities_.find(lun.backstore); lun.deviceGone && seen != identities_.end())
        id = seen->second; // the device the backstore holds, as it was
    if (!id) {
        std::fprintf(stderr, "tgt: no device behind %s (%s): LUN %d not served\n", lun.backstore.c_str(),
                     lun.udevPath.c_str(), tgtLun);
        return {};
    }
    const std::string image = paths_.images + "/" + ImageName(lun.backstore);
    const std::string tidText = std::to_string(tid), lunText = std::to_string(tgtLun);
    std::vector<std::string> make = {"--op", "new", "--mode", "logicalunit", "--tid", tidText, "--lun", lunText,
                                     "--device-type"};
    std::vector<std::vector<std::string>> runs;
    // The tape image is made once with tgtimg. Its barcode is the serial, or "KGSIM" when there is
    // none, cut to 16 characters. The result of tgtimg is not checked.
    if (id->type == 1) { // sequential access: a virtual tape with a cartridge loaded
        if (access(image.c_str(), F_OK) != 0) {
            const std::string barcode = ParamText(id->serial.empty() ? "KGSIM" : id->serial, 16);
            kg::ProgRun({paths_.tgtimg, "--op", "new", "--device-type", "tape", "--barcode=" + barcode, "--size=1",
                         "--type=data", "--file=" + image, "--thin-provisioning"});
        }
        make.insert(make.end(), {"tape", "--bstype", "ssc", "--backing-store", image});
    } else if (id->type == 8) { // medium changer
        // Append mode creates an empty file when missing and leaves an existing one untouched.
        std::ofstream(image, std::ios::app).close();
        make.insert(make.end(), {"changer", "--bstype", "smc", "--backing-store", image});
    } else { // a disk: a sparse file
        // A disk image is created and sized only when missing; an existing image keeps its size
        // and contents.
        if (access(image.c_str(), F_OK) != 0) {
            std::ofstream(image).close();
            if (truncate(image.c_str(), kDiskBytes) != 0)
                std::fprintf(stderr, "tgt: cannot size %s\n", image.c_str());
        }
        make.insert(make.end(), {"disk", "--bstype", "rdwr", "--backing-store", image});
    }
    runs.push_back(std::move(make));
    // Shared prefix: each update run is this prefix plus one parameter string.
    const std::vector<std::string> update = {"--op", "update", "--mode", "logicalunit", "--tid", tidText, "--lun",
                                             lunText, "--params"};
    auto params = update;
    // Each field is cut to the inquiry width given here (8, 16, 4, 36): a vendor "ABCDEFGHIJ"
    // becomes "ABCDEFGH".
    params.push_back("vendor_id=" + ParamText(id->vendor, 8) + ",product_id=" + ParamText(id->model, 16) +
                     ",product_rev=" + ParamText(id->rev, 4) + ",scsi_sn=" + ParamText(id->serial, 36));
    runs.push_back(std::move(params));
    // Element type 1 is one transport at address 1. Element type 2 is kChangerSlots (8) storage
    // slots from address 1000.
    if (id->type == 8) { // a transport and storage slots, so that element status has something to report
        for (const auto &elements : {std::string("element_type=1,start_address=1,quantity=1"),
                                           "element_type=2,start_address=1000,quantity=" +
                                               std::to_string(kChangerSlots)}) {
            runs.push_back(update);
            runs.back().push_back(elements);
        }
    }
    // Appended after the new and update runs, so the LUN exists before it is taken offline.
    if (lun.deviceGone) { // offline and not removable: NOT READY to every test, whatever the device type
        std::fprintf(stderr, "tgt: the SCSI device %s holds is gone: LUN %d answers NOT READY\n",
                     lun.backstore.c_str(), tgtLun);
        runs.push_back(update);
        runs.back().push_back("online=0,removable=0");
    }
    return runs;
}

void TgtDaemon::Sync(const Tree &tree) {
    // With tgt missing or a failed start, every Sync returns here.
    if (failed_ || !Available())
        return;
    Served want = ServedFrom(tree);
    const bool running = Running();
    // An unchanged tree with a live tgtd costs no tgtadm run.
    if (running && want == served_)
        return;
    if (!running) {
        if (want.targets.empty() && want.portals.empty())
            return; // nothing to serve yet
        if (!Start())
            return;
    }
    for (const auto &[name, target] : want.targets) {
        const auto had = served_.targets.find(name);
        // Warns only when a target first has differing views, not on every Sync.
        if (target.viewsDiffer && (had == served_.targets.end() || !had->second.viewsDiffer))
            std::fprintf(stderr, "tgt: the initiators of %s reach different LUNs on the kernel: serving the ones they "
                                 "all reach\n", name.c_str());
    }
    const auto runs = Plan(served_, want, tids_, [this](int tid, int lun, const ServedLun &spec) {
        return LunRuns(tid, lun, spec);
    });
    // A failed run is logged by Adm and does not stop the rest. served_ still becomes want, so
    // that run is not repeated until the tree changes again.
    for (const auto &run : runs)
        Adm(run);
    served_ = std::move(want);
}

std::vector<std::string> TgtDaemon::Sessions(const std::string &target) {
    // Only targets in tids_ are asked about; others answer with no sessions.
    if (!tids_.count(target) || !Running())
        return {};
    std::string text;
    if (!Adm({"--op", "show", "--mode", "target"}, &text)) // with --tid it shows the target's parameters instead
        return {};
    auto nexuses = ParseNexuses(text);
    // A target without sessions gets an empty list.
    return nexuses[target];
}

} // namespace kgsim::configfs
