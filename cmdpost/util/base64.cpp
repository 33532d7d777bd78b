// Base64 encoding, computed here rather than by a crypto library: a direct cmdpost run (one per REST operation)
// would otherwise load and relocate that whole library at every start for this one use.
#include "util/base64.h"

std::string Base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned w = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[w >> 18];
        out += kAlphabet[(w >> 12) & 63];
        out += kAlphabet[(w >> 6) & 63];
        out += kAlphabet[w & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned w = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            w |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[w >> 18];
        out += kAlphabet[(w >> 12) & 63];
        out += rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
