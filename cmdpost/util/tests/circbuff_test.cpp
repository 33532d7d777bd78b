// The circular buffer: its three-entry case, the empty buffer, blocks, clearing and the sizes it accepts.
#include "util/circbuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

// Lets unique_ptr release each buffer made by CircBuffNew through CircBuffDelete, so the buffer is
// freed even when an ASSERT leaves a test early.
struct Deleter {
    void operator()(PCIRCBUFF p) const { CircBuffDelete(p); }
};
using Buff = std::unique_ptr<CIRCBUFF, Deleter>;

// Answers a null pointer when CircBuffNew refuses the sizes, as the size cases below expect.
Buff Make(DWORD dwEntries, DWORD dwSize)
{
    return Buff(CircBuffNew(dwEntries, dwSize));
}

// Fetches everything, entries of 2 characters, as one string.
std::string Drain(PCIRCBUFF b)
{
    std::string s;
    char ac[2];
    // Fetch answers 1 while it copied an entry, so the loop ends at the first 0, the empty buffer;
    // append copies exactly 2 characters because the entries carry no terminator.
    while (b->Fetch(b, ac) == 1)
        s.append(ac, 2);
    return s;
}

TEST(CircBuff, NewBufferIsEmptyAndSigned)
{
    Buff b = Make(3, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->acSignature, 4), "CRCB");
    EXPECT_EQ(b->wCount, 0);
    EXPECT_EQ(b->wNumEntries, 3);
    EXPECT_EQ(b->wEntrySize, 2);
    EXPECT_EQ(b->wHead, 0);
    EXPECT_EQ(b->wTail, 0);
    EXPECT_EQ(b->bOverflow, 0);
}

TEST(CircBuff, ThreeEntriesKeepTwo)
{
    Buff b = Make(3, 2);
    // With room for 3 entries, three adds leave wCount at 3 while Drain gives back only the two
    // newest.
    EXPECT_EQ(b->Add(b.get(), "A1"), 0);
    EXPECT_EQ(b->Add(b.get(), "B2"), 0);
    EXPECT_EQ(b->Add(b.get(), "C3"), 0); // drops A without reporting it
    EXPECT_EQ(b->wCount, 3);
    EXPECT_EQ(Drain(b.get()), "B2C3");
}

TEST(CircBuff, FourthAddReportsOverflow)
{
    Buff b = Make(3, 2);
    b->Add(b.get(), "A1");
    b->Add(b.get(), "B2");
    b->Add(b.get(), "C3");
    // The fourth add answers 1 and raises bOverflow; the next Fetch lowers it again, and wCount
    // falls from 3 to 2.
    EXPECT_EQ(b->Add(b.get(), "D4"), 1);
    EXPECT_EQ(b->bOverflow, 1);
    EXPECT_EQ(b->wCount, 3);
    char ac[2];
    ASSERT_EQ(b->Fetch(b.get(), ac), 1);
    EXPECT_EQ(std::string(ac, 2), "C3");
    EXPECT_EQ(b->bOverflow, 0);
    EXPECT_EQ(b->wCount, 2);
    ASSERT_EQ(b->Fetch(b.get(), ac), 1);
    EXPECT_EQ(std::string(ac, 2), "D4");
    EXPECT_EQ(b->wCount, 1); // the count callers rely on: adds counted up to capacity, fetches down
    EXPECT_EQ(b->Fetch(b.get(), ac), 0);
}

TEST(CircBuff, EmptyFetchLeavesOutputAlone)
{
    Buff b = Make(4, 2);
    char ac[2] = {'x', 'y'};
    EXPECT_EQ(b->Fetch(b.get(), ac), 0);
    EXPECT_EQ(ac[0], 'x');
    EXPECT_EQ(ac[1], 'y');
    EXPECT_EQ(b->wCount, 0);
}

TEST(CircBuff, FetchBlockStopsWhenEmpty)
{
    Buff b = Make(5, 2);
    b->Add(b.get(), "A1");
    b->Add(b.get(), "B2");
    b->Add(b.get(), "C3");
    char ac[8];
    std::memset(ac, '.', sizeof ac);
    // A block of 0 fetches nothing. A block of 4 with one entry left answers 1 and overwrites only
    // the first two characters, so "B2" stays behind it.
    EXPECT_EQ(b->FetchBlock(b.get(), ac, 0), 0);
    EXPECT_EQ(b->FetchBlock(b.get(), ac, 2), 2);
    EXPECT_EQ(std::string(ac, 8), "A1B2....");
    EXPECT_EQ(b->FetchBlock(b.get(), ac, 4), 1);
    EXPECT_EQ(std::string(ac, 8), "C3B2....");
}

