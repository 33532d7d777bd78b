// Command lists: look-up by name and identifier, the hide and disable marks, the sorted lists behind Help and
// tab completion.
#include "engine/cmdtable.h"
#include "engine/session.h"
#include "util/debug.h"

#include "cmdwords.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

// The enabled command list set by CLIHwInit. CLICmdCompare, CLISortCmdList and CliTabComplete read
// names through it, so CLIHwInit must run before sorting or completing.
PPCLI_CMD_TBL ppCLICmd = nullptr;
// The number of entries at the front of g_sortedTab that CliTabComplete searches. CLIInitMemory
// sets it to 0 and CLISortCmdList sets it to the new size.
DWORD dwNumCLITabCommands = 0;

namespace {

std::vector<DWORD> g_sorted;    // identifiers of the enabled list, by name
std::vector<DWORD> g_sortedTab; // tab-completion candidates, by name
// Set only by CLIInitMemory. Sorting, the sorted list and completion refuse to work until it is
// true.
bool g_memoryReady = false;

// A list ends at a null entry or at a sentinel whose identifier equals CLI_NUMBER_OF_COMMANDS.
// Every loop in this file stops there, so the sentinel itself is never counted, matched or marked.
bool AtEnd(PCLI_CMD_TBL p)
{
    return p == nullptr || p->dwIdentifier == CLI_NUMBER_OF_COMMANDS;
}

bool ListMissing(PPCLI_CMD_TBL ppList)
{
    if (ppList == nullptr || ppList[0] == nullptr) {
        cmdpostdebug0("Could not initialize ppCLICmdTbl\r\n");
        return true;
    }
    return false;
}

// A linear search that returns only the first entry with the identifier. The getters below
// therefore see only that entry, while MarkAll marks every entry that shares the identifier.
PCLI_CMD_TBL FirstWithId(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    for (PPCLI_CMD_TBL pp = ppList; !AtEnd(*pp); ++pp) {
        if ((*pp)->dwIdentifier == dwId)
            return *pp;
    }
    return nullptr;
}

bool NameIs(const char *pcName, const char *pcWord)
{
    return kg::CmdNameIs(pcName, pcWord);
}

} // namespace

// An identifier of 0 or above CLI_NUMBER_OF_COMMANDS is reported on standard output but still
// counted.
int CLICmdCount(PPCLI_CMD_TBL ppList)
{
    if (ppList == nullptr || ppList[0] == nullptr) {
        cmdpostdebug0("Could not initialize ppEnCLICmdTbl\r\n");
        return 0;
    }
    int n = 0;
    for (PPCLI_CMD_TBL pp = ppList; !AtEnd(*pp); ++pp) {
        if ((*pp)->dwIdentifier == 0 || (*pp)->dwIdentifier > CLI_NUMBER_OF_COMMANDS)
            printf("CLI CMD table error- most likely missing NVR KEY: %s\r\n", (*pp)->pcCmdName);
        ++n;
    }
    return n;
}

void CLIHwInit(void)
{
    ppCLICmd = GetHwcCliEnCmdList();
}

// Searches the full list, ignoring the disable mark, so it can find commands the enabled list
// would refuse.
PCLI_CMD_TBL CLICmdLookupWithDebug(const char *pcName)
{
    PPCLI_CMD_TBL ppAll = GetHwCliAllCmdsPtr();
    if (ppAll == nullptr || ppAll[0] == nullptr) {
        cmdpostdebug0("Could not initialize pointer\r\n");
        return nullptr;
    }
    for (PPCLI_CMD_TBL pp = ppAll; !AtEnd(*pp); ++pp) {
        if (NameIs((*pp)->pcCmdName, pcName))
            return *pp;
    }
    return nullptr;
}

PCLI_CMD_TBL CLICmdLookup(PPCLI_CMD_TBL ppList, const char *pcName, PCLIDATA pThis)
{
    if (pcName == nullptr || ListMissing(ppList))
        return nullptr;
    for (PPCLI_CMD_TBL pp = ppList; !AtEnd(*pp); ++pp) {
        // A name is accepted only if the first entry with its identifier lacks NullCmd. For a
        // session with debug access, a miss then falls back to the full list.
        if (NameIs((*pp)->pcCmdName, pcName) && CLIGetEnabledCmd(ppList, (*pp)->dwIdentifier))
            return *pp;
    }
    if (pThis != nullptr && (pThis->dwAccess & CLI_ACCESS_DEBUG))
        return CLICmdLookupWithDebug(pcName);
    return nullptr;
}

const char *CLICmdGetName(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    if (ListMissing(ppList))
        return nullptr;
    if (PCLI_CMD_TBL p = FirstWithId(ppList, dwId))
        return p->pcCmdName;
    // When the identifier is not in the given list, the name comes from the full list, so sorting
    // and completion still get a name.
    PPCLI_CMD_TBL ppAll = GetHwCliAllCmdsPtr();
    if (ppAll == nullptr || ppAll[0] == nullptr) {
        cmdpostdebug0("Could not initialize ppAllCLICmdTbl\r\n");
        return nullptr;
    }
    PCLI_CMD_TBL p = FirstWithId(ppAll, dwId);
    return p ? p->pcCmdName : nullptr;
}

const char *CLICmdGetHelpText(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    if (ListMissing(ppList))
        return nullptr;
    PCLI_CMD_TBL p = FirstWithId(ppList, dwId);
    return p ? p->pcHelpText : nullptr;
}

DWORD CLICmdGetFlags(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    if (ListMissing(ppList))
        return 0;
    PCLI_CMD_TBL p = FirstWithId(ppList, dwId);
    return p ? p->dwFlags : 0;
}

