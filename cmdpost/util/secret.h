// Holders of passwords and other secrets that wipe their text on every way out of the scope that holds them.
#ifndef CMDPOST_UTIL_SECRET_H
#define CMDPOST_UTIL_SECRET_H

#include <string.h> // explicit_bzero

#include <array>
#include <cstddef>
#include <string>

namespace cmdpost {

// A fixed buffer of N characters, zero-filled, for a password read or copied into place.
template <size_t N> struct Secret {
    std::array<char, N> ac{};
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { Wipe(); }
    char *data() { return ac.data(); }
    static constexpr size_t size() { return N; }
    void Wipe() { explicit_bzero(ac.data(), ac.size()); }
};

// A text built from a secret (a quoted password, a line for a child's standard input).
struct SecretString {
    std::string s;
    ~SecretString() { explicit_bzero(s.data(), s.size()); }
};

} // namespace cmdpost

#endif
