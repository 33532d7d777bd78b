/*
 * Files in folders that another account may write (the administrator's folders under /home/admin, the SFTP
 * account's /home/sftp/sftp, /tmp and /var/tmp). Their owner can swap any name in them for a link at any moment, so
 * root reaches such a file only through a descriptor of its folder, opened without following a link on the way, and
 * then by the *at calls on that descriptor: a new file is created (O_CREAT|O_EXCL|O_NOFOLLOW) or written under a
 * temporary name and renamed into place, an existing one is read only when it is a regular file and never through a
 * link, and a folder is emptied by descriptors without ever leaving it. An outside program that writes files works
 * in a private folder (PrivateFolder) whose whole path only root can change, and what it made is moved into place.
 * C++ only.
 */
#ifndef FILEAT_H
#define FILEAT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "uniquefd.h"

namespace kg {

// The folder at an absolute path, opened from "/" one component at a time with O_DIRECTORY|O_NOFOLLOW: invalid when a
// component is a link or no folder (errno ENOTDIR) or is missing (ENOENT), or the path is not absolute or holds ".."
// (EINVAL).
UniqueFd OpenFolder(std::string_view path);
// The same, making every missing folder on the way with `mode` (as mkdir -p does).
UniqueFd MakeFolder(std::string_view path, mode_t mode);

// A path's folder (opened as OpenFolder does) and its last name.
struct InFolder {
    UniqueFd dir;
    std::string name;
    explicit operator bool() const { return static_cast<bool>(dir); }
};
InFolder OpenIn(std::string_view path);

// A new file of the folder, write-only (with `flags` added, O_APPEND for one), created with O_CREAT|O_EXCL|O_NOFOLLOW:
// invalid when anything has the name already.
UniqueFd CreateAt(int dir, const std::string &name, mode_t mode, int flags = 0);
// A file of the folder for reading: only a regular file, never through a link, never waiting on a FIFO (the
// descriptor is blocking again once opened).
UniqueFd OpenReadAt(int dir, const std::string &name);
// Such a file's text, its first `most` bytes at most; false when it cannot be opened or read.
bool ReadAt(int dir, const std::string &name, std::string &out, size_t most = std::string::npos);

// The exclusive flock of the descriptor, waiting at most `wait`: false when the time ran out or it cannot be had.
bool LockWithin(int fd, std::chrono::steady_clock::duration wait);

// Writes all of the text; false on any failure.
bool WriteAll(int fd, std::string_view text);

// Writes the text into a new file under a temporary name of the folder and renames it over `name` (a reader sees
// the old or the new file, never a part). The new file is this process's own, with `mode`; with bKeepExisting, a
// regular file that has the name keeps its mode and owner (only for root's own folders: in another account's, its
// owner would get what root writes). False when nothing was replaced (nothing is then left behind).
bool ReplaceAt(int dir, const std::string &name, std::string_view content, mode_t mode, bool bKeepExisting = false);

// Puts a file of one folder into another (a new name there, as CreateAt makes one) for an outside program to read:
// only a regular file with no other name (not a link, nor one of root's files that the folder's owner linked there),
// which gets the new name as a hard link to the very file opened, or, where that cannot be (another file system), a
// copy keeping its mode, owner and times. False (and no file made) when it cannot be had whole.
bool StageAt(int fromDir, const std::string &from, int toDir, const std::string &to);

// Moves a file from one folder to another over what has the name there: renameat, or across file systems a copy
// into a temporary name renamed into place and the source removed. False when it is not in place.
bool MoveAt(int fromDir, const std::string &from, int toDir, const std::string &to);

// Removes every entry of the folder: files and links by unlinkat, subfolders opened with O_NOFOLLOW from their folder's
// descriptor, emptied the same way and removed; nothing is reached through a link or a "..". Entries the folder's
// owner adds meanwhile are taken as they come, within a few passes. False when something is left.
bool EmptyFolder(int dir);
// Removes the name from the folder: a file or a link by unlinkat, a folder after emptying it as EmptyFolder does.
// True when nothing has the name any more.
bool RemoveAt(int dir, const std::string &name);

// A folder of this process's own for work with outside programs, which are given its path: a fresh folder
// `parent`/<prefix>XXXXXX, mode 0700, inside a parent folder that only root (or this process's own account) can change
// on the whole of its path, made (0700) when missing. While it lives the folder is locked (flock) through its
// descriptor; one whose lock is free is what a process that ended left behind, and Make removes those it finds in the
// parent. The folder goes with all it holds when the object ends.
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(PrivateFolder &&) = default;
    PrivateFolder &operator=(PrivateFolder &&other) noexcept;
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    ~PrivateFolder();

    static PrivateFolder Make(const std::string &parent, std::string_view prefix);
    explicit operator bool() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd.get(); }
    const std::string &path() const { return m_path; }
    // A path inside the folder.
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    void Remove();
    UniqueFd m_parent;
    UniqueFd m_fd;
    std::string m_name;
    std::string m_path;
};

// The parent of the private folders of the unit's programs: root's own, on the file system of /home, so that what
// is made there moves into the administrator's and the SFTP account's folders by a rename.
inline constexpr const char *kPrivateRoot = "/home/.kgwork";

} // namespace kg

#endif