int CLIGetEnabledCmd(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    if (ListMissing(ppList))
        return 0;
    PCLI_CMD_TBL p = FirstWithId(ppList, dwId);
    return p != nullptr && !(p->dwFlags & NullCmd);
}

const char *CLICmdEntryGetName(PCLI_CMD_TBL pCmd)
{
    return pCmd ? pCmd->pcCmdName : nullptr;
}

namespace {

void MarkAll(PPCLI_CMD_TBL ppList, DWORD dwId, DWORD dwBits)
{
    if (ListMissing(ppList))
        return;
    for (PPCLI_CMD_TBL pp = ppList; !AtEnd(*pp); ++pp) {
        if ((*pp)->dwIdentifier == dwId)
            (*pp)->dwFlags |= dwBits;
    }
}

} // namespace

// A qsort-style comparator over pointers to identifiers. It compares names case-insensitively
// through ppCLICmd, treats a missing name as empty, and clamps the result to -1, 0 or 1.
int CLICmdCompare(const void *a, const void *b)
{
    const char *pa = CLICmdGetName(ppCLICmd, *static_cast<const DWORD *>(a));
    const char *pb = CLICmdGetName(ppCLICmd, *static_cast<const DWORD *>(b));
    int r = strcasecmp(pa ? pa : "", pb ? pb : "");
    return (r > 0) - (r < 0);
}

void CLIMakeCmdHidden(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    MarkAll(ppList, dwId, HiddenCmd);
}

void CLIMakeCmdNull(PPCLI_CMD_TBL ppList, DWORD dwId)
{
    // A disabled command is also hidden, so it leaves both Help and tab completion.
    MarkAll(ppList, dwId, NullCmd | HiddenCmd);
}

int CLIIsCommandSet(const char *pcWord)
{
    return kg::CmdIsSetWord(pcWord);
}

int CLIIsCommandGet(const char *pcWord)
{
    return kg::CmdIsGetWord(pcWord);
}

void CLIInitMemory(void)
{
    // Both vectors are sized to the command count and the tab list is then emptied. The storage
    // stays reserved, and no completion candidates exist until CLISortCmdList runs.
    g_sorted.assign(GetHwcCLINumCommands(), 0);
    g_sortedTab.assign(GetHwcCLINumCommands(), 0);
    g_sortedTab.clear();
    dwNumCLITabCommands = 0;
    g_memoryReady = true;
}

void CLISortCmdList(void)
{
    if (!g_memoryReady || ppCLICmd == nullptr) {
        cmdpostdebug0("Pointer not initialized\r\n");
        return;
    }
    // Rebuilt from scratch on each call. Stable sorting keeps list order among names that differ
    // only in case.
    auto byName = [](DWORD a, DWORD b) { return CLICmdCompare(&a, &b) < 0; };
    g_sorted.clear();
    g_sortedTab.clear();
    for (PPCLI_CMD_TBL pp = ppCLICmd; !AtEnd(*pp); ++pp) {
        g_sorted.push_back((*pp)->dwIdentifier);
        // Names of three characters or fewer are left out of tab completion, as are hidden
        // commands.
        if (std::strlen((*pp)->pcCmdName) > 3 && !((*pp)->dwFlags & HiddenCmd))
            g_sortedTab.push_back((*pp)->dwIdentifier);
    }
    std::stable_sort(g_sorted.begin(), g_sorted.end(), byName);
    std::stable_sort(g_sortedTab.begin(), g_sortedTab.end(), byName);
    dwNumCLITabCommands = static_cast<DWORD>(g_sortedTab.size());
}

// The array holds one identifier per enabled-list entry and is replaced by the next sort or init.
// It is null before CLIInitMemory.
const DWORD *CLISortedCmdList(void)
{
    return g_memoryReady ? g_sorted.data() : nullptr;
}

// Returns the first match's text after the prefix and sets *pdwNumChars to how many of those
// characters every match shares. For example, "ver" matching only "version" gives "sion" and 4,
// while "sh" matching "show" and "shutdown" gives "ow" and 0. On no match or before init,
// *pdwNumChars is left unchanged.
const char *CliTabComplete(const char *pcPrefix, DWORD *pdwNumChars)
{
    if (pcPrefix == nullptr || *pcPrefix == '\0') {
        *pdwNumChars = 0;
        return nullptr;
    }
    if (!g_memoryReady) {
        cmdpostdebug0("pdwCLISortedTabCmdList not initialized");
        return nullptr;
    }
    const size_t len = std::strlen(pcPrefix);
    auto begins = [&](DWORD id) {
        const char *n = CLICmdGetName(ppCLICmd, id);
        return n != nullptr && strncasecmp(n, pcPrefix, len) == 0;
    };
    // Matches form one contiguous run because the list is sorted case-insensitively by name, so
    // find_if_not ends the run.
    const auto end = g_sortedTab.begin() + dwNumCLITabCommands;
    auto first = std::find_if(g_sortedTab.begin(), end, begins);
    if (first == end)
        return nullptr;
    auto last = std::find_if_not(first, end, begins);
    const char *pcFirst = CLICmdGetName(ppCLICmd, *first);
    size_t common = std::strlen(pcFirst);
    // Because the run is sorted, the smallest common prefix of neighbouring names equals the run's
    // shared prefix. That value is never shorter than the prefix itself, so subtracting len cannot
    // wrap.
    for (auto it = first; it + 1 != last; ++it) {
        const char *a = CLICmdGetName(ppCLICmd, *it);
        const char *b = CLICmdGetName(ppCLICmd, *(it + 1));
        size_t k = 0;
        while (a[k] && b[k] && tolower(static_cast<unsigned char>(a[k])) == tolower(static_cast<unsigned char>(b[k])))
            ++k;
        common = std::min(common, k);
    }
    *pdwNumChars = static_cast<DWORD>(common - len);
    return pcFirst + len;
}
