#include "groups.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <unistd.h>

#include "checks.h"
#include "sessions.h"

namespace kgsim::configfs {

namespace {

bool Enabled(const Node &device) { return device.Attr("enable") == "1"; }

// Initiator CHAP credentials of an ACL, of a portal group and of discovery sessions: empty until written ("NULL"
// written clears one). authenticate_target is 1 once both mutual texts are set to something other than "NULL".
void AddAuth(Tree &tree, Node &auth, bool enforceFlag) {
    for (const char *name : {"userid", "password", "userid_mutual", "password_mutual"})
        tree.AddAttr(auth, name, "", MaxLength(255));
    tree.AddShown(auth, "authenticate_target", [](const Tree &, const Node &self) {
        const auto set = [&](const char *name) {
            const auto v = self.parent->Attr(name);
            return !v.empty() && !v.starts_with("NULL");
        };
        return std::string(set("userid_mutual") && set("password_mutual") ? "1\n" : "0\n");
    });
    if (enforceFlag)
        tree.AddAttr(auth, "enforce_discovery_auth", "0", Flag());
}

bool PassThrough(const Node &hba) { return hba.name.starts_with("pscsi_"); }

// The number in an HBA's name: for a pass-through HBA the SCSI host it stands for in the kernel's legacy host mode.
std::uint64_t HbaNumber(const Node &hba) { return *Decimal(hba.name.substr(hba.name.rfind('_') + 1)); }

// A pass-through HBA is in the kernel's legacy host mode (hba_mode 1) once a device was enabled on it without a
// scsi_host_id, or hba_mode was set: then the HBA holds its SCSI host (the host of its own number) for every
// device on it, takes no scsi_host_id, and stays so until hba_mode is set to 0 again.
bool LegacyHostMode(const Node &hba) { return hba.Attr("hba_mode") == "1"; }

bool HasEnabledDevice(const Node &hba) {
    return std::any_of(hba.children.begin(), hba.children.end(), [](const auto &child) {
        return child.second->group == GroupKind::Device && Enabled(*child.second);
    });
}

// hba_mode: a number as kstrtoul reads it, taken only while no device of the HBA is enabled; not 0 takes the SCSI
// host of the HBA's number (EINVAL when there is none), 0 lets it go. It shows 1 or 0, whatever was written.
int StoreHbaMode(Tree &tree, Node &node, std::string &value) {
    const Node &hba = *node.parent;
    if (!PassThrough(hba))
        return -EINVAL;
    std::uint64_t mode = 0;
    if (const int err = KernelUnsigned(value, mode))
        return err;
    if (HasEnabledDevice(hba) || (mode != 0 && !tree.HasScsiHost(HbaNumber(hba))))
        return -EINVAL;
    // Not 0 takes the host anew (in legacy host mode too, over the one the HBA holds); 0 lets go the one it holds.
    if (mode != 0 || LegacyHostMode(hba))
        tree.HostReference(HbaNumber(hba), mode != 0 ? 1 : -1);
    value = mode != 0 ? "1" : "0";
    return 0;
}

void PopulateHba(Tree &tree, Node &hba) {
    tree.AddAttr(hba, "hba_info", "HBA Index: 0 plugin: " + hba.name.substr(0, hba.name.rfind('_')) +
                                      " version: v5.0");
    tree.AddAttr(hba, "hba_mode", "0", StoreHbaMode);
}

// The value a control text gave a key last (each write adds to what the device keeps), if any.
std::optional<std::uint64_t> ControlValue(std::string_view control, std::string_view key) {
    bool wellFormed = false;
    std::optional<std::uint64_t> found;
    for (const auto &[k, v] : KeyValues(control, wellFormed))
        if (k == key)
            found = Decimal(v);
    return found;
}

// The device's control text: pass-through devices name their SCSI address, block devices their node.
int StoreControl(Tree &, Node &node, std::string &value) {
    const Node &device = *node.parent;
    if (Enabled(device))
        return -EEXIST;
    bool wellFormed = false;
    const auto items = KeyValues(value, wellFormed);
    if (!wellFormed || items.empty())
        return -EINVAL;
    const bool pscsi = PassThrough(*device.parent);
    for (const auto &[key, val] : items) {
        if (pscsi) {
            static constexpr std::string_view kKeys[] = {"scsi_host_id", "scsi_channel_id", "scsi_target_id",
                                                         "scsi_lun_id", "vexo_id"};
            if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys) || !Decimal(val))
                return -EINVAL;
        } else if (key == "udev_path") {
            if (!val.starts_with('/') || val.size() > 511)
                return -EINVAL;
        } else if (key != "readonly" || (val != "0" && val != "1")) {
            return -EINVAL;
        }
    }
    // Settings add up over writes, as the kernel keeps each one it was given.
    const auto keep = [&node](std::string_view text) {
        node.value = node.value.empty() ? std::string(text) : node.value + "," + std::string(text);
    };
    if (pscsi && LegacyHostMode(*device.parent)) {
        // The kernel takes the items in order and refuses a scsi_host_id in legacy host mode, keeping those before.
        for (const auto &[key, val] : items) {
            if (key != "scsi_host_id")
                continue;
            std::string_view before(value.data(), static_cast<std::size_t>(key.data() - value.data()));
            while (!before.empty() && (before.back() == ',' || before.back() == '\n'))
                before.remove_suffix(1);
            if (!before.empty())
                keep(before);
            return -EINVAL;
        }
    }
    keep(value);
    value = node.value;
    return 0;
}

