/*
 * Holds the configfs tree in memory, with each Node owned by its parent's children map, and
 * answers path operations the way configfs does. Paths are split into parts and walked from the
 * root by Find, with ".." handled but links not followed. MkDir, RmDir, Symlink and Unlink check
 * the generic conditions and leave the per-kind rules to MakeGroup, Removing, CheckLink and
 * Unlinked. Write keeps a value only after its store function accepts it, and Read adds the line
 * end unless a show function or verbatim says otherwise. Link counts in linkedBy keep linked
 * groups from being removed, and the tree also keeps per-host SCSI reference counts.
 */
#include "tree.h"

#include <cerrno>
#include <cstdio>

#include "groups.h"

namespace kgsim::configfs {

namespace {

// Empty parts and "." are dropped, while ".." is kept for Find: "//a/./b/" gives {"a", "b"}.
std::vector<std::string_view> Split(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Splits "/a/b/c" into the parent's path "/a/b" and the name "c".
std::pair<std::string_view, std::string_view> ParentAndName(std::string_view path) {
    // "/a/b/" gives {"/a", "b"}, "a" gives {"", "a"}, and "/" gives {"", ""}, which MkDir refuses
    // as an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// True when a group, or a group the kernel made inside it, holds something a user made.
bool HoldsUserItems(const Node &group) {
    // Recurses into groups, so a user's link or group deep inside kernel-made groups still counts.
    for (const auto &[name, child] : group.children) {
        if (child->userMade)
            return true;
        if (child->kind == Kind::Group && HoldsUserItems(*child))
            return true;
    }
    return false;
}

} // namespace

Node *Node::Child(std::string_view childName) const {
    const auto it = children.find(childName);
    // The transparent comparator lets a string_view look up the map without building a string.
    return it == children.end() ? nullptr : it->second.get();
}

std::string Node::Attr(std::string_view attrName) const {
    const Node *child = Child(attrName);
    // A group or link of that name also gives "".
    return child && child->kind == Kind::Attr ? child->value : std::string();
}

std::string PathOf(const Node &node) {
    // Recurses up to the root, whose own path is "", so every other path starts with '/'.
    if (!node.parent)
        return {};
    return PathOf(*node.parent) + "/" + node.name;
}

Tree::Tree(std::string mountPoint, const std::vector<std::pair<std::string, std::string>> &unitAttrs,
           std::string loginsFile, AddressCheck addressCheck)
    : mountPoint_(std::move(mountPoint)), loginsFile_(std::move(loginsFile)),
      addressCheck_(std::move(addressCheck)) {
    // Trailing slashes are trimmed so that Resolve's prefix test and ReadLink's last component
    // work the same for "/x/" as for "/x".
    while (mountPoint_.size() > 1 && mountPoint_.back() == '/')
        mountPoint_.pop_back();
    root_ = NewNode("", Kind::Group);
    root_->group = GroupKind::Root;
    PopulateRoot(*this, *root_, unitAttrs);
}

std::unique_ptr<Node> Tree::NewNode(std::string_view name, Kind kind) {
    auto node = std::make_unique<Node>();
    node->name = std::string(name);
    node->kind = kind;
    // Inode numbers increase per tree and are never reused.
    node->ino = nextIno_++;
    return node;
}

Node &Tree::AddGroup(Node &parent, std::string_view name, GroupKind kind, bool userMade) {
    auto node = NewNode(name, Kind::Group);
    node->group = kind;
    node->userMade = userMade;
    node->parent = &parent;
    Node &ref = *node;
    // An existing child of the same name would be replaced; MkDir and Symlink check for it first.
    parent.children[std::string(name)] = std::move(node);
    return ref;
}

Node &Tree::AddAttr(Node &parent, std::string_view name, std::string value, StoreFn store) {
    auto node = NewNode(name, Kind::Attr);
    node->value = std::move(value);
    // An attribute is writable exactly when it has a store function, so those made by AddShown are
    // read-only.
    node->writable = static_cast<bool>(store);
    node->store = std::move(store);
    node->parent = &parent;
    Node &ref = *node;
    parent.children[std::string(name)] = std::move(node);
    return ref;
}

Node &Tree::AddShown(Node &parent, std::string_view name, ShowFn show) {
    Node &node = AddAttr(parent, name, {});
    node.show = std::move(show);
    return node;
}

Node *Tree::Find(std::string_view path) const {
    Node *node = root_.get();
    for (const auto part : Split(path)) {
        // ".." at the root stays at the root.
        if (part == "..") {
            if (node->parent)
                node = node->parent;
            continue;
        }
        // Descending through an attribute or a link fails, because links are not followed.
        if (node->kind != Kind::Group || !(node = node->Child(part)))
            return nullptr;
    }
    return node;
}

int Tree::MkDir(std::string_view path) {
    const auto [parentPath, name] = ParentAndName(path);
    Node *parent = Find(parentPath);
    if (!parent)
        return -ENOENT;
    if (parent->kind != Kind::Group)
        return -ENOTDIR;
    // An empty name, "." and ".." answer EEXIST.
    if (name.empty() || name == "." || name == "..")
        return -EEXIST;
    if (parent->Child(name))
        return -EEXIST;
    return MakeGroup(*this, *parent, name);
}

void Tree::HostReference(std::uint64_t host, int delta) {
    long &held = hostReferences_[host];
    // A count may go below zero. The underflow is reported but the negative count is kept, as the
    // tests expect.
    held += delta;
    if (held < 0)
        std::fprintf(stderr, "kgsim-configfs: refcount_t: underflow; use-after-free: SCSI host %llu: %ld reference(s) "
                             "let go that were not taken\n",
                     static_cast<unsigned long long>(host), -held);
}

bool Tree::ScsiDeviceGone(const Node &device) const {
    if (!device.scsiBinding)
        return false;
    const ScsiBinding &b = *device.scsiBinding;
    // Gone when the address now holds no device (0) or another one: bound to 2, a lookup now
    // giving 12 counts as gone.
    return ScsiDevice(b.host, b.channel, b.target, b.lun) != b.device;
}

long Tree::HostReferences(std::uint64_t host) const {
    const auto it = hostReferences_.find(host);
    return it == hostReferences_.end() ? 0 : it->second;
}

int Tree::RmDir(std::string_view path) {
    Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind != Kind::Group)
        return -ENOTDIR;
    if (!node->userMade)
        return -EPERM;
    // The check for being linked to comes before the emptiness check, so a linked LUN answers
    // EBUSY even when not empty.
    if (node->linkedBy > 0)
        return -EBUSY;
    if (HoldsUserItems(*node))
        return -ENOTEMPTY;
    // Group rules run while the node is still in the tree; the erase then destroys its whole
    // subtree.
    Removing(*this, *node);
    node->parent->children.erase(node->name);
    return 0;
}

int Tree::Open(std::string_view path, bool forWriting) const {
    const Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind == Kind::Group)
        return forWriting ? -EISDIR : 0;
    if (forWriting && !node->writable)
        return -EACCES;
    return 0;
}

int Tree::Write(std::string_view path, std::string_view text) {
    Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind == Kind::Group)
        return -EISDIR;
    if (!node->writable)
        return -EACCES;
    std::string value(text);
    // One trailing line end is dropped before the check. A verbatim attribute still keeps the text
    // exactly as written.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    // The store function may rewrite value. On refusal the kept value stays as it was.
    if (const int err = node->store(*this, *node, value))
        return err;
    node->value = node->verbatim ? std::string(text) : std::move(value);
    return 0;
}

