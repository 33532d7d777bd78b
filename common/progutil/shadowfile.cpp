// Whole-file replacement and the account edits of /etc/shadow.
#include "shadowfile.h"
#include "fileat.h"
#include "progutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Splits text into views that keep their '\n', so joining them gives the text back unchanged; a
// last line without a line end is kept as it is, and empty text gives no lines. The views point
// into text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, nl + 1));
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// These are the characters of a crypt-style hash; '!', '*' and ':' are not among them, which is
// how ShadowLockUser tells a live hash from a locked or absent one.
bool IsHashChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
           c == '/';
}

// The line of an account (its name followed by ':'); npos when there is none or more than one.
size_t FindAccount(const std::vector<std::string_view> &lines, std::string_view user)
{
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The name followed at once by ':' must match, so "superuser" is not taken for "user", nor
        // "admin2" for "admin", and a name that appears only in another account's fields never
        // matches.
        if (lines[i].size() > user.size() && lines[i].substr(0, user.size()) == user && lines[i][user.size()] == ':') {
            // A second match gives npos, so when two lines hold one account neither is edited.
            if (found != std::string_view::npos) {
                return std::string_view::npos;
            }
            found = i;
        }
    }
    return found;
}

// Rebuilds the text, with replacement in place of line iReplace; the replacement must bring its
// own line end.
std::string Join(const std::vector<std::string_view> &lines, size_t iReplace, const std::string &replacement)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += i == iReplace ? std::string_view(replacement) : lines[i];
    }
    return out;
}

} // namespace

namespace kg {

// Plain reads rather than a file stream: the libraries linking this keep no stream and locale machinery to load.
std::optional<std::string> ReadWholeFile(const std::string &path)
{
    kg::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    ReadAll(fd.get(), text);
    return text;
}

bool ReplaceFile(const std::string &path, const std::string &content, unsigned mode)
{
    const size_t slash = path.rfind('/');
    // This is the folder part of path: "." for a bare name, "/" for a file at the root, and "/etc"
    // for "/etc/shadow", whose name is then "shadow".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    kg::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // For a bare name, slash is npos and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    return dirFd && ReplaceAt(dirFd.get(), path.substr(slash + 1), content, mode, true);
}

std::optional<std::string> ShadowLockUser(std::string_view shadow, std::string_view user)
{
    auto lines = Lines(shadow);
    size_t i = FindAccount(lines, user);
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view line = lines[i];
    // start is the first character of the password field, just past "user:"; end is the ':' after
    // it, and an empty field is not locked.
    size_t start = user.size() + 1;
    size_t end = line.find(':', start);
    if (end == std::string_view::npos || end == start) {
        return std::nullopt;
    }
    for (size_t k = start; k < end; ++k) {
        if (!IsHashChar(line[k])) {
            return std::nullopt; // already locked ("!", "*", "!hash") or not a hash
        }
    }
    // Only the password field becomes "!"; the name and the fields after it are kept byte for
    // byte, e.g. "user:$1$ab$cd:1::::::\n" becomes "user:!:1::::::\n".
    std::string locked = std::string(line.substr(0, start)) + "!" + std::string(line.substr(end));
    return Join(lines, i, locked);
}

std::optional<std::string> ShadowCopyHash(std::string_view shadow, std::string_view from, std::string_view to)
{
    auto lines = Lines(shadow);
    size_t iFrom = FindAccount(lines, from);
    size_t iTo = FindAccount(lines, to);
    if (iFrom == std::string_view::npos || iTo == std::string_view::npos) {
        return std::nullopt;
    }
    // rest is everything after "from:": the password, the ageing fields and the line end, so the
    // target gets all of them.
    std::string_view rest = lines[iFrom].substr(from.size() + 1);
    std::string copied = std::string(to) + ":" + std::string(rest);
    // The line end follows the target's line. If from is an unterminated last line, '\n' is added
    // when the target had one; if the target is the unterminated last line, the '\n' is dropped,
    // so the file's end stays as it was.
    if (copied.back() != '\n') {
        copied += lines[iTo].back() == '\n' ? "\n" : "";
    } else if (lines[iTo].back() != '\n') {
        copied.pop_back(); // the last line of the file keeps having no line end
    }
    return Join(lines, iTo, copied);
}

std::optional<std::string> ShadowPasswordOf(std::string_view shadow, std::string_view user)
{
    auto lines = Lines(shadow);
    size_t i = FindAccount(lines, user);
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = lines[i].substr(user.size() + 1);
    // The field ends at the next ':' or the line end, whichever comes first; with neither, both
    // finds are npos and the rest of the line is taken.
    return std::string(rest.substr(0, std::min(rest.find(':'), rest.find('\n'))));
}

// Holds the shadow lock across the read, edit and write, so no other lckpwdf user changes the file
// between them. Refused when edit gives nullopt, Unchanged when it gives the same text (the file
// is then not rewritten), Failed when the lock, read or write fails.
ShadowEditResult EditShadow(const std::function<std::optional<std::string>(const std::string &)> &edit)
{
    if (lckpwdf() != 0) {
        return ShadowEditResult::Failed;
    }
    ShadowEditResult result = ShadowEditResult::Failed;
    if (auto text = ReadWholeFile(kShadowFile)) {
        auto edited = edit(*text);
        result = !edited              ? ShadowEditResult::Refused
                 : *edited == *text   ? ShadowEditResult::Unchanged
                 : ReplaceFile(kShadowFile, *edited, 0640) ? ShadowEditResult::Written
                                                           : ShadowEditResult::Failed;
    }
    ulckpwdf();
    return result;
}

} // namespace kg
