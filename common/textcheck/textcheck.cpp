/*
 * Converts outside text for three uses: showing it on a terminal, writing it as XML character
 * data, and producing strictly UTF-8 output. It also checks DNS names and e-mail values. Render
 * walks the text one character at a time through DecodeUtf8. A byte that starts no well-formed
 * character is handled on its own, so a broken sequence is never partly reused. The Target picked
 * by each public function decides what happens to controls, line ends, XML specials and bad bytes.
 * IsUtf8 shares the same decoder, which lets Utf8Text return valid text untouched.
 */
#include "textcheck.h"

#include <cctype>
#include <optional>

namespace kg {

namespace {

// The code point of the UTF-8 character at the start of text and its length; nothing when the bytes there are
// not a well-formed character (overlong forms, surrogates and values above U+10FFFF included).
struct Decoded {
    char32_t cp;
    std::size_t len;
};

// The text must not be empty, since byte 0 is read unchecked; every caller loops only while text
// is non-empty. Example: "\xc3\xa9" has b0 & 0xE0 == 0xC0, so len is 2 and cp is 0x03; then (0x03
// << 6) | 0x29 gives 0xE9, which is at least 0x80, so the result is {0xE9, 2}.
std::optional<Decoded> DecodeUtf8(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80)
        return Decoded{b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // A character cut short by the end of the text counts as malformed.
    if (text.size() < len)
        return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // The min bound rejects overlong forms: "\xc0\xaf" decodes to 0x2F, which is below 0x80, so it
    // is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return Decoded{cp, len};
}

// Caret notation of a C0 control or DEL ("^[" for ESC, "^?" for DEL), and of a C1 control with "M-" before it.
void AppendCaret(std::string &out, char32_t cp)
{
    // XOR with 0x40 maps each control to its caret letter. For example, C1 0x9B gives "M-" and
    // then 0x1B ^ 0x40 = '[', so the result is "M-^["; DEL 0x7F gives '?'.
    if (cp >= 0x80) {
        out += "M-";
        cp -= 0x80;
    }
    out += '^';
    out += static_cast<char>(cp ^ 0x40);
}

bool IsControl(char32_t cp)
{
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

enum class Target { Terminal, TerminalKeepLineEnds, Xml, Utf8 };

std::string Render(std::string_view text, Target target)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Decoded> d = DecodeUtf8(text);
        // A malformed start consumes exactly one byte and decoding restarts at the next one, so a
        // cut "\xe2\x82" yields two replacements.
        const std::size_t len = d ? d->len : 1;
        const std::string_view bytes = text.substr(0, len);
        text.remove_prefix(len);
        if (!d) {
            const auto b = static_cast<unsigned char>(bytes[0]);
            if (target == Target::Xml)
                out += "&#xFFFD;";
            else if (target == Target::Utf8)
                out += "\xEF\xBF\xBD";
            else if (b <= 0x9F) // a C1 control as a raw byte
                AppendCaret(out, b);
            else
                out += bytes;
            continue;
        }
        const char32_t cp = d->cp;
        // The UTF-8 target keeps every well-formed character, controls included; only malformed
        // bytes were replaced above.
        if (target == Target::Utf8) {
            out += bytes;
            continue;
        }
        const bool lineEnd = cp == '\r' || cp == '\n';
        // Tab is always kept. CR and LF are kept except for the plain Terminal target, which shows
        // them as ^M and ^J.
        if (cp == '\t' || (lineEnd && target != Target::Terminal)) {
            out += bytes;
        } else if (IsControl(cp)) {
            AppendCaret(out, cp);
        } else if (target != Target::Xml) {
            out += bytes;
        } else if (cp == 0xFFFE || cp == 0xFFFF) {
            out += "&#xFFFD;";
        } else {
            switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += bytes;
            }
        }
    }
    return out;
}

} // namespace

std::string VisibleText(std::string_view text, bool bKeepLineEnds)
{
    return Render(text, bKeepLineEnds ? Target::TerminalKeepLineEnds : Target::Terminal);
}

// Strips one trailing "\n" or "\r\n", renders the rest with any CR or LF made visible, and then
// appends that end back. Example: "a\r\r\n" keeps "\r\n" and shows "a\r" as "a^M"; a lone "\r" is
// not treated as a line end.
std::string VisibleLine(std::string_view line)
{
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') {
        --end;
        if (end > 0 && line[end - 1] == '\r')
            --end;
    }
    return VisibleText(line.substr(0, end)) + std::string(line.substr(end));
}

std::string XmlText(std::string_view text)
{
    return Render(text, Target::Xml);
}

std::string Utf8Text(std::string_view text)
{
    // Checking validity first lets valid text be copied without rebuilding it.
    return IsUtf8(text) ? std::string(text) : Render(text, Target::Utf8);
}

bool IsUtf8(std::string_view text)
{
    while (!text.empty()) {
        // ASCII bytes skip the decoder.
        if (static_cast<unsigned char>(text[0]) < 0x80) { // most of every text the unit holds
            text.remove_prefix(1);
            continue;
        }
        const std::optional<Decoded> d = DecodeUtf8(text);
        if (!d)
            return false;
        text.remove_prefix(d->len);
    }
    return true;
}

// Requires 1 to 253 characters, split at dots into labels of 1 to 63 letters, digits or hyphens,
// with no hyphen at either end of a label. A trailing dot leaves an empty last label, so the name
// fails.
bool DnsNameValid(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-')
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Requires exactly one '@', not at the start, and a total length below kMaxEmailText. The local
// part may contain only letters, digits and "._%+-", and the rest must pass DnsNameValid, so
// "ops@" fails on its empty domain.
bool EmailAddressValid(std::string_view value)
{
    const std::size_t at = value.find('@');
    if (value.size() >= kMaxEmailText || at == 0 || at == std::string_view::npos ||
        value.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const char c : value.substr(0, at))
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && std::string_view("._%+-").find(c) == std::string_view::npos)
            return false;
    return DnsNameValid(value.substr(at + 1));
}

bool EmailUserNameValid(std::string_view value)
{
    // The value must be at least one character long and shorter than kMaxEmailText; every other
    // byte is allowed except the ones refused below.
    if (value.empty() || value.size() >= kMaxEmailText)
        return false;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // cmdpost parts words at blanks, tabs and commas, the REST service joins words with ';', and a double quote
        // opens or closes a word.
        if (c == ';' || c == ' ' || c == ',' || c == '"' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace kg
