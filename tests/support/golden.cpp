// Golden outputs: comparison, the readable diff and the rewrite on request.
#include "golden.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kg::test {

namespace {

bool UpdateRequested()
{
    // Only exactly "1" asks for a rewrite; any other value, such as "true", compares as usual.
    const char *v = std::getenv("KG_UPDATE_GOLDEN");
    return v != nullptr && std::string_view(v) == "1";
}

std::vector<std::string> VisibleLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at each line feed and drops it, so a text ending in "\n" gives no empty last line. A
    // last line without a line feed gets a marker: "a\nb" becomes ["a", "b   (no line feed at the
    // end)"]. This makes a missing final line feed show in the diff. Empty text gives no lines.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string line = Visible(text.substr(start, end - start - (nl == std::string_view::npos ? 0 : 1)));
        if (nl == std::string_view::npos)
            line += "   (no line feed at the end)";
        lines.push_back(std::move(line));
        start = end;
    }
    return lines;
}

// A line diff (longest common subsequence): "  " same, "- " only in the golden file, "+ " only in the output.
std::string Diff(std::string_view expected, std::string_view actual)
{
    const std::vector<std::string> a = VisibleLines(expected), b = VisibleLines(actual);
    // lcs[i][j] is the length of the longest common run of lines between a[i..] and b[j..]. It is
    // filled from the end so that row i+1 and column j+1 are ready before they are read.
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;) {
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
    std::ostringstream out;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            out << "  " << a[i++] << "\n";
            ++j;
        } else if (j < b.size() && (i == a.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
            out << "+ " << b[j++] << "\n";
        } else {
            out << "- " << a[i++] << "\n";
        }
    }
    return out.str();
}

} // namespace

std::string Visible(std::string_view text)
{
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0x1b: out += "\\e"; break;
        // A literal backslash is doubled so that text reading \r cannot be mistaken for an escaped
        // CR.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\n"; break;
        default:
            // Bytes from 0x80 up pass through unchanged, so UTF-8 stays readable; 0x07 becomes
            // "\x07".
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

::testing::AssertionResult MatchesGolden(std::string_view actual, const std::string &path)
{
    if (UpdateRequested()) {
        // Binary mode with truncation writes the bytes exactly as given, and no comparison
        // follows.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
        if (!out.flush())
            return ::testing::AssertionFailure() << "KG_UPDATE_GOLDEN=1: cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    // The file is read in binary and compared byte for byte, so CRLF against LF line endings
    // counts as a mismatch.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden file " << path
                                             << " (KG_UPDATE_GOLDEN=1 writes it); the output was:\n"
                                             << Visible(actual);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string expected = all.str();
    if (expected == actual)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "output differs from " << path
                                         << " (- golden file, + output; KG_UPDATE_GOLDEN=1 rewrites it):\n"
                                         << Diff(expected, actual);
}

} // namespace kg::test
