// Bearer tokens for tests, signed with the token library as a client of the unit would.
#pragma once

#include <jwt.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace restgate::test {

struct JwtFree {
    void operator()(jwt_t *j) const { jwt_free(j); }
};

inline std::string MakeToken(jwt_alg_t alg, const std::string &key, const char *clientId, std::optional<long> exp,
                             std::optional<long> nbf = std::nullopt)
{
    jwt_t *raw = nullptr;
    jwt_new(&raw);
    std::unique_ptr<jwt_t, JwtFree> jwt(raw);
    jwt_set_alg(jwt.get(), alg, alg == JWT_ALG_NONE ? nullptr : reinterpret_cast<const unsigned char *>(key.data()),
                alg == JWT_ALG_NONE ? 0 : static_cast<int>(key.size()));
    if (clientId) {
        jwt_add_grant(jwt.get(), "client_id", clientId);
    }
    if (exp) {
        jwt_add_grant_int(jwt.get(), "exp", *exp);
    }
    if (nbf) {
        jwt_add_grant_int(jwt.get(), "nbf", *nbf);
    }
    char *text = jwt_encode_str(jwt.get());
    std::string token = text ? text : "";
    free(text); // NOLINT: allocated by the C library of the token library
    return token;
}

} // namespace restgate::test
