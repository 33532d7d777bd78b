// The circular buffer: entries are copied in at the head and out at the tail; a full buffer drops its oldest entry.
#include "util/circbuff.h"

#include <cstdlib>
#include <cstring>

namespace {

// The 65,536-byte limit keeps every entry's start offset within 16 bits: 4096 entries of 16 bytes
// fill 65,536 bytes, and the last entry starts at 65,520.
constexpr DWORD kMaxBytes = 0x10000; // offsets are 16-bit

// Moves an offset on by one entry and wraps to 0 at the end. With 4 entries of 8 bytes it steps 0,
// 8, 16, 24, then 32 wraps to 0. The sum is taken in DWORD so 65,520 + 16 does not wrap in 16
// bits.
WORD Next(const CIRCBUFF &b, WORD wOffset)
{
    DWORD dwNext = DWORD{wOffset} + b.wEntrySize;
    return dwNext >= DWORD{b.wNumEntries} * b.wEntrySize ? 0 : static_cast<WORD>(dwNext);
}

} // namespace

int CircBuffInitialize(PCIRCBUFF pThis, DWORD dwEntries, DWORD dwEntrySize)
{
    if (pThis == nullptr)
        return -1;
    // Zeroing first leaves pbyBuffer null, so a refused record can still go to CircBuffDelete.
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "CRCB", 4);
    // The function table is filled even when the sizes below are then refused.
    pThis->New = CircBuffNew;
    pThis->Delete = CircBuffDelete;
    pThis->Clear = CircBuffClear;
    pThis->Add = CircBuffAdd;
    pThis->Fetch = CircBuffFetch;
    pThis->FetchBlock = CircBuffFetchBlock;
    // A buffer without room, or one whose offsets would not fit 16 bits, would be written out of bounds.
    if (dwEntries == 0 || dwEntrySize == 0 || dwEntries > 0xFFFF || dwEntrySize > 0xFFFF ||
        dwEntries * dwEntrySize > kMaxBytes)
        return -1;
    pThis->pbyBuffer = static_cast<PBYTE>(std::calloc(dwEntries, dwEntrySize));
    if (pThis->pbyBuffer == nullptr)
        return -1;
    pThis->wNumEntries = static_cast<WORD>(dwEntries);
    pThis->wEntrySize = static_cast<WORD>(dwEntrySize);
    return 0;
}

PCIRCBUFF CircBuffNew(DWORD dwEntries, DWORD dwEntrySize)
{
    auto *p = static_cast<PCIRCBUFF>(std::malloc(sizeof(CIRCBUFF)));
    if (p == nullptr)
        return nullptr;
    if (CircBuffInitialize(p, dwEntries, dwEntrySize) != 0) {
        CircBuffDelete(p);
        return nullptr;
    }
    return p;
}

void CircBuffCleanup(PCIRCBUFF pThis)
{
    if (pThis == nullptr)
        return;
    // The record and its function table stay; Add and Fetch then answer 0 because the buffer is
    // null.
    std::free(pThis->pbyBuffer);
    pThis->pbyBuffer = nullptr;
    pThis->wNumEntries = 0;
}

void CircBuffDelete(PCIRCBUFF pThis)
{
    CircBuffCleanup(pThis);
    std::free(pThis);
}

void CircBuffClear(PCIRCBUFF pThis)
{
    if (pThis->pbyBuffer != nullptr)
        std::memset(pThis->pbyBuffer, 0, size_t{pThis->wNumEntries} * pThis->wEntrySize);
    pThis->wCount = 0;
    pThis->wHead = 0;
    pThis->wTail = 0; // head and tail together, or the cleared buffer would hand out zeroed entries
    pThis->bOverflow = 0;
}

BOOL32 CircBuffAdd(PCIRCBUFF pThis, const void *pvEntry)
{
    if (pThis->pbyBuffer == nullptr)
        return 0;
    PBYTE pbyHead = pThis->pbyBuffer + pThis->wHead;
    // memmove accepts an entry that overlaps the head slot; an entry already built at the head is
    // not copied.
    if (pvEntry != pbyHead)
        std::memmove(pbyHead, pvEntry, pThis->wEntrySize);
    if (pThis->wCount < pThis->wNumEntries) {
        ++pThis->wCount;
        pThis->bOverflow = 0;
    } else {
        pThis->bOverflow = 1;
    }
    // When the head reaches the tail, the tail steps on too, dropping the oldest entry so that
    // head equal to tail still means empty.
    pThis->wHead = Next(*pThis, pThis->wHead);
    if (pThis->wHead == pThis->wTail)
        pThis->wTail = Next(*pThis, pThis->wTail);
    return pThis->bOverflow;
}

int CircBuffFetch(PCIRCBUFF pThis, void *pvOut)
{
    if (pThis->pbyBuffer == nullptr || pThis->wHead == pThis->wTail)
        return 0;
    std::memcpy(pvOut, pThis->pbyBuffer + pThis->wTail, pThis->wEntrySize);
    --pThis->wCount;
    pThis->wTail = Next(*pThis, pThis->wTail);
    pThis->bOverflow = 0;
    return 1;
}

WORD CircBuffFetchBlock(PCIRCBUFF pThis, void *pvOut, WORD wEntries)
{
    auto *pbyOut = static_cast<PBYTE>(pvOut);
    WORD wDone = 0;
    // Entries fill consecutive slots of pvOut, which must hold wEntries entries; the loop stops
    // early once the buffer is empty.
    while (wDone < wEntries && CircBuffFetch(pThis, pbyOut + size_t{wDone} * pThis->wEntrySize) == 1)
        ++wDone;
    return wDone;
}
