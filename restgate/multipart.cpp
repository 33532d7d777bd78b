/*
 * Parses a multipart/form-data body into its parts, along with the header values such a body
 * relies on. httpGetFormData finds the first delimiter and walks the parts. For each part it
 * splits off the head, reads it with PartHeaders, and requires a form-data Content-Disposition,
 * whose parameters ScanParams reads through a Scanner. ParseMediaType reads a type/subtype with
 * parameters using the same Scanner and ScanParams. Any failure gives nullopt, and the form
 * functions also set `error`; restJsonData and restDataFile then choose a part of the result by
 * its name.
 */
#include "multipart.h"

#include "textutil.h"

#include <cstring>

namespace restgate {

namespace {

// Reads a header value word by word: tokens, quoted strings and separators, with optional (folded) white space
// between any two of them.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    // Spaces and tabs, and a line break followed by one of them (a folded line).
    void skipSpace()
    {
        // A CRLF counts as space only when a blank or tab follows it, so that the three characters
        // are skipped together. A bare line break stops the skipping, and the caller then fails on
        // it as an unexpected character.
        for (;;) {
            if (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) {
                ++m_pos;
            } else if (m_text.compare(m_pos, 2, "\r\n") == 0 && m_pos + 2 < m_text.size() &&
                       (m_text[m_pos + 2] == ' ' || m_text[m_pos + 2] == '\t')) {
                m_pos += 3;
            } else {
                return;
            }
        }
    }

    // The separator `c`, after optional white space.
    bool take(char c)
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // A run of characters other than control characters, blank, tab and the separators.
    std::optional<std::string> token()
    {
        skipSpace();
        std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsTokenChar(m_text[m_pos])) {
            ++m_pos;
        }
        // An empty run gives nullopt, so ScanParams can try a quoted string at the same place
        // instead.
        if (m_pos == start) {
            return std::nullopt;
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    // Text in double quotes; a backslash stands for the character after it.
    std::optional<std::string> quotedString()
    {
        skipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
            return std::nullopt;
        }
        // The scan uses a local position, so m_pos moves only on success; a failed attempt leaves
        // it at the opening quote. For example, "a\"b" in quotes yields a"b.
        std::size_t pos = m_pos + 1;
        std::string out;
        while (pos < m_text.size()) {
            const char c = m_text[pos++];
            if (c == '"') {
                m_pos = pos;
                return out;
            }
            if (c == '\\') {
                // A backslash at the very end, or a control character other than tab, makes the
                // whole string invalid.
                if (pos == m_text.size()) {
                    break;
                }
                out += m_text[pos++];
            } else if (IsControl(c) && c != '\t') {
                break;
            } else {
                out += c;
            }
        }
        return std::nullopt;
    }

private:
    static bool IsControl(char c)
    {
        auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    }
    // Bytes of 128 and above are neither controls nor separators, so they count as token
    // characters; tab is a control and ends a token.
    static bool IsTokenChar(char c) { return !IsControl(c) && c != ' ' && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr; }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// "; name=value" parameters to the end of the value; names in lower case.
bool ScanParams(Scanner &s, std::map<std::string, std::string> &params, std::string &error)
{
    // Each parameter's value is a token or a quoted string. Names are lowered and a later
    // duplicate overwrites an earlier one: "; Name=x; name=y" leaves name=y, while values keep
    // their case.
    while (s.take(';')) {
        auto name = s.token();
        if (!name) {
            error = "expected a token";
            return false;
        }
        if (!s.take('=')) {
            error = "expected \"=\"";
            return false;
        }
        auto value = s.token();
        if (!value) {
            value = s.quotedString();
        }
        if (!value) {
            error = "expected quoted string";
            return false;
        }
        params[Lower(*name)] = std::move(*value);
    }
    // Only white space may follow the last parameter; "a=b c" fails at c.
    s.skipSpace();
    if (!s.atEnd()) {
        error = "expected \";\" or the end";
        return false;
    }
    return true;
}

// The part's head: one header a line, a line that begins with white space continuing the one before it. Names in
// lower case, values without the white space around them.
std::map<std::string, std::string> PartHeaders(std::string_view head)
{
    std::map<std::string, std::string> headers;
    std::string *last = nullptr;
    // A continuation line keeps its CRLF and leading blank, which Scanner::skipSpace later reads
    // as folded space. A line without a colon, or a repeated header, sets `last` to null, so the
    // lines that continue it are dropped.
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (last != nullptr) {
                *last += "\r\n" + std::string(line);
            }
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            last = nullptr;
            continue;
        }
        // The first of a repeated header counts.
        auto [it, added] = headers.try_emplace(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
        last = added ? &it->second : nullptr;
    }
    // Trimmed again because continuation lines were appended untrimmed after the first trim.
    for (auto &[name, value] : headers) {
        value = Trim(value);
    }
    return headers;
}

} // namespace

