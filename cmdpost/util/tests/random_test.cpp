// The random pool: seeding, churning and filling, checked with an independent MD5.
#include "util/random.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Deleter {
    void operator()(PRANDOM p) const { RandomDelete(p); }
};
using Pool = std::unique_ptr<RANDOM, Deleter>;

std::vector<BYTE> Md5(const std::vector<BYTE> &in)
{
    std::vector<BYTE> out(16);
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

std::vector<BYTE> PoolAnd(const RANDOM &r, DWORD dw)
{
    std::vector<BYTE> v(r.abyPool, r.abyPool + 16);
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<BYTE>(dw >> (8 * i)));
    return v;
}

TEST(Random, NewPoolIsSignedAndSeeded)
{
    Pool a(RandomNew()), b(RandomNew());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(a->acSignature, 4), "RNDM");
    EXPECT_EQ(a->Fill, RandomFill);
    // Seeded by the kernel: two pools of one process differ.
    EXPECT_NE(std::memcmp(a->abyPool, b->abyPool, 16), 0);
}

TEST(Random, FillOfTwentyUsesTwoBlocks)
{
    Pool p(RandomNew());
    ASSERT_NE(p, nullptr);
    RANDOM before = *p;
    BYTE aby[24];
    std::memset(aby, 0xEE, sizeof aby);
    EXPECT_EQ(p->Fill(p.get(), aby, 20), 20u);
    EXPECT_EQ(p->dwCount, before.dwCount + 2);
    // The pool was stirred with tick count plus seconds: both 0 without a timer or clock in this build.
    std::vector<BYTE> stirred = Md5(PoolAnd(before, 0));
    EXPECT_EQ(std::vector<BYTE>(p->abyPool, p->abyPool + 16), stirred);
    std::vector<BYTE> b0 = Md5(PoolAnd(*p, before.dwCount));
    std::vector<BYTE> b1 = Md5(PoolAnd(*p, before.dwCount + 1));
    EXPECT_EQ(std::vector<BYTE>(aby, aby + 16), b0);
    EXPECT_EQ(std::vector<BYTE>(aby + 16, aby + 20), std::vector<BYTE>(b1.begin(), b1.begin() + 4));
    EXPECT_EQ(aby[20], 0xEE); // nothing past the length
}

TEST(Random, FillBlockBoundaries)
{
    Pool p(RandomNew());
    ASSERT_NE(p, nullptr);
    struct Case {
        DWORD dwLen, dwBlocks;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{32, 2}, Case{33, 3}}) {
        DWORD dwBefore = p->dwCount;
        RANDOM copy = *p;
        std::vector<BYTE> out(c.dwLen + 1, 0xEE);
        EXPECT_EQ(RandomFill(p.get(), out.data(), c.dwLen), c.dwLen);
        EXPECT_EQ(p->dwCount - dwBefore, c.dwBlocks) << c.dwLen;
        EXPECT_EQ(out.back(), 0xEE) << c.dwLen;
        if (c.dwLen == 0) { // a length of 0 leaves the pool as it was
            EXPECT_EQ(std::memcmp(copy.abyPool, p->abyPool, 16), 0);
        }
    }
}

TEST(Random, ChurnHashesPoolAndData)
{
    Pool p(RandomNew());
    ASSERT_NE(p, nullptr);
    std::vector<BYTE> expect(p->abyPool, p->abyPool + 16);
    const char acData[] = "stir me";
    expect.insert(expect.end(), acData, acData + 7);
    p->Churn(p.get(), acData, 7);
    EXPECT_EQ(std::vector<BYTE>(p->abyPool, p->abyPool + 16), Md5(expect));
}

} // namespace
