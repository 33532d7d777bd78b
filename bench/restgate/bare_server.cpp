// Benchmark helper. "bare_server P12 PORT BODYFILE": a plain cpp-httplib HTTPS server with restgate's certificate
// that answers GET /api/1.0 with the bytes of BODYFILE and nothing else, as the floor restgate is compared to.
// "bare_server --token KEYFILE CLIENT": prints a bearer token for CLIENT signed with the key, valid for an hour.
#include "tls.h"

#include <httplib.h>
#include <jwt.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct JwtFree {
    void operator()(jwt_t *j) const { jwt_free(j); }
};

int MintToken(const std::string &keyFile, const std::string &client)
{
    std::ifstream in(keyFile, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), {});
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
        key.pop_back(); // as restgate reads the key file
    }
    jwt_t *raw = nullptr;
    if (key.empty() || jwt_new(&raw) != 0) {
        return 1;
    }
    std::unique_ptr<jwt_t, JwtFree> jwt(raw);
    jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char *>(key.data()), static_cast<int>(key.size()));
    jwt_add_grant(jwt.get(), "client_id", client.c_str());
    jwt_add_grant_int(jwt.get(), "exp", static_cast<long>(std::time(nullptr)) + 3600);
    char *token = jwt_encode_str(jwt.get());
    if (token == nullptr) {
        return 1;
    }
    std::printf("%s\n", token);
    free(token); // NOLINT: the token library hands out malloc'd text
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--token") {
        return MintToken(argv[2], argv[3]);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_server P12 PORT BODYFILE | --token KEYFILE CLIENT\n");
        return 2;
    }
    auto identity = restgate::LoadPkcs12(argv[1], restgate::kPkcs12Passphrase);
    std::ifstream in(argv[3], std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (!identity) {
        return 1;
    }
    httplib::SSLServer server(identity->cert.get(), identity->key.get());
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(10000);
    server.Get("/api/1.0", [&body](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/json");
    });
    return server.listen("0.0.0.0", std::atoi(argv[2])) ? 0 : 1;
}
