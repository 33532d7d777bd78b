#include "headcheck.h"

#include "textutil.h"

#include <strings.h>

#include <algorithm>

namespace restgate {

namespace {

bool IsTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A field value's bytes: visible characters, blanks and tabs, and bytes past ASCII.
bool IsValueChar(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

// A request line as HTTP/1.1 writes it: a method (a token), one space, a target without blanks or controls, one
// space, the version. Two spaces anywhere (which the library reads past) make it another.
bool RequestLineIsPlain(std::string_view line)
{
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == 0 || first == std::string_view::npos || last == first + 1 || last == first) {
        return false;
    }
    for (unsigned char c : line.substr(0, first)) {
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    for (unsigned char c : line.substr(first + 1, last - first - 1)) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    const std::string_view version = line.substr(last + 1);
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

} // namespace

bool FieldNameIs(std::string_view name, std::string_view lowerName)
{
    return name.size() == lowerName.size() && strncasecmp(name.data(), lowerName.data(), name.size()) == 0;
}

bool HeadIsPlain(std::string_view head)
{
    std::size_t pos = head.find("\r\n");
    if (pos == std::string_view::npos) {
        return false;
    }
    const std::string_view requestLine = head.substr(0, pos);
    if (!RequestLineIsPlain(requestLine)) {
        return false;
    }
    const bool http11 = requestLine.ends_with(" HTTP/1.1");
    pos += 2;
    int hosts = 0;
    for (;;) {
        const std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) {
            break; // the head's end
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            return false; // (a line beginning with a blank or a tab, a folded field, has no token before it)
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        for (unsigned char c : name) {
            if (!IsTokenChar(c)) {
                return false;
            }
        }
        for (unsigned char c : value) {
            if (!IsValueChar(c)) {
                return false;
            }
        }
        const bool framing = FieldNameIs(name, "content-length") || FieldNameIs(name, "transfer-encoding");
        if (framing && (value.find('%') != std::string_view::npos || Trim(value).empty())) {
            return false;
        }
        hosts += FieldNameIs(name, "host") ? 1 : 0;
    }
    return pos == head.size() && (!http11 || hosts == 1) && hosts <= 1;
}

std::optional<std::string> HeadWithout(std::string_view head, std::initializer_list<std::string_view> lowerNames)
{
    std::optional<std::string> out;
    std::size_t pos = head.find("\r\n") + 2;
    std::size_t kept = 0; // of `head`, copied to `out`
    while (pos + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", pos) + 2;
        const std::string_view name = head.substr(pos, head.find(':', pos) - pos);
        if (std::any_of(lowerNames.begin(), lowerNames.end(), [&](std::string_view n) { return FieldNameIs(name, n); })) {
            if (!out) {
                out.emplace();
                out->reserve(head.size());
            }
            out->append(head.substr(kept, pos - kept));
            kept = end;
        }
        pos = end;
    }
    if (out) {
        out->append(head.substr(kept));
    }
    return out;
}

bool SettleHead(httplib::Request &req)
{
    bool close = req.version != "HTTP/1.1";
    const auto fields = req.headers.equal_range("Connection");
    for (auto it = fields.first; it != fields.second && !close; ++it) {
        std::string_view options = it->second;
        while (!options.empty() && !close) {
            const std::size_t comma = std::min(options.find(','), options.size());
            close = FieldNameIs(Trim(options.substr(0, comma)), "close");
            options.remove_prefix(std::min(comma + 1, options.size()));
        }
    }
    if (close) {
        // (The library writes "Connection: close", and no Keep-Alive field, for a request saying close itself.)
        req.headers.erase("Connection");
        req.headers.emplace("Connection", "close");
    }
    return close;
}

} // namespace restgate
