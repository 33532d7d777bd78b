// restgate end to end inside a simulated unit: real HTTPS with curl on the unit's addresses, certificates made
// by the test with openssl, a stand-in cmdpost that records its argument vectors, the unit's own password script.
#include "tokens.h"
#include "unitshell.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kDir = "/home/admin/apps/webgui/restgate";
constexpr const char *kCalls = "/tmp/cmdpost.calls";
constexpr const char *kCa = "/tmp/restgate-test/cert-192.168.0.1.pem";
constexpr const char *kTokenKey = "0123456789abcdef0123456789abcdef";

// Canned replies in the form cmdpost prints them; every call's arguments are logged NUL-separated, one run a line.
constexpr const char *kFakeCmdpost = R"(#!/bin/sh
rec=$(mktemp)
for a in "$@"; do printf '%s\0' "$a" >> "$rec"; done
printf '\n' >> "$rec"
cat "$rec" >> /tmp/cmdpost.calls
rm -f "$rec"
for cmd in "$@"; do :; done
case "$cmd" in
get\;ethhwaddr\;MP1) echo 'EthHwAddr = 00:0a:0b:0c:0d:01' ;;
get\;ethhwaddr\;*) echo 'EthHwAddr = 00:0a:0b:0c:0d:02' ;;
get\;ipaddress\;MP1) echo 'IPAddress = 192.168.0.1' ;;
get\;ipaddress\;DP1) echo 'IPAddress = 10.0.0.1 (DHCP)' ;;
get\;ipaddress\;*) echo 'IPAddress = ' ;;
get\;ipdhcp\;*) echo 'IPDHCP = disabled' ;;
get\;ipsubnetmask\;*) echo 'IPSubnetMask = 255.255.0.0' ;;
get\;ipgateway\;*) echo 'IPGateway = none' ;;
get\;ethmtu\;all) printf '  DP1  9000\n  DP2  9000\n  MP1  1500\n' ;;
showdevices) printf '{\n  "Devices": [ { "DeviceId": 2, "Lun": 0, "Type": "Changer" } ]\n}\r\n' ;;
*) echo "Reply = $cmd" ;;
esac
)";

using restgate::test::Shell;

void Write(const std::string &path, const std::string &text, const char *mode)
{
    std::ofstream(path, std::ios::binary) << text;
    Shell(std::string("chmod ") + mode + " " + path);
}

std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The runs of the stand-in, each an argument vector.
std::vector<std::vector<std::string>> Calls()
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(Read(kCalls));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        std::size_t pos = 0;
        while (pos < line.size()) {
            auto end = line.find('\0', pos);
            args.push_back(line.substr(pos, end - pos));
            pos = end + 1;
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

class RestgateUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build may have installed the real cmdpost read-only; the stand-in is bound over it in this unit.
        Write("/tmp/cmdpost-standin", kFakeCmdpost, "0755");
        Shell("touch /home/admin/apps/cmdpost.elf 2>/dev/null; mount --bind /tmp/cmdpost-standin /home/admin/apps/cmdpost.elf");
        Shell("mkdir -p /tmp/restgate-test /home/admin/apps/webgui/web/css");
        Write("/home/admin/apps/webgui/web/index.html", "<html>KestrelPANE</html>\n", "0644");
        for (const char *addr : {"192.168.0.1", "10.0.0.1"}) {
            std::string a = addr;
            std::string key = "/tmp/restgate-test/key-" + a + ".pem";
            std::string cert = "/tmp/restgate-test/cert-" + a + ".pem";
            Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " +
                cert + " -days 2 -subj /CN=" + a + " -addext subjectAltName=IP:" + a + " 2>/dev/null");
            Shell("openssl pkcs12 -export -inkey " + key + " -in " + cert + " -out " + kDir + "/" + a +
                ".p12 -passout 'pass:!RK5m2wd' 2>/dev/null");
        }
        Write(std::string(kDir) + "/token.key", kTokenKey, "0600");
        std::string exe = std::string(kDir) + "/restgate.elf";
        char *argv[] = {exe.data(), nullptr};
        ASSERT_EQ(posix_spawn(&m_pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Each address and port has its own listener thread: wait until every one answers.
        for (int i = 0; i < 100; ++i) {
            if (Curl("-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0") == "401" &&
                Curl("-o /dev/null -w '%{http_code}' http://192.168.0.1/api/1.0") == "301" &&
                Curl("-k -o /dev/null -w '%{http_code}' https://10.0.0.1/api/1.0") == "401") {
                std::remove(kCalls); // start-up runs are checked elsewhere
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "restgate did not come up";
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    static std::string Curl(const std::string &args)
    {
        return Shell(std::string("curl -s --max-time 10 --cacert ") + kCa + " " + args);
    }

    pid_t m_pid = -1;
};

constexpr const char *kAdmin = "-u admin:password ";

TEST_F(RestgateUnit, ListenersRedirectAndServeEachAddressWithItsCertificate)
{
    EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' 'http://192.168.0.1/api/1.0?a=1'"),
              "301 https://192.168.0.1/api/1.0?a=1");
    EXPECT_EQ(Shell("curl -s -w ' %{http_code}' -H 'Host:' http://192.168.0.1/x"), "Destination is invalid. 404");
    // The data port's listener answers with the data port's own certificate.
    EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --cacert /tmp/restgate-test/cert-10.0.0.1.pem "
                  "https://10.0.0.1/api/1.0"),
              "401");
    EXPECT_NE(Shell("curl -s -o /dev/null -w '%{http_code}' --cacert /tmp/restgate-test/cert-10.0.0.1.pem "
                  "https://192.168.0.1/api/1.0"),
              "401");
    // DP2 has no address: nothing listens on 172.16.0.1.
    EXPECT_EQ(Shell("curl -s -k -o /dev/null -w '%{http_code}' --max-time 5 https://172.16.0.1/api/1.0"), "000");
}

