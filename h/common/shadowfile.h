/*
 * Whole-file replacement and the edits of /etc/shadow that firstlight and cmdpost make, and the password field that
 * restgate follows: an account's line is the
 * one line that begins with its name followed by ':'; an edit is refused unless exactly one line is the
 * account's, so that accounts whose names contain it ("sysadmin", "nosftp") are never touched. C++ only.
 */
#ifndef SHADOWFILE_H
#define SHADOWFILE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kg {

inline constexpr const char *kShadowFile = "/etc/shadow";

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string &path);
// Writes a temporary file in the same folder and renames it over the target: a reader sees either the old or the
// new file. An existing file keeps its mode and owner; a new one gets `mode`. False when nothing was replaced. For
// root's own folders (the path is followed as it is); a file in another account's folder: ReplaceAt (fileat.h).
bool ReplaceFile(const std::string &path, const std::string &content, unsigned mode = 0644);

// The text with the account's password replaced by "!" when it holds a hash ([$./A-Za-z0-9]+); nothing when the
// account has not exactly one line or its password is already locked.
std::optional<std::string> ShadowLockUser(std::string_view shadow, std::string_view user);
// The text with the line of account `to` given the password and ageing fields of account `from` (the same text
// when they are already equal); nothing when either account has not exactly one line.
std::optional<std::string> ShadowCopyHash(std::string_view shadow, std::string_view from, std::string_view to);

// The password field of the account's line (a hash, "!", "*" or empty); nothing when the account has not exactly
// one line.
std::optional<std::string> ShadowPasswordOf(std::string_view shadow, std::string_view user);

enum class ShadowEditResult { Written, Unchanged, Refused, Failed };
// Applies an edit to /etc/shadow under the account files' lock (lckpwdf). Refused: the edit gave nothing;
// Unchanged: it gave the same text and nothing was written; Failed: the lock, the read or the write failed.
ShadowEditResult EditShadow(const std::function<std::optional<std::string>(const std::string &)> &edit);

} // namespace kg

#endif