bool HasKey(std::string_view control, std::string_view key) {
    bool wellFormed = false;
    for (const auto &[k, v] : KeyValues(control, wellFormed))
        if (k == key)
            return true;
    return false;
}

// A pass-through device finds its SCSI device on the host its scsi_host_id names, each such device holding that
// host itself, or else on the host of the HBA's number, which the HBA then holds for all its devices (legacy host
// mode, taken only while none of them is enabled).
// The device then holds the SCSI device it found (scsiBinding).
int EnablePassThrough(Tree &tree, Node &device) {
    Node &hba = *device.parent;
    const std::string control = device.Attr("control");
    const auto channel = ControlValue(control, "scsi_channel_id"), target = ControlValue(control, "scsi_target_id"),
               lun = ControlValue(control, "scsi_lun_id");
    if (!channel || !target || !lun)
        return -EINVAL;
    const auto take = [&](std::uint64_t host) {
        const std::uint64_t id = tree.ScsiDevice(host, *channel, *target, *lun);
        if (id != 0)
            device.scsiBinding = ScsiBinding{host, *channel, *target, *lun, id};
        return id != 0;
    };
    if (LegacyHostMode(hba))
        return take(HbaNumber(hba)) ? 0 : -ENODEV;
    if (device.Attr("udev_path").empty())
        return -EINVAL;
    if (const auto host = ControlValue(control, "scsi_host_id")) {
        if (!tree.HasScsiHost(*host))
            return -EINVAL;
        if (!take(*host))
            return -ENODEV;
        tree.HostReference(*host, 1);
        return 0;
    }
    if (HasEnabledDevice(hba))
        return -EEXIST;
    if (!tree.HasScsiHost(HbaNumber(hba)) || !take(HbaNumber(hba)))
        return -ENODEV;
    hba.Child("hba_mode")->value = "1";
    tree.HostReference(HbaNumber(hba), 1);
    return 0;
}

int StoreEnable(Tree &tree, Node &node, std::string &value) {
    Node &device = *node.parent;
    if (value != "1")
        return -EINVAL;
    if (Enabled(device))
        return -EEXIST;
    if (PassThrough(*device.parent))
        return EnablePassThrough(tree, device);
    if (!HasKey(device.Attr("control"), "udev_path") && device.Attr("udev_path").empty())
        return -EINVAL;
    return 0;
}

// Whether the device takes part in persistent reservations can change only while no LUN exports it.
int StorePgrSupport(Tree &, Node &node, std::string &value) {
    if (value != "0" && value != "1")
        return -EINVAL;
    return node.parent->parent->linkedBy > 0 ? -EINVAL : 0;
}

// Registrations saved by an earlier run, handed back to an enabled device before any LUN exports it.
int StoreAptplMetadata(Tree &, Node &node, std::string &value) {
    const Node &device = *node.parent->parent;
    if (!Enabled(device))
        return -ENODEV;
    if (device.linkedBy > 0)
        return -EINVAL;
    if (const Node *attrib = device.Child("attrib"); attrib && attrib->Attr("pgr_support") == "0")
        return 0;
    bool wellFormed = false;
    const auto items = KeyValues(value, wellFormed);
    for (const char *key : {"initiator_node", "target_node", "sa_res_key"})
        if (std::none_of(items.begin(), items.end(), [&](const auto &kv) { return kv.first == key; }))
            return -EINVAL;
    return 0;
}