int Tree::Read(std::string_view path, std::string &out) const {
    const Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind == Kind::Group)
        return -EISDIR;
    // "1" kept is read as "1\n". A verbatim "0" reads as "0". A show function's text is used
    // unchanged.
    out = node->show ? node->show(*this, *node) : node->verbatim ? node->value : node->value + "\n";
    return 0;
}

Node *Tree::Resolve(const Node &from, std::string_view target) const {
    // An absolute target must lie under the mount point at a part boundary, so "<mount>X/..." is
    // refused. A relative one is resolved from the link's folder.
    if (target.starts_with('/')) {
        if (!target.starts_with(mountPoint_))
            return nullptr;
        target.remove_prefix(mountPoint_.size());
        if (!target.empty() && !target.starts_with('/'))
            return nullptr;
        return Find(target);
    }
    return Find(PathOf(from) + "/" + std::string(target));
}

int Tree::Symlink(std::string_view target, std::string_view path) {
    const auto [parentPath, name] = ParentAndName(path);
    Node *parent = Find(parentPath);
    if (!parent)
        return -ENOENT;
    if (parent->kind != Kind::Group)
        return -ENOTDIR;
    if (parent->Child(name))
        return -EEXIST;
    Node *to = Resolve(*parent, target);
    if (!to)
        return target.starts_with('/') && !target.starts_with(mountPoint_) ? -EPERM : -ENOENT;
    if (const int err = CheckLink(*this, *parent, *to))
        return err;
    auto link = NewNode(name, Kind::Link);
    link->userMade = true;
    link->parent = parent;
    link->linkTarget = to;
    // While linkedBy is above zero, RmDir of the target answers EBUSY.
    ++to->linkedBy;
    parent->children[std::string(name)] = std::move(link);
    return 0;
}

int Tree::Unlink(std::string_view path) {
    Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind == Kind::Group)
        return -EISDIR;
    if (node->kind != Kind::Link)
        return -EPERM;
    // Group rules see the link before the count drops and the link is destroyed.
    Unlinked(*this, *node->parent, *node->linkTarget);
    --node->linkTarget->linkedBy;
    node->parent->children.erase(node->name);
    return 0;
}

int Tree::ReadLink(std::string_view path, std::string &out) const {
    const Node *node = Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind != Kind::Link)
        return -EINVAL;
    // As configfs shows it: up from the link's folder to the root of configfs (the tree is one of its subsystems,
    // named as its mount point), then down to the target.
    out.clear();
    // One "../" per ancestor of the link's folder, root included. A link in
    // /iscsi/<iqn>/tpgt_1/lun/lun_0 gets six, then "target/core/pscsi_0/st0" when mounted at
    // ".../target".
    for (const Node *n = node->parent; n; n = n->parent)
        out += "../";
    const auto slash = mountPoint_.rfind('/');
    out += mountPoint_.substr(slash == std::string::npos ? 0 : slash + 1) + PathOf(*node->linkTarget);
    return 0;
}

} // namespace kgsim::configfs