TEST_F(RestgateUnit, AuthenticationStaticFilesAndPreflight)
{
    std::string challenge = Curl("-D - -o /dev/null https://192.168.0.1/api/1.0/AuthGrant");
    EXPECT_NE(challenge.find("HTTP/1.1 401"), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("www-authenticate: Basic realm=\"VEXO KestrelGATE 3310K\""), std::string::npos);
    EXPECT_EQ(Curl(std::string(kAdmin) + "-w ' %{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "{} 200");
    EXPECT_EQ(Curl("-u admin:wrong -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "401");
    EXPECT_EQ(Curl("-u root:password -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "401");
    EXPECT_EQ(Curl("-H 'Authorization: Bearer a.b.c' -H 'vexo-client-id: gui' https://192.168.0.1/api/1.0/AuthGrant"),
              R"({"error":"invalid_token"})");
    EXPECT_EQ(Curl("-w ' %{http_code}' https://192.168.0.1/api/2/AuthGrant"),
              R"({"Status":[{"Message":"API version 2 is not supported.","Severity":"error","Id":"apiNotFound"}]} 500)");

    std::string pre = Curl("-X OPTIONS -D - -o /dev/null -H 'Origin: https://evil.example' "
                           "https://192.168.0.1/api/1.0/EthernetInterfaces/MP1");
    EXPECT_NE(pre.find("HTTP/1.1 200"), std::string::npos) << pre;
    EXPECT_NE(pre.find("allow: OPTIONS, GET, PATCH"), std::string::npos) << pre;
    EXPECT_NE(pre.find("access-control-allow-origin: https://192.168.0.1"), std::string::npos) << pre;
    EXPECT_NE(pre.find("access-control-allow-credentials: false"), std::string::npos) << pre;

    EXPECT_EQ(Curl("https://192.168.0.1/index.html"), "<html>KestrelPANE</html>\n");
    // The REST routes come before the static files: a file at a route's path is not what the route answers.
    Shell("mkdir -p /home/admin/apps/webgui/web/api && echo file > /home/admin/apps/webgui/web/api/1.0");
    EXPECT_EQ(Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0").substr(0, 18), R"({"Url":"/api/1.0",)");
    EXPECT_EQ(Curl("--path-as-is -o /dev/null -w '%{http_code}' https://192.168.0.1/../../../etc/passwd"), "404");
    EXPECT_EQ(Curl("--path-as-is -o /dev/null -w '%{http_code}' https://192.168.0.1/css/../../restgate/token.key"),
              "404");
}

TEST_F(RestgateUnit, WrongPasswordsFromOneClientLockNobodyElseOut)
{
    // Behind NAT every client has this address. The guesses are answered more and more slowly ...
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Curl("-u admin:wrong -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "401") << i;
    }
    // ... and a guess made while one is held back is refused unchecked.
    Shell(std::string("curl -s --cacert ") + kCa + " -u admin:wrong -o /dev/null https://192.168.0.1/api/1.0/AuthGrant &"
          " sleep 0.5; curl -s --cacert " + kCa + " -u admin:guess -D /tmp/restgate-test/held.txt -o /dev/null"
          " https://192.168.0.1/api/1.0/AuthGrant; wait");
    std::string held = Read("/tmp/restgate-test/held.txt");
    EXPECT_NE(held.find("HTTP/1.1 429"), std::string::npos) << held;
    EXPECT_NE(held.find("retry-after:"), std::string::npos) << held;
    // The right password and a valid token from the same address are served.
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
    std::string token = restgate::test::MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 600);
    EXPECT_EQ(Curl("-H 'Authorization: Bearer " + token + "' -H 'vexo-client-id: gui' -o /dev/null -w '%{http_code}' "
                   "https://192.168.0.1/api/1.0/AuthGrant"),
              "200");
}

TEST_F(RestgateUnit, ChangedPasswordTakesEffectAtOnceThoughLoginsAreRemembered)
{
    // The unit's password script, wrapped to count its runs.
    Shell("cd /home/admin/apps/system && cp passwd.py passwd-real.py");
    Write("/home/admin/apps/system/passwd.py",
          "import os, sys\nopen('/tmp/passwd.calls', 'a').write(sys.argv[1] + '\\n')\n"
          "os.execv(sys.executable, [sys.executable, '/home/admin/apps/system/passwd-real.py'] + sys.argv[1:])\n",
          "0755");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // files changed within a second are not trusted
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
    }
    EXPECT_EQ(Read("/tmp/passwd.calls"), "verifycurr\n");
    Shell("cd /home/admin/apps && /usr/bin/python system/passwd-real.py update admin N3wPassw0rd");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "401");
    EXPECT_EQ(Curl("-u admin:N3wPassw0rd -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
    EXPECT_EQ(Read("/tmp/passwd.calls"), "verifycurr\nverifycurr\nverifycurr\n");
}

// A TLS connection that, once its handshake is done, sends nothing.
class SilentTls {
public:
    explicit SilentTls(const char *address)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{2, 0}; // a server that does not take the connection fails it instead of hanging the test
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(443);
        inet_pton(AF_INET, address, &sa.sin_addr);
        m_ctx.reset(SSL_CTX_new(TLS_client_method()));
        if (m_fd < 0 || !m_ctx || connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            return;
        }
        m_ssl.reset(SSL_new(m_ctx.get()));
        SSL_set_fd(m_ssl.get(), m_fd);
        m_ok = SSL_connect(m_ssl.get()) == 1;
    }
    ~SilentTls()
    {
        m_ssl.reset();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    SilentTls(const SilentTls &) = delete;
    SilentTls &operator=(const SilentTls &) = delete;
    bool ok() const { return m_ok; }

private:
    struct CtxFree {
        void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
    };
    struct SslFree {
        void operator()(SSL *s) const { SSL_free(s); }
    };
    int m_fd = -1;
    std::unique_ptr<SSL_CTX, CtxFree> m_ctx;
    std::unique_ptr<SSL, SslFree> m_ssl;
    bool m_ok = false;
};

TEST_F(RestgateUnit, IdleAndUnauthenticatedConnectionsKeepNobodyWaiting)
{
    std::vector<std::unique_ptr<httplib::SSLClient>> refused;
    for (int i = 0; i < 16; ++i) {
        auto client = std::make_unique<httplib::SSLClient>("192.168.0.1", 443);
        client->set_ca_cert_path(kCa);
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(true);
        client->set_read_timeout(2, 0);
        auto reply = client->Get("/api/1.0");
        EXPECT_TRUE(reply && reply->status == 401) << "connection " << i;
        refused.push_back(std::move(client));
    }
    std::vector<std::unique_ptr<SilentTls>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<SilentTls>("192.168.0.1"));
        EXPECT_TRUE(silent.back()->ok()) << "handshake " << i;
    }
    httplib::SSLClient client("192.168.0.1", 443);
    client.set_ca_cert_path(kCa);
    client.enable_server_certificate_verification(true);
    client.set_basic_auth("admin", "password");
    auto start = std::chrono::steady_clock::now();
    auto reply = client.Get("/api/1.0");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    // A correctness bound below the 5 s a silent handshake may hold a worker: nobody waits for one to end.
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(RestgateUnit, ResourcesRunCmdpostWithSingleArguments)
{
    std::string doc = Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0/EthernetInterfaces/MP1");
    EXPECT_NE(doc.find(R"("MacAddress":"00:0a:0b:0c:0d:01")"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"j("CurrVal":"Standard (1500)")j"), std::string::npos) << doc;
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/EthernetInterfaces/eth0"),
              "500");

    EXPECT_EQ(Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0/Systems/0/StorageDevices"),
              R"({"Url":"/api/1.0/Systems/0/StorageDevices","Members":[{"Url":"/api/1.0/Systems/0/StorageDevices/2",)"
              R"("Id":"2","StorageState":"present","LuId":0,"DeviceTypeDesc":"Changer","TapeDriveCmdStartTime":"n/a"}]})");
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back(), (std::vector<std::string>{"-j", "-n", "showdevices"}));

    Write("/tmp/restgate-test/cli.json",
          R"({"Url":"x","Commands":["exec"],"Arguments":["-n","set;emailusername;it's $(touch /tmp/pwned) `id` \"q\""]})",
          "0644");
    std::string reply = Curl(std::string(kAdmin) + "-H 'Content-Type: application/json' --data-binary "
                                                   "@/tmp/restgate-test/cli.json https://192.168.0.1/api/1.0/Systems/0/CliCommand");
    EXPECT_NE(reply.find(R"("ExitCode":0)"), std::string::npos) << reply;
    // A line break could smuggle a second command line: refused before cmdpost runs, like the file options.
    Write("/tmp/restgate-test/newline.json", R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn\nreboot"]})",
          "0644");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' --data-binary @/tmp/restgate-test/newline.json "
                                         "https://192.168.0.1/api/1.0/Systems/0/CliCommand"),
              "500");
    Write("/tmp/restgate-test/files.json", R"({"Url":"x","Commands":["exec"],"Arguments":["-i","/etc/shadow","-o","/tmp/o"]})",
          "0644");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' --data-binary @/tmp/restgate-test/files.json "
                                         "https://192.168.0.1/api/1.0/Systems/0/CliCommand"),
              "500");
    auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-n", "set;emailusername;it's $(touch /tmp/pwned) `id` \"q\""}));
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    for (const auto &run : calls) {
        EXPECT_NE(run.front(), "-i");
    }

    // Request bodies beyond the limit are refused before they are read.
    EXPECT_EQ(Shell(std::string("head -c 2000000 /dev/zero | curl -s --cacert ") + kCa + " " + kAdmin +
                  "-o /dev/null -w '%{http_code}' --data-binary @- https://192.168.0.1/api/1.0/Systems/0/CliCommand"),
              "413");
}