std::optional<MediaType> ParseMediaType(std::string_view value)
{
    // "Text/HTML; Charset=UTF-8" gives type "text", subtype "html" and params {charset: "UTF-8"}.
    // The scan error is discarded here; only nullopt reports failure.
    Scanner s(value);
    MediaType type;
    auto major = s.token();
    if (!major || !s.take('/')) {
        return std::nullopt;
    }
    auto minor = s.token();
    std::string error;
    if (!minor || !ScanParams(s, type.params, error)) {
        return std::nullopt;
    }
    type.type = Lower(*major);
    type.subtype = Lower(*minor);
    return type;
}

std::optional<std::map<std::string, std::string>> _parseFormDataContentDisposition(std::string_view value,
                                                                                   std::string &error)
{
    Scanner s(value);
    // The first word must be exactly form-data, in that case; a missing token compares unequal
    // too.
    if (s.token() != "form-data") {
        error = "expected \"form-data\"";
        return std::nullopt;
    }
    std::map<std::string, std::string> params;
    if (!ScanParams(s, params, error)) {
        return std::nullopt;
    }
    return params;
}

std::optional<HttpForm> httpGetFormData(std::string_view body, std::string_view boundary, std::string &error)
{
    if (boundary.empty()) {
        error = "no boundary";
        return std::nullopt;
    }
    // Boundary "xyz" gives delimiter "--xyz" and next "\r\n--xyz". A part's content therefore ends
    // before the CRLF that precedes the following delimiter.
    const std::string delimiter = "--" + std::string(boundary);
    const std::string next = "\r\n" + delimiter;
    // The first delimiter opens the body or a line of it; what comes before is a preamble.
    std::size_t pos = 0;
    // A body that opens with the delimiter has no preamble; otherwise the first CRLF-delimiter
    // marks where the parts begin.
    if (body.compare(0, delimiter.size(), delimiter) == 0) {
        pos = delimiter.size();
    } else if (auto at = body.find(next); at != std::string_view::npos) {
        pos = at + next.size();
    } else {
        error = "no delimiter";
        return std::nullopt;
    }
    HttpForm parts;
    for (;;) {
        // Right after a delimiter, "--" closes the form. Otherwise only blanks and then CRLF may
        // follow.
        if (body.compare(pos, 2, "--") == 0) {
            return parts; // the closing delimiter; an epilogue after it is passed over
        }
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) {
            ++pos;
        }
        if (body.compare(pos, 2, "\r\n") != 0) {
            error = "the body ends inside a delimiter line";
            return std::nullopt;
        }
        pos += 2;
        std::string_view head;
        // A part with an empty head has no headers, so it fails below for lack of a
        // Content-Disposition.
        if (body.compare(pos, 2, "\r\n") == 0) {
            pos += 2; // a part without headers
        } else {
            auto end = body.find("\r\n\r\n", pos);
            if (end == std::string_view::npos) {
                error = "the body ends inside a part's head";
                return std::nullopt;
            }
            head = body.substr(pos, end - pos);
            pos = end + 4;
        }
        // The first CRLF-delimiter after the head ends the content.
        auto end = body.find(next, pos);
        if (end == std::string_view::npos) {
            error = "the body ends inside a part";
            return std::nullopt;
        }
        auto headers = PartHeaders(head);
        auto disposition = headers.find("content-disposition");
        if (disposition == headers.end()) {
            error = "a part without Content-Disposition";
            return std::nullopt;
        }
        auto params = _parseFormDataContentDisposition(disposition->second, error);
        if (!params) {
            return std::nullopt;
        }
        HttpFormElement part;
        // operator[] makes a part without a name parameter get an empty name.
        part.name = (*params)["name"];
        auto type = headers.find("content-type");
        part.contentType = type != headers.end() ? type->second : "application/octet-stream";
        part.content = body.substr(pos, end - pos);
        parts.push_back(std::move(part));
        pos = end + next.size();
    }
}

namespace {
// The loop does not stop at a match, so the last part with the name is returned; it returns
// nullptr when there is none.
const HttpFormElement *Named(const HttpForm &form, std::string_view name)
{
    const HttpFormElement *found = nullptr;
    for (const auto &part : form) {
        if (part.name == name) {
            found = &part;
        }
    }
    return found;
}
} // namespace

const HttpFormElement *restJsonData(const HttpForm &form)
{
    return Named(form, "JsonData");
}

const HttpFormElement *restDataFile(const HttpForm &form)
{
    return Named(form, "FileData");
}

} // namespace restgate
