// Splits a command line into words in place: blanks, tabs and commas part words, double quotes make one word of
// what they enclose (an empty pair is an empty word).
#include "engine/cli.h"

namespace {

constexpr int kSessionWordLimit = 15;  // words a session's line may hold
constexpr int kBareWordLimit = 121;    // words of a line split without a session

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

int CLIParseCmdLine(char *pcCmd, int *piArgc, char **argv, PCLIDATA pThis)
{
    const int limit = pThis ? kSessionWordLimit : kBareWordLimit;
    bool inWord = false;
    bool inQuote = false;
    *piArgc = 0;
    if (pcCmd == nullptr)
        return 0;
    auto begin = [&](char *p) {
        if (*piArgc >= limit)
            return false;
        argv[*piArgc] = p;
        return true;
    };
    for (char *p = pcCmd; *p != '\0'; ++p) {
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
