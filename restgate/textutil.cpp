/*
 * Text helpers for the parsers and handlers: trimming, splitting into lines and fields, prefix
 * handling, lower-casing, strict integer parsing, query-string decoding and a bound on a text's
 * JSON-escaped size. Each takes a string_view and answers an owned string or container. splitLines
 * builds on Trim, removePrefix on StartsWith, and QueryParamsOf decodes every name and value
 * through FormDecode.
 */
#include "textutil.h"

#include <cctype>
#include <charconv>

namespace restgate {

namespace {
// std::isspace on a negative char is undefined, so bytes past 0x7f are first cast to unsigned
// char.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
} // namespace

std::string Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        // On the last line find gives npos, and substr(0, npos) takes the rest. Trim also drops
        // the '\r' of a "\r\n" line end.
        auto end = text.find('\n');
        std::string line = Trim(text.substr(0, end));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A run shorter than minBlanks stays inside the field as written: "a b  c" with minBlanks 2 gives
// "a b" and "c". Such a short run at either end stays on the field too, and minBlanks 0 splits
// like 1.
std::vector<std::string> SplitFields(std::string_view line, std::size_t minBlanks)
{
    std::vector<std::string> fields;
    std::string current;
    std::size_t i = 0;
    while (i < line.size()) {
        if (IsSpace(line[i])) {
            std::size_t run = 0;
            while (i + run < line.size() && IsSpace(line[i + run])) {
                ++run;
            }
            if (run >= minBlanks) {
                if (!current.empty()) {
                    fields.push_back(std::move(current));
                }
                current.clear();
            } else {
                current.append(line.substr(i, run));
            }
            i += run;
        } else {
            current.push_back(line[i++]);
        }
    }
    if (!current.empty()) {
        fields.push_back(std::move(current));
    }
    return fields;
}

// substr clamps its count, so a text shorter than the prefix compares unequal and is never read
// past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string removePrefix(std::string_view text, std::string_view prefix)
{
    return std::string(StartsWith(text, prefix) ? text.substr(prefix.size()) : text);
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// from_chars takes a leading '-' but no '+' or blank, the whole text must be used, and a number
// beyond long gives an error, so each of these answers nothing.
std::optional<long> intTryParseInt(std::string_view text)
{
    long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

namespace {
// "%XX" escapes decoded, '+' a blank; an escape without two hexadecimal digits stays as it is.
std::string FormDecode(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
} // namespace

std::map<std::string, std::vector<std::string>> QueryParamsOf(std::string_view target)
{
    std::map<std::string, std::vector<std::string>> params;
    auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return params;
    }
    std::string_view query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        // A trailing '&' leaves an empty query, which ends the loop; "a=1&&b" gives a: "1" and b:
        // "".
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        auto eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (name.empty()) {
            continue; // "=value": a value without a name
        }
        // Repeated names append in order: "a=1&a=2" gives a: "1", "2". Later '=' signs belong to
        // the value: "x=a=b" gives "a=b".
        params[FormDecode(name)].push_back(FormDecode(value));
    }
    return params;
}

// Each byte past ASCII is counted three, so a two-byte character such as "é" counts 6 though it
// may be written in 2: the answer is an upper bound. DEL (0x7f) counts one.
std::size_t JsonTextBytes(std::string_view text)
{
    std::size_t bytes = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            bytes += 2;
        } else if (c < 0x20) {
            bytes += 6;
        } else if (c >= 0x80) {
            bytes += 3;
        } else {
            ++bytes;
        }
    }
    return bytes;
}

} // namespace restgate