// A target's completion CPU: -1 (the submitting one) or an online CPU's number.
int CompletionCpu(Tree &, Node &, std::string &value) {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (value == "-1")
        return 0;
    if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), ::isdigit))
        return -EINVAL;
    return std::stol(value) < cpus ? 0 : -EINVAL;
}

void PopulateDevice(Tree &tree, Node &device) {
    const bool pscsi = PassThrough(*device.parent);
    tree.AddAttr(device, "udev_path", "", MaxLength(511));
    tree.AddAttr(device, "control", "", StoreControl);
    tree.AddAttr(device, "enable", "0", StoreEnable);
    tree.AddAttr(device, "alias", "", MaxLength(511));
    tree.AddShown(device, "info", [](const Tree &, const Node &self) {
        const Node &dev = *self.parent;
        return "Status: " + std::string(Enabled(dev) ? "ACTIVATED" : "DEACTIVATED") +
               "  Max Queue Depth: 0  SectorSize: 0  HwMaxSectors: 0\n";
    });
    Node &attrib = tree.AddGroup(device, "attrib", GroupKind::Plain);
    tree.AddAttr(attrib, "pgr_support", "1", StorePgrSupport);
    tree.AddAttr(attrib, "alua_support", pscsi ? "0" : "1", Flag());
    tree.AddAttr(attrib, "hw_block_size", "512");
    tree.AddAttr(attrib, "hw_max_sectors", "1024");
    tree.AddAttr(attrib, "hw_queue_depth", "32");
    if (!pscsi) {
        tree.AddAttr(attrib, "block_size", "512", OneOf({"512", "1024", "2048", "4096"}));
        tree.AddAttr(attrib, "emulate_write_cache", "0", Flag());
        tree.AddAttr(attrib, "queue_depth", "128", Range(1, 1024));
    }
    Node &pr = tree.AddGroup(device, "pr", GroupKind::Plain);
    tree.AddAttr(pr, "res_aptpl_metadata", "", StoreAptplMetadata);
    tree.AddAttr(pr, "res_aptpl_active", "APTPL Bit Status: Deactivated");
    tree.AddAttr(pr, "res_holder", "No SPC-3 Reservation holder");
    tree.AddAttr(pr, "res_pr_generation", "0x00000000");
    tree.AddAttr(pr, "res_pr_type", "No SPC-3 Reservation holder");
    tree.AddAttr(pr, "res_type", pscsi ? "SPC_PASSTHROUGH" : "SPC3_PERSISTENT_RESERVATIONS");
    Node &wwn = tree.AddGroup(device, "wwn", GroupKind::Plain);
    tree.AddAttr(wwn, "vpd_unit_serial", "", MaxLength(254));
    tree.AddGroup(device, "alua", GroupKind::Plain);
    tree.AddGroup(device, "statistics", GroupKind::Plain);
}

// A portal group's switches that change who may log in. The kernel keeps "%u" of the number written. Each
// first takes note of who is logged in, whose dynamic access entries the change may keep (sessions.h).
int StoreSwitch(Tree &tree, Node &node, std::string &value) {
    if (const int err = Flag()(tree, node, value))
        return err;
    value = std::to_string(*Decimal(value));
    const bool attrib = node.parent->name == "attrib";
    const Node &tpg = attrib ? *node.parent->parent : *node.parent;
    NoteLogins(tree, tpg); // a disabled group has no sessions: the next look finds theirs ended
    if (!attrib)
        return 0;
    if (node.name == "generate_node_acls") {
        if (value == "1")
            node.parent->Child("cache_dynamic_acls")->value = "1"; // the kernel caches while anyone may log in
    } else if (value == "0" && node.parent->Attr("generate_node_acls") == "1") {
        value = "1"; // cache_dynamic_acls: the kernel skips clearing it while anyone may log in
    }
    return 0;
}

