// Base64 against the test vectors of RFC 4648 and, for every length up to three blocks and every byte value,
// against OpenSSL's encoder.
#include "util/base64.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Reference(const std::string &bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases)
        EXPECT_EQ(Base64Encode(c.in), c.out) << '"' << c.in << '"';
}

// The whole alphabet, the last two characters included, and bytes with the high bit set or zero.
TEST(Base64, EveryByteAndLengthAsOpenSsl)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(Base64Encode(all), Reference(all));
    EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    EXPECT_EQ(Base64Encode(std::string("\0\0", 2)), "AAA=");
    for (size_t len = 0; len <= 9; ++len) {
        for (int first = 0; first < 256; first += 17) {
            std::string bytes;
            for (size_t i = 0; i < len; ++i)
                bytes += static_cast<char>(first + 97 * static_cast<int>(i));
            EXPECT_EQ(Base64Encode(bytes), Reference(bytes)) << "length " << len << ", first byte " << first;
        }
    }
}

} // namespace