TEST(CircBuff, WrapsRoundTheEnd)
{
    Buff b = Make(3, 2);
    char ac[2];
    for (const char *e : {"A1", "B2", "C3", "D4", "E5"}) {
        b->Add(b.get(), e);
        ASSERT_EQ(b->Fetch(b.get(), ac), 1);
        EXPECT_EQ(std::string(ac, 2), std::string(e));
    }
    EXPECT_EQ(b->Fetch(b.get(), ac), 0);
}

TEST(CircBuff, AddOfTheEntryAtTheHead)
{
    Buff b = Make(3, 2);
    // Writes straight into the slot at the head and adds from that same address, so source and
    // destination are the same bytes.
    std::memcpy(b->pbyBuffer, "H1", 2);
    EXPECT_EQ(b->Add(b.get(), b->pbyBuffer), 0);
    EXPECT_EQ(Drain(b.get()), "H1");
}

TEST(CircBuff, ClearEmptiesTheBuffer)
{
    Buff b = Make(4, 2);
    b->Add(b.get(), "A1");
    b->Add(b.get(), "B2");
    char ac[2];
    ASSERT_EQ(b->Fetch(b.get(), ac), 1); // the tail is now past the start
    // Clear must reset the count and the overflow flag even though the tail has moved; the
    // following Add then starts from an empty buffer.
    b->Clear(b.get());
    EXPECT_EQ(b->wCount, 0);
    EXPECT_EQ(b->bOverflow, 0);
    EXPECT_EQ(b->Fetch(b.get(), ac), 0);
    b->Add(b.get(), "C3");
    EXPECT_EQ(Drain(b.get()), "C3");
}

struct SizeCase {
    DWORD dwEntries, dwSize;
    bool bAccepted;
};

// Google Test uses this to name each parameter, e.g. "257x256", in failure messages.
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.dwEntries << 'x' << c.dwSize;
}

class CircBuffSize : public ::testing::TestWithParam<SizeCase> {};

// The cases cap each dimension at 65535 and the whole at 65536 bytes: 256x256 = 65536 passes,
// 257x256 = 65792 fails, and 0 in either dimension is refused.
TEST_P(CircBuffSize, AcceptsOnlyAddressableSizes)
{
    const SizeCase &c = GetParam();
    Buff b = Make(c.dwEntries, c.dwSize);
    EXPECT_EQ(b != nullptr, c.bAccepted);
    CIRCBUFF rec;
    EXPECT_EQ(CircBuffInitialize(&rec, c.dwEntries, c.dwSize), c.bAccepted ? 0 : -1);
    if (c.bAccepted) {
        EXPECT_EQ(rec.wNumEntries, c.dwEntries);
        CircBuffCleanup(&rec);
    } else {
        // On refusal the record is left with a null buffer and no entries, so the fields checked
        // here are defined.
        EXPECT_EQ(rec.pbyBuffer, nullptr);
        EXPECT_EQ(rec.wNumEntries, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CircBuffSize,
                         ::testing::Values(SizeCase{1, 1, true}, SizeCase{0, 4, false}, SizeCase{4, 0, false},
                                           SizeCase{256, 256, true}, SizeCase{257, 256, false},
                                           SizeCase{65535, 1, true}, SizeCase{65536, 1, false},
                                           SizeCase{1, 65535, true}, SizeCase{1, 65536, false},
                                           SizeCase{0x10001, 0x10000, false}));

TEST(CircBuff, LargestBufferWrapsAtItsEnd)
{
    Buff b = Make(256, 256);
    ASSERT_NE(b, nullptr);
    BYTE aby[256];
    for (int i = 0; i < 300; ++i) {
        std::memset(aby, i & 0xFF, sizeof aby);
        b->Add(b.get(), aby);
    }
    // A block of 0 entries answers 0 without touching the null destination.
    EXPECT_EQ(b->FetchBlock(b.get(), nullptr, 0), 0);
    ASSERT_EQ(b->Fetch(b.get(), aby), 1);
    // The newest entry is i = 299, so the 255 entries kept run from 299 - 254 = 45 onward.
    EXPECT_EQ(aby[0], (300 - 255) & 0xFF); // 255 kept: the oldest is entry 45
}

} // namespace