TEST_F(RestgateUnit, FirmwareUploadThroughAMultipartForm)
{
    Shell("mkdir -p /home/sftp/sftp && head -c 300000 /dev/urandom > /tmp/restgate-test/image.zbd");
    std::string reply = Curl(std::string(kAdmin) + "-w ' %{http_code}' "
                             "-F 'JsonData={\"Url\":\"f\",\"Commands\":[\"upload\"]};type=application/json' "
                             "-F 'FileData=@/tmp/restgate-test/image.zbd' https://192.168.0.1/api/1.0/Systems/0/FlashManagement");
    EXPECT_NE(reply.find(R"("FlashStatus":"idle")"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 4), " 200");
    EXPECT_EQ(Read("/home/sftp/sftp/newFw.zbd"), Read("/tmp/restgate-test/image.zbd"));
    EXPECT_NE(access("/home/admin/apps/newFw.zbd", F_OK), 0);

    Shell("echo 30 > /home/admin/ftp/fwupdating");
    EXPECT_EQ(Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0/Systems/0/FlashManagement"),
              R"({"Url":"/api/1.0/Systems/0/FlashManagement","Commands":["upload","status"],"ImgName":"Firmware","FlashStatus":"flashing","FlashProgress":30})");
    std::string busy = Curl(std::string(kAdmin) + "-F 'JsonData={\"Url\":\"f\",\"Commands\":[]}' "
                            "-F 'FileData=@/tmp/restgate-test/image.zbd' https://192.168.0.1/api/1.0/Systems/0/FlashManagement");
    EXPECT_EQ(busy, R"({"Status":[{"Message":"Busy","Severity":"error"}]})");

    std::string system = Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0/Systems/0");
    EXPECT_EQ(system.substr(0, 12), R"({"FlashMgt":)") << system;
    EXPECT_NE(system.find(R"("FlashStatus":"flashing")"), std::string::npos) << system;
}