void PopulateTpg(Tree &tree, Node &tpg) {
    tree.AddAttr(tpg, "enable", "0", StoreSwitch);
    tree.AddShown(tpg, "dynamic_sessions", ShowSessions);
    tree.AddShown(tpg, "dynamic_params", ShowSessionParams);
    tree.AddGroup(tpg, "np", GroupKind::NpList);
    tree.AddGroup(tpg, "acls", GroupKind::AclList);
    tree.AddGroup(tpg, "lun", GroupKind::LunList);
    AddAuth(tree, tree.AddGroup(tpg, "auth", GroupKind::Plain), false);

    Node &attrib = tree.AddGroup(tpg, "attrib", GroupKind::Plain);
    struct Setting {
        const char *name, *value;
        std::uint64_t min, max;
    };
    static constexpr Setting kAttrib[] = {
        {"authentication", "1", 0, 1},       {"generate_node_acls", "0", 0, 1},
        {"demo_mode_write_protect", "1", 0, 1}, {"prod_mode_write_protect", "0", 0, 1},
        {"cache_dynamic_acls", "0", 0, 1},   {"demo_mode_discovery", "1", 0, 1},
        {"default_erl", "0", 0, 2},          {"default_cmdsn_depth", "64", 1, 512},
        {"login_timeout", "15", 5, 30},      {"netif_timeout", "2", 2, 15},
        {"t10_pi", "0", 0, 1},               {"tpg_enabled_sendtargets", "1", 0, 1},
        {"login_keys_workaround", "1", 0, 1},
    };
    for (const auto &s : kAttrib)
        tree.AddAttr(attrib, s.name, s.value, Range(s.min, s.max));
    for (const char *name : {"generate_node_acls", "cache_dynamic_acls"})
        attrib.Child(name)->store = StoreSwitch;
    tree.AddAttr(attrib, "fabric_prot_type", "0", OneOf({"0", "1", "3"}));

    Node &param = tree.AddGroup(tpg, "param", GroupKind::Plain);
    static constexpr Setting kNumbers[] = {
        {"MaxConnections", "1", 1, 65535},
        {"MaxRecvDataSegmentLength", "8192", 512, 16777215},
        {"MaxXmitDataSegmentLength", "262144", 512, 16777215},
        {"MaxBurstLength", "262144", 512, 16777215},
        {"FirstBurstLength", "65536", 512, 16777215},
        {"DefaultTime2Wait", "2", 0, 3600},
        {"DefaultTime2Retain", "20", 0, 3600},
        {"MaxOutstandingR2T", "1", 1, 65535},
        {"ErrorRecoveryLevel", "0", 0, 2},
    };
    for (const auto &s : kNumbers)
        tree.AddAttr(param, s.name, s.value, Range(s.min, s.max));
    for (const char *name : {"InitialR2T", "ImmediateData", "DataPDUInOrder", "DataSequenceInOrder"})
        tree.AddAttr(param, name, "Yes", YesNo());
    for (const char *name : {"IFMarker", "OFMarker"})
        tree.AddAttr(param, name, "No", YesNo());
    tree.AddAttr(param, "HeaderDigest", "CRC32C,None", WordList({"CRC32C", "None"}));
    tree.AddAttr(param, "DataDigest", "CRC32C,None", WordList({"CRC32C", "None"}));
    tree.AddAttr(param, "AuthMethod", "CHAP,None", WordList({"CHAP", "None", "KRB5", "SPKM1", "SPKM2", "SRP"}));
    tree.AddAttr(param, "TargetAlias", "LIO Target", MaxLength(255));
    tree.AddAttr(param, "IFMarkInt", "2048~65535", MaxLength(32));
    tree.AddAttr(param, "OFMarkInt", "2048~65535", MaxLength(32));
}

void PopulateAcl(Tree &tree, Node &acl) {
    AddAuth(tree, tree.AddGroup(acl, "auth", GroupKind::Plain), false);
    Node &attrib = tree.AddGroup(acl, "attrib", GroupKind::Plain);
    tree.AddAttr(attrib, "dataout_timeout", "3", Range(2, 60));
    tree.AddAttr(attrib, "dataout_timeout_retries", "5", Range(1, 15));
    tree.AddAttr(attrib, "default_erl", "0", Range(0, 2));
    tree.AddAttr(attrib, "nopin_timeout", "15", Range(5, 60));
    tree.AddAttr(attrib, "nopin_response_timeout", "30", Range(5, 60));
    for (const char *name : {"random_datain_pdu_offsets", "random_datain_seq_offsets", "random_r2t_offsets"})
        tree.AddAttr(attrib, name, "0", Flag());
    tree.AddAttr(acl, "cmdsn_depth", "64", Range(1, 512));
    tree.AddAttr(acl, "tag", "", MaxLength(64));
    tree.AddShown(acl, "info", ShowAclInfo);
}

// A mapped LUN of an ACL: the number the initiator sees, linked to one of the portal group's LUNs.
void PopulateMappedLun(Tree &tree, Node &mapped) {
    tree.AddAttr(mapped, "write_protect", "0", Flag());
    Node &statistics = tree.AddGroup(mapped, "statistics", GroupKind::Plain);
    tree.AddGroup(statistics, "scsi_att_intr_port", GroupKind::Plain);
    tree.AddGroup(statistics, "scsi_auth_intr", GroupKind::Plain);
}


