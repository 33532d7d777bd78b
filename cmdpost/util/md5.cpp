// MD5 (RFC 1321): 64-byte blocks folded into four 32-bit words, the message padded with 0x80, zeros and its
// length in bits as a 64-bit little-endian number.
#include "util/md5.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// One added constant per step, indexed by the step number i from 0 to 63.
constexpr std::array<DWORD, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts, four per round: step i uses entry (i / 16) * 4 + i % 4, so step 17 rotates by
// kShift[5], which is 9.
constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

DWORD LoadLe(const BYTE *p)
{
    // Little-endian: the bytes 01 02 03 04 give 0x04030201.
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// Writes the low iBytes bytes of v, least significant first.
void StoreLe(BYTE *p, QWORD v, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

} // namespace

void MD5Transform(DWORD adwState[4], const BYTE abyBlock[64])
{
    DWORD x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe(abyBlock + 4 * i);
    DWORD a = adwState[0], b = adwState[1], c = adwState[2], d = adwState[3];
    for (int i = 0; i < 64; ++i) {
        DWORD f;
        int g;
        // Each round of 16 steps picks its own mixing function and order of message words; for
        // step 17, g is (5 * 17 + 1) % 16, which is 6.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        DWORD dwNext = b + std::rotl(a + f + kSine[i] + x[g], kShift[(i / 16) * 4 + i % 4]);
        // The four registers shift one place each step, and the new value goes into b.
        a = d;
        d = c;
        c = b;
        b = dwNext;
    }
    // The block's result is added to the state words, not written over them.
    adwState[0] += a;
    adwState[1] += b;
    adwState[2] += c;
    adwState[3] += d;
}

int MD5digest(const void *pvData, int iLength, BYTE abyOut[MD5_DIGEST_LEN])
{
    // A null pointer with a length of 0 is accepted and gives the digest of the empty message.
    if (iLength < 0 || (pvData == nullptr && iLength > 0) || abyOut == nullptr)
        return -1;
    DWORD adwState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto *pby = static_cast<const BYTE *>(pvData);
    size_t nLeft = static_cast<size_t>(iLength);
    for (; nLeft >= 64; nLeft -= 64, pby += 64)
        MD5Transform(adwState, pby);
    // The tail, 0x80, zeros to 56 bytes modulo 64, then the bit count: 64 bits wide, so that no length is cut.
    BYTE abyLast[128] = {};
    if (nLeft > 0)
        std::memcpy(abyLast, pby, nLeft);
    abyLast[nLeft] = 0x80;
    // With 55 bytes left, 0x80 sits at 55 and the length at 56..63 in one block; with 56 left, the
    // length needs a second block, at 120..127.
    size_t nLast = nLeft < 56 ? 64 : 128;
    // Widening before the multiply keeps the bit count exact: INT_MAX * 8 needs 34 bits.
    StoreLe(abyLast + nLast - 8, QWORD(static_cast<unsigned>(iLength)) * 8, 8);
    for (size_t off = 0; off < nLast; off += 64)
        MD5Transform(adwState, abyLast + off);
    for (int i = 0; i < 4; ++i)
        StoreLe(abyOut + 4 * i, adwState[i], 4);
    return 0;
}
