#include "headcheck.h"

#include <strings.h>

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

bool NameIs(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

} // namespace

bool HeadIsPlain(std::string_view head)
{
    std::size_t pos = head.find("\r\n");
    if (pos == std::string_view::npos) {
        return false;
    }
    const std::string_view requestLine = head.substr(0, pos);
    if (requestLine.find('\r') != std::string_view::npos) {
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
        const bool framing = NameIs(name, "content-length") || NameIs(name, "transfer-encoding");
        if (framing && value.find('%') != std::string_view::npos) {
            return false;
        }
        hosts += NameIs(name, "host") ? 1 : 0;
    }
    return pos == head.size() && (!http11 || hosts == 1) && hosts <= 1;
}

} // namespace restgate