// "<IPv4>:<port>" or "[<IPv6>]:<port>", as iscsi portal names are written; the address must be one of this
// machine's, as the kernel binds a listening socket to it.
int MakePortal(Tree &tree, Node &list, std::string_view name) {
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos)
        return -EINVAL;
    std::string_view address = name.substr(0, colon);
    const auto port = Decimal(name.substr(colon + 1));
    if (!port || *port == 0 || *port > 65535)
        return -EINVAL;
    const bool ipv6 = address.starts_with('[');
    if (ipv6) {
        if (address.size() < 3 || !address.ends_with(']'))
            return -EINVAL;
        address = address.substr(1, address.size() - 2);
    }
    const std::string text(address);
    unsigned char buf[16];
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), buf) != 1)
        return -EINVAL;
    if (tree.CheckAddress())
        if (const int err = tree.CheckAddress()(text, ipv6))
            return err;
    Node &np = tree.AddGroup(list, name, GroupKind::Np, true);
    tree.AddAttr(np, "iser", "0", Flag());
    tree.AddAttr(np, "cxgbit", "0", Flag());
    return 0;
}

// "<prefix>_<number>" with the number in range; the number is returned.
std::optional<std::uint64_t> NumberedName(std::string_view name, std::string_view prefix, std::uint64_t max) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    const auto n = Decimal(name.substr(prefix.size()));
    return n && *n <= max ? n : std::nullopt;
}

} // namespace

bool ValidIscsiName(std::string_view name) {
    if (name.size() < 5 || name.size() > 223)
        return false;
    if (!name.starts_with("iqn.") && !name.starts_with("eui.") && !name.starts_with("naa."))
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isgraph(c) && c != '/'; });
}

void PopulateRoot(Tree &tree, Node &root, const std::vector<std::pair<std::string, std::string>> &unitAttrs) {
    tree.AddAttr(root, "version", "Target Engine Core ConfigFS Infrastructure v5.0 on Linux/aarch64 using 6.1.0");
    tree.AddAttr(root, "dbroot", "/var/target");
    tree.AddGroup(tree.AddGroup(root, "core", GroupKind::Core), "alua", GroupKind::Plain);
    Node &iscsi = tree.AddGroup(root, "iscsi", GroupKind::Fabric);
    tree.AddAttr(iscsi, "lio_version", "Datera Inc. iSCSI Target v4.1.0");
    AddAuth(tree, tree.AddGroup(iscsi, "discovery_auth", GroupKind::Plain), true);
    // The unit's own extensions of the kernel target. How their show formats the value is its own; they
    // give back the text last written as it was written, and the world's value with a line end at first.
    for (const auto &[name, value] : unitAttrs) {
        const std::string shown = value.ends_with('\n') ? value : value + "\n";
        StoreFn store = name == "latency" ? StoreFn{} : name == "latency_sample_time" ? Range(1, 3600) : Flag();
        tree.AddAttr(root, name, shown, std::move(store)).verbatim = true; // latency: the kernel's report
    }
}

