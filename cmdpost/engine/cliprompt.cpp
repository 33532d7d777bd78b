// Questions a command asks its user: a further line, yes or no, a password.
#include "engine/prompt.h"
#include "engine/dispatch.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

int CLIGetAnotherLine(PCLIDATA pThis, char *pcBuf, int iMax)
{
    if (pcBuf == nullptr || iMax <= 0)
        return 0;
    int n = pThis->GetLine != nullptr ? pThis->GetLine(pThis->pTty, pcBuf, iMax) : 0;
    // The reader may claim more than it was given room for, or fail: never index past the buffer.
    if (n < 0)
        n = 0;
    if (n > iMax - 1)
        n = iMax - 1;
    pcBuf[n] = '\0';
    return n;
}

int CLIConfirmYN(PCLIDATA pThis, const char *pcPrompt)
{
    if (pThis->dwFlags & CLI_FLAG_AUTO_YES)
        return 1;
    pThis->SrlPrintf("%s", pcPrompt);
    char answer[8];
    CLIGetAnotherLine(pThis, answer, sizeof answer);
    pThis->SrlPrintf("%s", "\r\n");
    return answer[0] == 'Y' || answer[0] == 'y';
}

namespace {

// Cuts the text at its first CR and at its first LF; answers the length of what remains.
size_t Chomp(char *pcText)
{
    pcText[std::strcspn(pcText, "\r\n")] = '\0';
    return std::strlen(pcText);
}

// A line read with echo off, its line end cut; answers its length.
size_t ReadSecret(PCLIDATA pThis, char *pcOut, int iMax)
{
    TTYIoctlQG6620(pThis->pTty, TTY_IOCTL_ECHO, 0);
    std::memset(pcOut, 0, static_cast<size_t>(iMax));
    // The rest of a line longer than the room given is dropped: none of a typed secret may be left for the next
    // read, where it would run as a command (or, after the shell escape, as a shell line).
    const int iRead = CLIGetAnotherLine(pThis, pcOut, iMax);
    if (iRead == iMax - 1 && std::strpbrk(pcOut, "\r\n") == nullptr)
        TTYDropUnreadLine(pThis->pTty);
    const size_t n = Chomp(pcOut);
    TTYIoctlQG6620(pThis->pTty, TTY_IOCTL_ECHO, 1);
    return n;
}

} // namespace

int CLIInputPassword(PCLIDATA pThis, char *pcOut, int iMax)
{
    if (pcOut == nullptr || iMax <= 0)
        return 0;
    const size_t n = ReadSecret(pThis, pcOut, iMax);
    return std::strpbrk(pcOut, " \t") == nullptr && n <= static_cast<size_t>(iMax);
}

int CLILinuxPasswordRules(PCLIDATA pThis, const char *pcPassword)
{
    static const struct {
        char c;
        const char *pcWhy;
    } kRefused[] = {{' ', "\r\nPassword cannot contain spaces\r\n"},
                    {'\t', "\r\nPassword cannot contain tabs\r\n"},
                    {'\'', "\r\nPassword cannot contain apostrophes\r\n"},
                    {'\\', "\r\nPassword cannot contain backslashes\r\n"},
                    {';', "\r\nPassword cannot contain semicolons\r\n"},
                    {'"', "\r\nPassword cannot contain quotation marks\r\n"}};
    for (const auto &r : kRefused) {
        if (std::strchr(pcPassword, r.c) != nullptr) {
            pThis->SrlPrintf("%s", r.pcWhy);
            return 0;
        }
    }
    const std::string_view text(pcPassword);
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (std::all_of(text.begin(), text.end(), isAlpha)) {
        pThis->SrlPrintf("%s",
                         "\r\nPassword must contain at least one non-alphabetical character (not a-z or A-Z)\r\n");
        return 0;
    }
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        pThis->SrlPrintf("%s", "\r\nPassword must contain at least one numeral character (0-9)\r\n");
        return 0;
    }
    return 1;
}

int CLIInputLinuxPassword(PCLIDATA pThis, char *pcOut, int iMax)
{
    if (pcOut == nullptr || iMax <= 0)
        return 0;
    // Input that has ended answers nothing: the question fails without a rule's message.
    if (ReadSecret(pThis, pcOut, iMax) == 0 && pThis->pTty != nullptr && pThis->pTty->bEndOfInput)
        return 0;
    return CLILinuxPasswordRules(pThis, pcOut);
}

int DumpAllGetLine(pTTYControl, char *, int iLen)
{
    return iLen;
}

pid_t VexoLinuxPromptDoCmd(PCLIDATA pThis)
{
    if (CLIReadInputLine(pThis) == 0 && pThis->pTty != nullptr && pThis->pTty->bEndOfInput)
        return 0;
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The engineering shell's line, deliberately through the shell: only a console session that typed the
    // administrator's password at Cmd gets here.
    (void)!system(pThis->acInputBuf);
    pThis->SrlPrintf("%s", "\r\n> ");
    _exit(0);
}
