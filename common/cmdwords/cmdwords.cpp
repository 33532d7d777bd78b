/*
 * Splits command lines into words in place and tells which command a direct line names.
 * CmdDirectWords first passes the line to CmdDirectLine, which turns each ';' into a blank and
 * limits how many there were. CmdSplitLine then cuts the line at blanks, tabs, commas, line ends
 * and quotes, and the words are copied out. CmdDirectNames compares the first word, or the word
 * after a "set" or "get" word, with a command name.
 */
#include "cmdwords.h"

#include <strings.h>

#include <algorithm>

namespace kg {

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

// Words are ended by writing '\0' into pcLine, and argv points into it, so the line must outlive
// argv. A quote starts a new word even in the middle of one: ab"cd"ef gives ab, cd and ef, and ""
// gives one empty word. The answer is -1 for an unclosed quote, a line end inside quotes, or more
// than iLimit words; *piArgc holds the words counted so far.
int CmdSplitLine(char *pcLine, int *piArgc, char **argv, int iLimit)
{
    bool inWord = false;
    bool inQuote = false;
    *piArgc = 0;
    if (pcLine == nullptr)
        return 0;
    // The limit is checked when a word starts, so only the word past iLimit fails.
    auto begin = [&](char *p) {
        if (*piArgc >= iLimit)
            return false;
        argv[*piArgc] = p;
        return true;
    };
    for (char *p = pcLine; *p != '\0'; ++p) {
        const char c = *p;
        if (inQuote) {
            if (IsLineEnd(c))
                return -1;
            if (c == '"') {
                *p = '\0';
                ++*piArgc;
                inQuote = false;
            }
            continue;
        }
        if (IsSeparator(c) || IsLineEnd(c)) {
            if (inWord) {
                *p = '\0';
                ++*piArgc;
                inWord = false;
            }
        } else if (c == '"') {
            if (inWord) {
                *p = '\0';
                ++*piArgc;
                inWord = false;
            }
            if (!begin(p + 1))
                return -1;
            inQuote = true;
        } else if (!inWord) {
            if (!begin(p))
                return -1;
            inWord = true;
        }
    }
    if (inQuote)
        return -1;
    if (inWord)
        ++*piArgc;
    return 0;
}

bool CmdDirectLine(std::string &line)
{
    // The ';' are counted before they become blanks, so a ';' inside quotes is counted and also
    // split into a blank.
    const long separators = std::count(line.begin(), line.end(), ';');
    std::replace(line.begin(), line.end(), ';', ' ');
    return separators <= kCmdDirectSeparators;
}

bool CmdIsSetWord(const char *pcWord)
{
    return pcWord && (strcasecmp(pcWord, "set") == 0 || strcasecmp(pcWord, "s") == 0);
}

bool CmdIsGetWord(const char *pcWord)
{
    return pcWord && (strcasecmp(pcWord, "get") == 0 || strcasecmp(pcWord, "g") == 0);
}

bool CmdNameIs(const char *pcName, const char *pcWord)
{
    // At most 80 characters are compared, with case ignored; a shorter word must match up to its
    // terminator, so "Versio" does not match "Version".
    return pcName != nullptr && pcWord != nullptr && strncasecmp(pcName, pcWord, 80) == 0;
}

std::optional<std::vector<std::string>> CmdDirectWords(std::string_view command)
{
    std::string line(command);
    if (!CmdDirectLine(line))
        return std::nullopt;
    // At most kCmdSessionWords words; a line with more fails rather than being cut.
    char *argv[kCmdSessionWords] = {};
    int argc = 0;
    if (CmdSplitLine(line.data(), &argc, argv, kCmdSessionWords) != 0)
        return std::nullopt;
    return std::vector<std::string>(argv, argv + argc);
}

bool CmdDirectNames(std::string_view command, const char *pcName)
{
    const std::optional<std::vector<std::string>> words = CmdDirectWords(command);
    if (!words || words->empty())
        return false;
    const std::vector<std::string> &w = *words;
    const bool form = CmdIsSetWord(w[0].c_str()) || CmdIsGetWord(w[0].c_str());
    if (form)
        return w.size() >= 2 && CmdNameIs(pcName, w[1].c_str());
    return CmdNameIs(pcName, w[0].c_str());
}

} // namespace kg