int MakeGroup(Tree &tree, Node &parent, std::string_view name) {
    switch (parent.group) {
    case GroupKind::Root:
        return -EINVAL; // iscsi is the only fabric of this kernel, and it is always there
    case GroupKind::Core: {
        const auto under = name.rfind('_');
        if (under == std::string_view::npos)
            return -EINVAL;
        const auto plugin = name.substr(0, under);
        if ((plugin != "pscsi" && plugin != "iblock" && plugin != "fileio") ||
            !NumberedName(name, std::string(plugin) + "_", 0xFFFFFFFF))
            return -EINVAL;
        PopulateHba(tree, tree.AddGroup(parent, name, GroupKind::Hba, true));
        return 0;
    }
    case GroupKind::Hba:
        PopulateDevice(tree, tree.AddGroup(parent, name, GroupKind::Device, true));
        return 0;
    case GroupKind::Fabric:
        if (!ValidIscsiName(name))
            return -EINVAL;
    {
        // Besides its portal groups a target holds the kernel's statistics and its own settings group.
        Node &target = tree.AddGroup(parent, name, GroupKind::Target, true);
        tree.AddGroup(target, "fabric_statistics", GroupKind::Plain);
        tree.AddAttr(tree.AddGroup(target, "param", GroupKind::Plain), "cmd_completion_affinity", "-1",
                     CompletionCpu);
        return 0;
    }
    case GroupKind::Target: {
        const auto tag = NumberedName(name, "tpgt_", 65535);
        if (!tag || *tag == 0)
            return -EINVAL;
        PopulateTpg(tree, tree.AddGroup(parent, name, GroupKind::Tpg, true));
        return 0;
    }
    case GroupKind::NpList:
        return MakePortal(tree, parent, name);
    case GroupKind::AclList:
        // The kernel takes any initiator name for an ACL (configfs itself keeps '/' out of a name).
        PopulateAcl(tree, tree.AddGroup(parent, name, GroupKind::Acl, true));
        parent.parent->dynamicAcls.erase(std::string(name)); // a dynamic entry of that initiator becomes this ACL
        return 0;
    case GroupKind::Acl:
        // "lun_<n>": the kernel takes any number it can read, and nothing else.
        if (!name.starts_with("lun_") || !KernelNumber(name.substr(4)))
            return -EINVAL;
        PopulateMappedLun(tree, tree.AddGroup(parent, name, GroupKind::MappedLun, true));
        return 0;
    case GroupKind::LunList: {
        if (!NumberedName(name, "lun_", 65535))
            return -EINVAL;
        Node &lun = tree.AddGroup(parent, name, GroupKind::Lun, true);
        tree.AddAttr(lun, "alua_tg_pt_gp", "default_tg_pt_gp", MaxLength(255));
        tree.AddGroup(lun, "statistics", GroupKind::Plain);
        return 0;
    }
    default:
        return -EPERM;
    }
}

int CheckLink(Tree &, const Node &folder, const Node &target) {
    if (folder.group == GroupKind::MappedLun) {
        // To a LUN of the same portal group (anything else is no LUN to the kernel: EFAULT) that exports a device,
        // once per mapped LUN.
        if (target.kind != Kind::Group || target.group != GroupKind::Lun)
            return -EFAULT;
        const Node *tpg = folder.parent->parent->parent;
        if (target.parent->parent != tpg || !ExportedDevice(target))
            return -EINVAL;
        for (const auto &[name, child] : folder.children)
            if (child->kind == Kind::Link)
                return -EINVAL;
        return 0;
    }
    if (folder.group != GroupKind::Lun)
        return -EPERM;
    if (target.kind != Kind::Group || target.group != GroupKind::Device)
        return -EINVAL;
    if (!Enabled(target))
        return -ENODEV;
    for (const auto &[name, child] : folder.children)
        if (child->kind == Kind::Link)
            return -EEXIST; // a LUN exports one device
    return 0;
}

void Unlinked(Tree &, Node &folder, Node &) {
    if (folder.group != GroupKind::Lun)
        return;
    // The LUN no longer exports its device: the kernel drops every ACL's mapping of it for good.
    for (const auto &[iqn, acl] : folder.parent->parent->Child("acls")->children)
        for (const auto &[name, mapped] : acl->children)
            if (mapped->group == GroupKind::MappedLun)
                for (const auto &[linkName, link] : mapped->children)
                    if (link->kind == Kind::Link && link->linkTarget == &folder)
                        link->mappingDropped = true;
}

void Removing(Tree &tree, Node &group) {
    // A pass-through device lets go of the host it holds, in legacy host mode of the HBA's host, which the HBA
    // took once for all its devices (so every device after the first lets go of one it never took); an HBA in
    // legacy host mode lets go of its host as well. (The mode cannot change while a device is enabled: a device
    // in legacy host mode was enabled in it.)
    if (group.group == GroupKind::Device && PassThrough(*group.parent) && Enabled(group)) {
        const Node &hba = *group.parent;
        const auto host = LegacyHostMode(hba) ? std::optional(HbaNumber(hba))
                                              : ControlValue(group.Attr("control"), "scsi_host_id");
        if (host)
            tree.HostReference(*host, -1);
    } else if (group.group == GroupKind::Hba && PassThrough(group) && LegacyHostMode(group)) {
        tree.HostReference(HbaNumber(group), -1);
    }
}

const Node *ExportedDevice(const Node &lun) {
    for (const auto &[name, child] : lun.children)
        if (child->kind == Kind::Link)
            return child->linkTarget;
    return nullptr;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const Node *AclOf(const Node &tpg, std::string_view initiator) {
    const Node *acl = tpg.Child("acls")->Child(LowerCase(initiator));
    return acl && acl->group == GroupKind::Acl ? acl : nullptr;
}

} // namespace kgsim::configfs
