// Get and set commands: the stored words of a row, the caller's value as one shell word, and running the text.
//
// The stored words are the library's own table texts (script paths and fixed arguments) and are joined as they
// stand, so "python net/setipparam.py" stays two words. A caller's value is never read by the shell: it becomes one
// single-quoted word, whatever quotes, blanks, '$', ';' or line ends it holds, and the script gets it exactly as the
// caller gave it (quotes a caller put around it included).
#include "internal.h"

#include "progutil.h"

namespace cfgvault {

std::string JoinWords(const std::vector<std::optional<std::string>> &words)
{
    std::string cmd;
    for (const auto &word : words) {
        if (!word) {
            break;
        }
        cmd += *word;
        cmd += ' ';
    }
    return cmd;
}

std::string ShellQuote(std::string_view text)
{
    std::string word = "'";
    for (char c : text) {
        if (c == '\'') {
            word += "'\\''"; // close the quote, an escaped quote, open again
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

CmdResult RunCommand(const std::string &cmd, bool bCaptureOutput)
{
    kg::ProgResult res = kg::ProgRun({"/bin/sh", "-c", cmd}, {}, bCaptureOutput);
    return CmdResult{res.bStarted, res.iStatus, std::move(res.out)};
}

} // namespace cfgvault
