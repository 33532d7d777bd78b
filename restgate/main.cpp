// restgate: the HTTPS REST service of the unit. Plain HTTP on port 80 only redirects; HTTPS is served on port 443
// of every interface address, each with the certificate made for that address. All are served by one set of
// listeners (listener.h).
#include "listener.h"
#include "runner.h"
#include "service.h"
#include "tls.h"

#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

std::filesystem::path ProgramDir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/home/admin/apps/webgui/restgate") : exe.parent_path();
}

void ServeRedirects(httplib::Server &server)
{
    // Nothing here asks for credentials: of a body the library would not read, only what has come is dropped.
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        if (!restgate::LibraryReadsBody(req.method)) {
            restgate::DropRequestBody(restgate::kMaxBody);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto redirect = [](const httplib::Request &req, httplib::Response &res) {
        std::string host = req.get_header_value("host");
        if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
            host.resize(colon);
        }
        bool hostOk = !host.empty() && host.find_first_of("/\\@ \t\r\n") == std::string::npos;
        if (!hostOk) {
            res.status = 404;
            res.set_content("Destination is invalid.", "text/plain");
            return;
        }
        res.set_redirect("https://" + host + req.target, 301);
    };
    for (auto method : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                        &httplib::Server::Delete}) {
        (server.*method)(".*", redirect);
    }
    server.Patch(".*", redirect);
    server.Options(".*", redirect);
    server.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr failure) {
        restgate::AnswerFailure(req, res, "OPTIONS", failure);
    });
    server.set_payload_max_length(restgate::kMaxBody);
}

// The open-file limit is what restgate may hold (DescriptorsNeeded), whatever it was started with (the service file
// says the same). Without the rights to raise the hard limit, the soft one goes as far as that allows.
void SetFileLimit(rlim_t needed)
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return;
    }
    rlimit wanted{needed, std::max(files.rlim_max, needed)};
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
        return;
    }
    wanted = {std::min(needed, files.rlim_max), files.rlim_max};
    setrlimit(RLIMIT_NOFILE, &wanted);
    std::fprintf(stderr, "restgate: an open-file limit of %lu, not the %lu it may hold\n",
                 static_cast<unsigned long>(wanted.rlim_cur), static_cast<unsigned long>(needed));
}

// A burst of connections is served by many threads. They share a few allocator arenas, and fixed thresholds (the
// allocator raises them after a large block, a report, is freed) let every arena give back what it no longer holds,
// so that memory goes back down after the burst.
void KeepMemoryLimits()
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 4);
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    SetFileLimit(restgate::DescriptorsNeeded(restgate::ListenerLimits{}));
    KeepMemoryLimits();
    int httpsPort = 443;
    int httpPort = 80;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--https-port") {
            httpsPort = std::atoi(argv[i + 1]);
        } else if (opt == "--http-port") {
            httpPort = std::atoi(argv[i + 1]);
        }
    }
    restgate::RestService service;
    service.initSystem();
    service.initNetInterface();
    std::vector<std::string> addresses = service.netIpAddresses();

    restgate::RequestServer https;
    service.install(https);
    restgate::RequestServer plain;
    ServeRedirects(plain);
    // One set of listeners for port 80 and every HTTPS address: the limits of connections and their deadlines, and
    // each client address's share of the workers, hold for all of them together.
    restgate::Listeners listeners;

    std::printf("Starting %zu web server(s) on ", addresses.size());
    for (const auto &a : addresses) {
        std::printf("%s ", a.c_str());
    }
    std::printf("port %d\n", httpsPort);

    std::filesystem::path dir = ProgramDir();
    for (const auto &address : addresses) {
        auto identity = restgate::LoadPkcs12((dir / (address + ".p12")).string(), restgate::kPkcs12Passphrase);
        if (!identity) {
            std::fprintf(stderr, "restgate: no usable certificate for %s\n", address.c_str());
            continue;
        }
        restgate::SslCtxPtr tls = restgate::ServerContext(*identity);
        if (!tls) {
            std::fprintf(stderr, "restgate: TLS set-up failed for %s\n", address.c_str());
            continue;
        }
        if (!listeners.listen(address, httpsPort, https, std::move(tls))) {
            std::fprintf(stderr, "restgate: cannot listen on %s:%d\n", address.c_str(), httpsPort);
        }
    }
    if (!listeners.listen("0.0.0.0", httpPort, plain)) {
        std::fprintf(stderr, "restgate: cannot listen on port %d\n", httpPort);
        return 1;
    }
    std::printf("Serving on port %d\n", httpsPort);
    std::fflush(stdout);
    listeners.start();
    listeners.wait();
    return 0;
}
