// MD5 against the test suite of RFC 1321, the padding boundaries and a message of 2^29 bytes.
#include "util/md5.h"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

std::string Hex(const BYTE aby[MD5_DIGEST_LEN])
{
    std::string s;
    char ac[3];
    for (int i = 0; i < MD5_DIGEST_LEN; ++i) {
        std::snprintf(ac, sizeof ac, "%02x", aby[i]);
        s += ac;
    }
    return s;
}

std::string Digest(const void *pv, int n)
{
    BYTE aby[MD5_DIGEST_LEN];
    EXPECT_EQ(MD5digest(pv, n, aby), 0);
    return Hex(aby);
}

// A second, independent MD5 for lengths the RFC lists no vector for.
std::string Reference(const void *pv, size_t n)
{
    BYTE aby[MD5_DIGEST_LEN];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(pv, n, aby, &len, EVP_md5(), nullptr), 1);
    return Hex(aby);
}

struct Vector {
    const char *message;
    const char *digest;
};

void PrintTo(const Vector &v, std::ostream *os)
{
    *os << '"' << v.message << '"';
}

class Md5Rfc : public ::testing::TestWithParam<Vector> {};

TEST_P(Md5Rfc, Digest)
{
    std::string m = GetParam().message;
    EXPECT_EQ(Digest(m.data(), static_cast<int>(m.size())), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Md5Rfc,
    ::testing::Values(
        Vector{"", "d41d8cd98f00b204e9800998ecf8427e"}, Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Vector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        Vector{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(Md5, PaddingBoundaries)
{
    std::string m(200, 'q');
    for (int n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 200})
        EXPECT_EQ(Digest(m.data(), n), Reference(m.data(), static_cast<size_t>(n))) << n;
}

TEST(Md5, RefusesNegativeLengthAndMissingData)
{
    BYTE aby[MD5_DIGEST_LEN] = {7};
    EXPECT_EQ(MD5digest("abc", -1, aby), -1);
    EXPECT_EQ(MD5digest(nullptr, 3, aby), -1);
    EXPECT_EQ(aby[0], 7);
    EXPECT_EQ(Digest(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

// From 2^29 bytes on, the bit count no longer fits 32 bits; the digest must still be right.
TEST(Md5, BitCountBeyond32Bits)
{
    constexpr size_t n = size_t{1} << 29;
    void *pv = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pv, MAP_FAILED); // zero pages, shared: no memory is used
    std::unique_ptr<void, void (*)(void *)> map(pv, [](void *p) { munmap(p, n); });
    EXPECT_EQ(Digest(pv, static_cast<int>(n)), Reference(pv, n));
}

TEST(Md5, TransformOfThePaddedEmptyMessage)
{
    BYTE abyBlock[64] = {0x80};
    DWORD adw[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    MD5Transform(adw, abyBlock);
    EXPECT_EQ(adw[0], 0xd98c1dd4u); // d41d8cd9 read little-endian
    EXPECT_EQ(adw[3], 0x7e42f8ecu); // ecf8427e
}

} // namespace
