#include "callrecord.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "progutil.h"

namespace kgsim {
namespace {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;      // no overlong forms
        else if (lead == 0xED) hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        else if (lead == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

void AppendEscapedCodePoint(std::string &out, unsigned cp)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    out += buf;
}

} // namespace

std::string JsonString(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            const size_t len = Utf8SequenceLength(bytes, i);
            if (len == 0) {
                // A stray byte is kept as the code point of the same number; the line stays valid JSON.
                char buf[3];
                const unsigned hi = 0xC0 | (c >> 6), lo = 0x80 | (c & 0x3F);
                buf[0] = static_cast<char>(hi);
                buf[1] = static_cast<char>(lo);
                out.append(buf, 2);
                ++i;
            } else {
                out.append(bytes.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) AppendEscapedCodePoint(out, c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string CallLine(std::string_view prog, std::span<const char *const> argv, long pid)
{
    std::string line = "{\"prog\": " + JsonString(prog) + ", \"argv\": [";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ", ";
        line += JsonString(argv[i] ? argv[i] : "");
    }
    line += "], \"pid\": " + std::to_string(pid) + "}\n";
    return line;
}

bool AppendCallLine(const char *logPath, std::string_view line)
{
    kg::UniqueFd fd(::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return false;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    // One write keeps the line whole for readers that do not lock; the flock orders writers.
    ssize_t n;
    do {
        n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(line.size());
}

} // namespace kgsim