// A browser-like C++ client keeps one TLS connection for a whole session: keep-alive must not force a new
// handshake every few requests, whether a request runs cmdpost or not.
TEST_F(RestgateUnit, OneTlsConnectionCarriesAWholeSessionOfTheCppClient)
{
    httplib::SSLClient client("192.168.0.1", 443);
    client.set_ca_cert_path(kCa);
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    client.set_basic_auth("admin", "password");
    int connections = 0;
    client.set_socket_options([&connections](socket_t) { ++connections; });
    for (int i = 0; i < 150; ++i) {
        const bool cmdpostBacked = i % 10 == 9;
        auto reply = client.Get(cmdpostBacked ? "/api/1.0/EthernetInterfaces/MP1" : "/api/1.0");
        ASSERT_TRUE(reply) << "request " << i << ": " << httplib::to_string(reply.error());
        ASSERT_EQ(reply->status, 200) << "request " << i << ": " << reply->body;
        auto doc = nlohmann::json::parse(reply->body, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << reply->body;
        if (cmdpostBacked) {
            EXPECT_EQ(doc.value("Url", ""), "/api/1.0/EthernetInterfaces/MP1");
        }
    }
    EXPECT_EQ(connections, 1);
    // The client's wrong password is refused on that same connection.
    client.set_basic_auth("admin", "wrong");
    auto refused = client.Get("/api/1.0");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
}

} // namespace
