// restgate end to end inside a simulated unit: real HTTPS with curl on the unit's addresses, certificates made
// by the test with openssl, a stand-in cmdpost that records its argument vectors, the unit's own password script.
#include "clients.h"
#include "fullhome.h"
#include "tokens.h"
#include "unitfixture.h"
#include "unitshell.h"
#include "usage.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>


namespace {

using namespace restgate::test;

TEST_F(RestgateUnit, ListenersRedirectAndServeEachAddressWithItsCertificate)
{
    EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' 'http://192.168.0.1/api/1.0?a=1'"),
              "301 https://192.168.0.1/api/1.0?a=1");
    // A Host that names no place to go: 404. (A request without any Host is refused before: 400.)
    EXPECT_EQ(Shell("curl -s -w ' %{http_code}' -H 'Host;' http://192.168.0.1/x"), "Destination is invalid. 404");
    EXPECT_EQ(Shell("curl -s -w ' %{http_code}' -H 'Host: a@b' http://192.168.0.1/x"), "Destination is invalid. 404");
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
    // ... and a guess made while one is held back is refused unchecked. The one held back waits 8 s: the other is
    // sent once the first has sent its head (curl's trace says so; within 20 s), however slowly a busy machine lets
    // the first get there.
    Shell(std::string("curl -s --cacert ") + kCa + " -u admin:wrong -o /dev/null --trace-ascii "
          "/tmp/restgate-test/first.trace https://192.168.0.1/api/1.0/AuthGrant &"
          " for i in $(seq 200); do grep -q 'Send header' /tmp/restgate-test/first.trace 2>/dev/null && break;"
          " sleep 0.1; done; curl -s --cacert " + kCa + " -u admin:guess -D /tmp/restgate-test/held.txt -o /dev/null"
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

// A password check that cannot run says nothing of the password: restgate short of descriptors, so that the script
// cannot be started, and a script past its 10 s are answered 503 with the route's error (the connection ending as
// after a 401), again and again; once the check runs again the right password gets in.
TEST_F(RestgateUnit, APasswordCheckThatCannotRunIsAnswered503)
{
    auto check = [] {
        return Shell(std::string("curl -s --max-time 60 --cacert ") + kCa + " -u admin:password -D - "
                     "-H 'Origin: https://192.168.0.1' https://192.168.0.1/api/1.0/AuthGrant");
    };
    auto expectUnavailable = [](const std::string &reply, const char *why) {
        EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 503 ") << why << ": " << reply;
        std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char *field : {"access-control-allow-origin: https://192.168.0.1\r\n",
                                  "access-control-allow-methods: options, get\r\n", "content-type: application/json\r\n",
                                  "connection: close\r\n"}) {
            EXPECT_NE(head.find(field), std::string::npos) << why << ": " << field << reply;
        }
        const std::string body = R"({"Status":[{"Message":"Password check unavailable.","Severity":"error"}]})";
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << why << ": " << reply;
    };
#if defined(__SANITIZE_ADDRESS__)
    std::printf("(the sanitizers' runtime needs descriptors of its own: restgate is not kept short of them here)\n");
#else
    // restgate's open-file limit set to what it holds with one connection (its start-up's connections gone first):
    // the script's pipe cannot be made.
    ASSERT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), [] {
        return Shell("ss -Htn state connected exclude time-wait '( sport = :443 )' | wc -l") == "0\n";
    }));
    const std::string pid = std::to_string(m_pid);
    const std::string soft = Shell("prlimit --pid " + pid + " --nofile --noheadings --raw -o SOFT | tr -d ' \n'");
    const std::string held = Shell("ls /proc/" + pid + "/fd | wc -l | tr -d ' \n'");
    Shell("prlimit --pid " + pid + " --nofile=" + std::to_string(std::stoi(held) + 1) + ":");
    for (int i = 0; i < 8; ++i) {
        expectUnavailable(check(), "short of descriptors");
    }
    Shell("prlimit --pid " + pid + " --nofile=" + soft + ":");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
    Shell("touch /home/admin/apps/system/passwd.py"); // the login is no longer remembered
#endif
    Shell("cd /home/admin/apps/system && cp -p passwd.py passwd-real.py");
    Write("/home/admin/apps/system/passwd.py", "import time\ntime.sleep(30)\n", "0755");
    expectUnavailable(check(), "a script past its time");
    Shell("cd /home/admin/apps/system && mv passwd-real.py passwd.py");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
}

TEST_F(RestgateUnit, ChangedPasswordTakesEffectAtOnceForLoginsAndTokens)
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
    auto bearer = [](const std::string &key) {
        return "-H 'Authorization: Bearer " + restgate::test::MakeToken(JWT_ALG_HS256, key, "gui", std::time(nullptr) + 600) +
               "' -H 'vexo-client-id: gui' -w ' %{http_code}' https://192.168.0.1/api/1.0/AuthGrant";
    };
    const std::string before = bearer(kTokenKey);
    EXPECT_EQ(Curl(before), "{} 200");
    Shell("cd /home/admin/apps && /usr/bin/python system/passwd-real.py update admin N3wPassw0rd");
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "401");
    EXPECT_EQ(Curl("-u admin:N3wPassw0rd -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
    EXPECT_EQ(Read("/tmp/passwd.calls"), "verifycurr\nverifycurr\nverifycurr\n");
    // A token taken before the change is refused after it: the key file holds a new key, which signs the tokens
    // that are accepted now.
    EXPECT_EQ(Curl(before), R"({"error":"invalid_token"} 401)");
    const std::string renewed = Read(std::string(kDir) + "/token.key");
    EXPECT_NE(renewed, kTokenKey);
    EXPECT_EQ(Shell(std::string("stat -c '%U %a' ") + kDir + "/token.key"), "root 600\n");
    EXPECT_EQ(Curl(bearer(renewed)), "{} 200");
    EXPECT_EQ(Curl(before), R"({"error":"invalid_token"} 401)");
}

TEST_F(RestgateUnit, IdleAndUnauthenticatedConnectionsKeepNobodyWaiting)
{
    auto validClient = [] {
        auto client = std::make_unique<httplib::SSLClient>("192.168.0.1", 443);
        client->set_ca_cert_path(kCa);
        client->enable_server_certificate_verification(true);
        client->set_basic_auth("admin", "password");
        return client;
    };
    // What the machine itself adds in this run: the slowest of three such requests before the others (after a first
    // one, whose login is remembered from then on).
    std::chrono::steady_clock::duration machine{};
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = validClient()->Get("/api/1.0");
        ASSERT_TRUE(reply && reply->status == 200) << "before the idle connections";
        machine = std::max(machine, i == 0 ? machine : std::chrono::steady_clock::now() - start);
    }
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
    std::vector<std::unique_ptr<TlsClient>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<TlsClient>("192.168.0.1"));
        EXPECT_TRUE(silent.back()->ok()) << "handshake " << i;
    }
    auto start = std::chrono::steady_clock::now();
    auto reply = validClient()->Get("/api/1.0");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    // A correctness bound below the 5 s a silent handshake may hold a worker: nobody waits for one to end (and what
    // the same request took before them: what a busy machine adds).
    EXPECT_LT(took, std::chrono::seconds(3) + machine);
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

// The query parameters of a request come back in the resource document it reads or changes, each name with its
// values in order; a request without them gets a document without "QueryParams" (the root's cached one included),
// and a form body's fields are not query parameters.
TEST_F(RestgateUnit, QueryParametersComeBackInTheirDocuments)
{
    const std::string query = "?x=1&name=a%20b&x=2&flag";
    const std::string params = R"("QueryParams":{"flag":[""],"name":["a b"],"x":["1","2"]})";
    Write("/tmp/restgate-test/cli.json", R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})", "0644");
    Write("/tmp/restgate-test/email.json", R"({"Url":"x","Commands":["update"],"Recipients":[]})", "0644");
    const struct {
        const char *resource;
        const char *options;
    } cases[] = {
        {"", ""},
        {"/EthernetInterfaces/DP1", ""},
        {"/Systems/0", ""},
        {"/Systems/0/FlashManagement", ""},
        {"/Systems/0/CliCommand", "--data-binary @/tmp/restgate-test/cli.json "},
        {"/Systems/0/EmailManagement", "--data-binary @/tmp/restgate-test/email.json "},
        {"/EthernetInterfaces/MP1", "-X PATCH --data-binary @/tmp/restgate-test/cli.json "},
    };
    for (const auto &c : cases) {
        const std::string url = std::string("https://192.168.0.1/api/1.0") + c.resource;
        for (int round = 0; round < 2; ++round) { // the root is answered from its cache the second time
            std::string plain = Curl(std::string(kAdmin) + c.options + "'" + url + "'");
            EXPECT_EQ(plain.find("QueryParams"), std::string::npos) << c.resource << ": " << plain;
            std::string withQuery = Curl(std::string(kAdmin) + c.options + "'" + url + query + "'");
            EXPECT_NE(withQuery.find(params), std::string::npos) << c.resource << ": " << withQuery;
        }
    }
    std::string form = Curl(std::string(kAdmin) + "-H 'Content-Type: application/x-www-form-urlencoded' "
                            "--data-binary @/tmp/restgate-test/cli.json 'https://192.168.0.1/api/1.0/Systems/0/CliCommand?q=1'");
    EXPECT_NE(form.find(R"("QueryParams":{"q":["1"]})"), std::string::npos) << form;
}

// Bytes that are not UTF-8 in what the unit holds (a stored user name; an access entry's initiator name, shown
// through the pass-through) or in what a request carries (its query, its path) never keep a reply from being a
// JSON document with the CORS headers, and no reply shows an exception: each such byte is one U+FFFD.
TEST_F(RestgateUnit, BytesThatAreNotUtf8StillGiveJsonDocuments)
{
    Write("/tmp/restgate-test/access.json",
          R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;AccessEntry;0"]})", "0644");
    const std::string r = "\xef\xbf\xbd";
    const struct {
        std::string resource, options, status, part;
    } cases[] = {
        {"/Systems/0", "", "200", R"("CurrVal":"ab)" + r + R"(cd")"},
        {"/?x=%FF", "", "200", R"("QueryParams":{"x":[")" + r + R"("]})"},
        {"/Systems/0/CliCommand", "--data-binary @/tmp/restgate-test/access.json ", "200",
         "\\tiqn.1994-05.com.h" + r + "st:client1"},
        {"/EthernetInterfaces/%FF", "", "500", R"({"Status":[{"Message":")" + r + R"( was not found.")"},
    };
    for (const auto &c : cases) {
        std::string status = Curl(std::string(kAdmin) + c.options + "-D /tmp/restgate-test/h -o /tmp/restgate-test/b "
                                  "-w '%{http_code}' 'https://192.168.0.1/api/1.0" + c.resource + "'");
        std::string head = Read("/tmp/restgate-test/h");
        std::string body = Read("/tmp/restgate-test/b");
        EXPECT_EQ(status, c.status) << c.resource << ": " << head;
        EXPECT_TRUE(nlohmann::json::accept(body)) << c.resource << ": " << body;
        EXPECT_NE(body.find(c.part), std::string::npos) << c.resource << ": " << body;
        EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos) << c.resource << ": " << head;
        EXPECT_NE(head.find("access-control-allow-methods: OPTIONS"), std::string::npos) << c.resource << ": " << head;
        EXPECT_EQ(head.find("EXCEPTION"), std::string::npos) << c.resource << ": " << head;
    }
    // The version of the path is checked first, without credentials.
    std::string version = Curl("-w ' %{http_code}' https://192.168.0.1/api/%FF/AuthGrant");
    EXPECT_EQ(version, R"({"Status":[{"Message":"API version )" + r +
                           R"( is not supported.","Severity":"error","Id":"apiNotFound"}]} 500)");
}

// A body nested 100,000 deep (lists, and objects) in a value its route reads, on every route that reads JSON: each is
// answered with its route's error, and restgate keeps running.
TEST_F(RestgateUnit, DeeplyNestedBodiesGetTheirRoutesErrorOnEveryRoute)
{
    constexpr std::size_t kLevels = 100000;
    const struct {
        const char *what;
        std::string open, inner, close;
    } shapes[] = {{"lists", "[", "", "]"}, {"objects", "{\"a\":", "0", "}"}};
    const std::string parm = R"({"ParamType":"cmdpost","Key":"email-notify","FriendlyName":"n","KeyType":0,"ValType":3,)"
                             R"("CurrVal":DEEP})";
    const struct {
        const char *method;
        const char *resource;
        std::string body;      // DEEP stands for the nested value
        const char *message;   // the route's error
    } routes[] = {
        {"POST", "/Systems/0/EmailManagement",
         R"({"Url":"e","Commands":["update"],"Recipients":[],"Parameters":[)" + parm + "]}", "Invalid Input Type"},
        {"POST", "/Systems/0/EmailManagement",
         R"({"Url":"e","Commands":["update"],"Recipients":[],"RecipientParams":[)" + parm + "]}", "Invalid Input Type"},
        {"PATCH", "/EthernetInterfaces/MP1", R"({"Url":"i","Parameters":[)" + parm + "]}", "Invalid input data."},
        {"POST", "/Systems/0/CliCommand", R"({"Url":"c","Commands":["exec"],"Arguments":["-n",DEEP]})",
         "Invalid input data."},
        {"POST", "/Systems/0/Reboot", R"({"Url":"r","Commands":["restart"],"Command":DEEP})", "Invalid input data."},
        {"POST", "/Systems/0/Report", R"({"Url":"r","Commands":[],"Format":DEEP,"Enabled":true,"InProg":false})",
         "Invalid input data."},
        {"POST", "/Systems/0/FlashManagement", R"({"Url":"f","Commands":["upload"],"Format":DEEP})",
         "Invalid Input Type"},
    };
    Shell("head -c 1000 /dev/urandom > /tmp/restgate-test/image.zbd");
    for (const auto &shape : shapes) {
        std::string deep;
        for (std::size_t i = 0; i < kLevels; ++i) {
            deep += shape.open;
        }
        deep += shape.inner;
        for (std::size_t i = 0; i < kLevels; ++i) {
            deep += shape.close;
        }
        for (const auto &r : routes) {
            std::string body = r.body;
            body.replace(body.find("DEEP"), 4, deep);
            Write("/tmp/restgate-test/deep.json", body, "0644");
            const bool form = std::string(r.resource) == "/Systems/0/FlashManagement";
            const std::string send = form ? "-F 'JsonData=</tmp/restgate-test/deep.json' "
                                            "-F 'FileData=@/tmp/restgate-test/image.zbd' "
                                          : std::string("-X ") + r.method + " --data-binary @/tmp/restgate-test/deep.json ";
            const std::string reply = Curl(std::string(kAdmin) + send + "-w ' %{http_code}' https://192.168.0.1/api/1.0" +
                                           r.resource);
            EXPECT_EQ(reply, std::string(R"({"Status":[{"Message":")") + r.message + R"(","Severity":"error"}]} 500)")
                << shape.what << " on " << r.method << " " << r.resource << " (" << body.size() << " bytes)";
            ASSERT_NE(waitpid(m_pid, nullptr, WNOHANG), m_pid)
                << "restgate ended on " << shape.what << " to " << r.method << " " << r.resource;
        }
    }
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/Systems/0"), "200");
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

    // The state of the firmware: an update running outweighs the markers of the last one, whose success
    // outweighs a failure; without any marker the state is idle.
    const std::pair<const char *, const char *> states[] = {
        {"touch /tmp/zbd_success /tmp/zbd_failure", "flashing"},
        {"rm /home/admin/ftp/fwupdating", "success"},
        {"rm /tmp/zbd_success", "failure"},
        {"rm /tmp/zbd_failure", "idle"},
    };
    for (const auto &[change, state] : states) {
        Shell(change);
        std::string flash = Curl(std::string(kAdmin) + "https://192.168.0.1/api/1.0/Systems/0/FlashManagement");
        EXPECT_NE(flash.find(std::string(R"("FlashStatus":")") + state + "\""), std::string::npos) << change << flash;
    }
}

// A form part is named by a token or a quoted string whose escapes are undone, as HTTP writes parameters: each
// spelling of "FileData" uploads the image as it was sent; a form that ends early, or a part whose name cannot be
// read, is refused and leaves nothing behind.
TEST_F(RestgateUnit, FirmwareFormPartsNamedByATokenOrAQuotedString)
{
    Shell("mkdir -p /home/sftp/sftp && head -c 70000 /dev/urandom > /tmp/restgate-test/image.zbd");
    const std::string image = Read("/tmp/restgate-test/image.zbd");
    auto form = [&](const std::string &disposition, const std::string &end) {
        return "--BND\r\nContent-Disposition: form-data; name=JsonData\r\nContent-Type: application/json\r\n\r\n"
               "{\"Url\":\"f\",\"Commands\":[\"upload\"]}\r\n--BND\r\nContent-Disposition: " +
               disposition + "\r\n\r\n" + image + end;
    };
    auto upload = [&](const std::string &body) {
        Write("/tmp/restgate-test/form.bin", body, "0644");
        return Curl(std::string(kAdmin) + "-H 'Content-Type: multipart/form-data; boundary=\"BND\"' -w ' %{http_code}' "
                    "--data-binary @/tmp/restgate-test/form.bin https://192.168.0.1/api/1.0/Systems/0/FlashManagement");
    };
    for (const char *disposition : {"form-data; name=FileData", R"(form-data; name="File\Data"; filename="a\"b.zbd")",
                                    "form-data ; NAME = \"FileData\"", "form-data; filename=x;\r\n\tname=FileData"}) {
        std::remove("/home/sftp/sftp/newFw.zbd");
        std::string reply = upload(form(disposition, "\r\n--BND--\r\n"));
        EXPECT_EQ(reply.substr(reply.size() - 4), " 200") << disposition << ": " << reply;
        EXPECT_TRUE(Read("/home/sftp/sftp/newFw.zbd") == image) << disposition;
    }
    const std::string refused = R"({"Status":[{"Message":"Invalid firmware file","Severity":"error"}]} 500)";
    const std::pair<const char *, const char *> broken[] = {
        {"form-data; name=FileData", "\r\n--BND"},               // the body ends before its closing delimiter
        {"form-data; name=FileData", "\r\n--OTHER--\r\n"},       // ... or has none
        {"form-data; name=\"FileData", "\r\n--BND--\r\n"},       // an unclosed quoted string
        {"form-data; name=File/Data", "\r\n--BND--\r\n"},        // a separator in a token
        {"attachment; name=FileData", "\r\n--BND--\r\n"},        // not a form's part
        {"form-data; name=\"FileData\\\"\"", "\r\n--BND--\r\n"}, // the name FileData"
    };
    for (const auto &[disposition, end] : broken) {
        std::remove("/home/sftp/sftp/newFw.zbd");
        EXPECT_EQ(upload(form(disposition, end)), refused) << disposition << end;
        EXPECT_NE(access("/home/sftp/sftp/newFw.zbd", F_OK), 0) << disposition << end;
    }
}

// A body that is not read never becomes a request of its own: each request below carries a 60-byte body holding a
// request, and is followed on the same connection by a GET. Exactly two replies come, the second the GET's; where
// the body is too large to be dropped, the connection ends after the one reply.
TEST_F(RestgateUnit, AnUnreadBodyNeverBecomesARequest)
{
    const std::string inner = "GET /api/1.0/Systems/0/StorageDevices HTTP/1.1\r\nX: ";
    const std::string body = inner + std::string(60 - inner.size() - 4, 'y') + "\r\n\r\n";
    ASSERT_EQ(body.size(), 60u);
    const std::string next = std::string("GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n") + kBasicHeader + "\r\n";
    const struct {
        const char *what;
        std::string head;
        std::size_t replies;
        const char *first;
    } cases[] = {
        {"refused before authentication", "PATCH /api/1.0/EthernetInterfaces/eth9 HTTP/1.1\r\nContent-Length: 60\r\n",
         2, "HTTP/1.1 500"},
        {"refused after authentication", std::string("PATCH /api/1.0/EthernetInterfaces/eth9 HTTP/1.1\r\n") +
                                             kBasicHeader + "Content-Length: 60\r\n",
         2, "HTTP/1.1 500"},
        {"answered without its body", std::string("GET /api/1.0/AuthGrant HTTP/1.1\r\n") + kBasicHeader +
                                          "Content-Length: 60\r\n",
         2, "HTTP/1.1 200"},
        {"static file", "GET /index.html HTTP/1.1\r\nContent-Length: 60\r\n", 2, "HTTP/1.1 200"},
        {"pre-flight", "OPTIONS /api/1.0 HTTP/1.1\r\nContent-Length: 60\r\n", 2, "HTTP/1.1 200"},
        {"no route", "POST /nowhere HTTP/1.1\r\nContent-Length: 60\r\n", 2, "HTTP/1.1 404"},
        {"too large to drop", std::string("GET /api/1.0/AuthGrant HTTP/1.1\r\n") + kBasicHeader +
                                  "Content-Length: 1048577\r\n",
         1, "HTTP/1.1 413"},
    };
    for (const auto &c : cases) {
        std::remove(kCalls);
        TlsClient conn("192.168.0.1");
        ASSERT_TRUE(conn.ok()) << c.what;
        ASSERT_TRUE(conn.send(c.head + "Host: 192.168.0.1\r\n\r\n" + body)) << c.what;
        conn.send(next);
        std::string received = conn.receive(std::chrono::seconds(20), [](const std::string &r) { return WholeReplies(r) >= 2; });
        received += conn.receive(std::chrono::milliseconds(500)); // anything after the second reply
        auto statuses = StatusLines(received);
        ASSERT_EQ(statuses.size(), c.replies) << c.what << ":\n" << received;
        EXPECT_EQ(statuses[0].substr(0, 12), c.first) << c.what;
        if (c.replies == 2) {
            EXPECT_EQ(statuses[1], "HTTP/1.1 200 OK") << c.what;
            EXPECT_NE(received.find(R"({"Url":"/api/1.0","Name":)"), std::string::npos) << c.what << ":\n" << received;
            EXPECT_FALSE(conn.closedByServer()) << c.what;
        } else {
            EXPECT_TRUE(conn.closedByServer()) << c.what;
        }
        EXPECT_TRUE(Calls().empty()) << c.what << ": the body ran";
    }
}

// The status code of the one reply to a raw request on a connection of its own ("" when none came).
std::string StatusOfRaw(const std::string &request)
{
    TlsClient conn("192.168.0.1");
    if (!conn.ok() || !conn.send(request)) {
        return "";
    }
    auto statuses = StatusLines(conn.receive(std::chrono::seconds(20), WholeReply));
    return statuses.empty() ? "" : statuses[0].substr(9, 3);
}

std::string RawRequest(const std::string &method, const std::string &path, const std::string &body, bool credentials)
{
    return method + " " + path + " HTTP/1.1\r\nHost: 192.168.0.1\r\n" + (credentials ? kBasicHeader : "") +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Hostile requests on every route: identifiers, versions and bodies that are not what they claim get only refusals
// (400, 401, 404, 413, 500), nothing of them reaches cmdpost, and the service keeps answering.
TEST_F(RestgateUnit, HostileRequestsGetOnlyRefusals)
{
    const std::string ids[] = {"..", "%2e%2e", "0;reboot", "0%00", "%24(id)", "%60id%60", "'", "%22", "-1",
                               "99999999999999999999", "0x0", "%200", "MP1;get", "mp1", "eth0", "%0d%0aX:%20y",
                               "%c3%a9", "%ff%fe", std::string(3000, 'A')};
    const std::pair<const char *, const char *> routes[] = {
        {"GET", "/api/{}"},
        {"GET", "/api/{}/Systems/0"},
        {"GET", "/api/1.0/Systems/{}"},
        {"GET", "/api/1.0/Systems/{}/FlashManagement"},
        {"POST", "/api/1.0/Systems/{}/FlashManagement"},
        {"POST", "/api/1.0/Systems/{}/Reboot"},
        {"POST", "/api/1.0/Systems/{}/CliCommand"},
        {"POST", "/api/1.0/Systems/{}/Report"},
        {"GET", "/api/1.0/Systems/{}/StorageDevices"},
        {"GET", "/api/1.0/Systems/{}/StorageTargets"},
        {"POST", "/api/1.0/Systems/{}/EmailManagement"},
        {"GET", "/api/1.0/EthernetInterfaces/{}"},
        {"PATCH", "/api/1.0/EthernetInterfaces/{}"},
        {"PUT", "/api/1.0/Systems/{}"},
        {"DELETE", "/api/1.0/EthernetInterfaces/{}"},
    };
    const std::string refusals[] = {"400", "401", "404", "413", "500"};
    std::map<std::string, int> seen;
    auto isRefusal = [&refusals, &seen](const std::string &status) {
        ++seen[status];
        return std::find(std::begin(refusals), std::end(refusals), status) != std::end(refusals);
    };
    auto at = [](std::string route, const std::string &id) { return route.replace(route.find("{}"), 2, id); };
    int requests = 0;
    for (const auto &[method, route] : routes) {
        for (const auto &id : ids) {
            for (bool credentials : {true, false}) {
                std::string status = StatusOfRaw(RawRequest(method, at(route, id), R"({"Url":"x"})", credentials));
                EXPECT_TRUE(isRefusal(status)) << method << " " << at(route, id).substr(0, 80) << ": " << status;
                ++requests;
            }
        }
    }

    const std::string bodies[] = {"", "{", "null", "[]", "\"x\"", R"({"Url":1})", std::string(100000, '['),
                                  "{\"Url\":\"/u\",\"Parameters\":\"" + std::string(900000, 'x') + "\"}", "{\"Url\":\"\xff\xfe\"}",
                                  R"({"Arguments":"-n"})", R"({"Arguments":["-n",1]})", R"({"Parameters":{}})",
                                  R"({"Commands":["exec"],"Arguments":[{"-n":"get;sn"}]})"};
    for (const auto &[method, route] : routes) {
        if (std::string_view(method) != "POST" && std::string_view(method) != "PATCH") {
            continue;
        }
        const std::string path = at(route, std::string_view(route).find("Ethernet") != std::string_view::npos ? "MP1" : "0");
        for (const auto &body : bodies) {
            std::string status = StatusOfRaw(RawRequest(method, path, body, true));
            EXPECT_TRUE(isRefusal(status)) << method << " " << path << " " << body.substr(0, 40) << ": " << status;
            ++requests;
        }
        // Over the limit (128 MiB for a firmware image, 1 MiB for the others): refused before any of it is read.
        const bool upload = std::string_view(route).ends_with("FlashManagement");
        std::string oversized = RawRequest(method, path, "{}", true);
        oversized.replace(oversized.find("Content-Length: 2"), 17,
                          upload ? "Content-Length: 134217729" : "Content-Length: 1048577");
        std::string status = StatusOfRaw(oversized);
        ++seen[status];
        EXPECT_EQ(status, "413") << method << " " << path;
        ++requests;
    }
    std::printf("%d hostile requests:", requests);
    for (const auto &[status, count] : seen) {
        std::printf(" %d x %s", count, status.empty() ? "(none)" : status.c_str());
    }
    std::printf("\n");
    EXPECT_TRUE(Calls().empty()) << Calls().size() << " cmdpost runs";
    EXPECT_EQ(kill(m_pid, 0), 0);
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0"), "200");
}

// A valid request from the network the unit is plugged into (`auth`: curl's options that carry the credentials), with
// curl's own measure of its time.
using Timed = Answer;
Timed ValidFromHosts(const std::string &auth)
{
    return FromHosts(auth.substr(0, auth.find(' ')), auth + " --cacert " + kCa + " https://192.168.0.1/api/1.0");
}

// The administrator's Basic and bearer requests.
std::vector<Answer> AdministratorsRequests(const std::string &bearer)
{
    return {ValidFromHosts(kAdmin), ValidFromHosts(bearer)};
}

// Slow clients from the hosts namespace: each connection sends `opening`, then `piece` every two seconds by its own
// clock (what a late turn held back goes at once) while it lasts, for `span`; each is watched until restgate ends it.
// Meanwhile, each on a thread of its own, a valid Basic and a valid bearer request every four seconds, and `beside`
// (what the case does beside the crowd, at its own pace), both started once the slow connections have sent their
// openings.
struct SlowRun {
    // Seconds from the start: before each connection sent its opening, and once it had; the last look that saw it
    // open began at `lastOpen`, and the first that saw it ended at `ended` (-1 while it lasted): the two bracket the
    // moment restgate ended it, whatever the load makes of the test's own timing.
    std::vector<double> openedBefore, openedAfter, lastOpen, ended;
    std::vector<Answer> valid;
    double machine = 0; // what the machine itself adds to a valid request's time in this run (MachineSeconds)
};
SlowRun DriveSlowClients(int count, const std::string &opening, const std::string &piece, std::chrono::seconds span,
                         const std::function<void()> &beside)
{
    using Clock = std::chrono::steady_clock;
    signal(SIGPIPE, SIG_IGN);
    const std::string bearer = "-H 'Authorization: Bearer " +
                               restgate::test::MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 600) +
                               "' -H 'vexo-client-id: gui'";
    SlowRun run;
    AdministratorsRequests(bearer); // the login is remembered from here on
    run.machine = MachineSeconds([&] { return AdministratorsRequests(bearer); });
    std::vector<std::unique_ptr<TlsClient>> slow;
    for (int i = 0; i < count; ++i) {
        slow.push_back(std::make_unique<TlsClient>("192.168.0.1", true));
        EXPECT_TRUE(slow.back()->ok()) << "handshake " << i;
    }
    const auto start = Clock::now();
    auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (auto &c : slow) {
        run.openedBefore.push_back(seconds());
        c->send(opening);
        run.openedAfter.push_back(seconds());
    }
    run.lastOpen = run.openedAfter;
    run.ended.assign(slow.size(), -1);
    std::thread besides(beside);
    std::thread valid([&] {
        for (std::size_t round = 1; Clock::now() - start < span; ++round) {
            std::this_thread::sleep_until(start + round * std::chrono::seconds(4));
            for (auto &a : AdministratorsRequests(bearer)) {
                run.valid.push_back(std::move(a));
            }
        }
    });
    const auto every = std::chrono::seconds(2);
    std::vector<std::size_t> pieces(slow.size(), 0);
    for (bool open = true; open && Clock::now() - start < span;) {
        open = false;
        const std::size_t due = StepsDue(start + every, every);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (run.ended[i] >= 0) {
                continue;
            }
            const double look = seconds();
            bool sent = true;
            for (; sent && pieces[i] < due; ++pieces[i]) {
                sent = slow[i]->send(piece);
            }
            if (!sent || slow[i]->closedByServer()) {
                run.ended[i] = seconds();
            } else {
                run.lastOpen[i] = look;
                open = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    valid.join();
    besides.join();
    return run;
}

// Checks the slow connections ended within [deadline, latest + slack] of their opening (`latest`: the deadline
// unless the case says otherwise), and that every valid request was answered within the liveness bound; prints the
// valid requests' times.
void ExpectSlowClientsCutOff(const SlowRun &run, double deadline, const char *what, double latest = -1)
{
    const double slack = 5; // looking at 300 connections takes a while
    latest = std::max(latest, deadline);
    for (std::size_t i = 0; i < run.ended.size(); ++i) {
        ASSERT_GE(run.ended[i], 0) << what << " " << i << " was never ended";
        EXPECT_GE(run.ended[i] - run.openedBefore[i], deadline) << what << " " << i << " ended early";
        EXPECT_LE(run.lastOpen[i] - run.openedAfter[i], latest + slack) << what << " " << i << " ended late";
    }
    double worst = 0;
    for (const auto &t : run.valid) {
        EXPECT_EQ(t.status, "200") << t.what;
        EXPECT_LT(t.seconds, 3.0 + run.machine) << "a valid request waited: " << t.what;
        worst = std::max(worst, t.seconds);
    }
    std::printf("%s: %zu valid requests, the slowest %.3f s (%.3f s of it the machine's own)\n", what,
                run.valid.size(), worst, run.machine);
    for (const auto &t : run.valid) {
        std::printf(" %.3f", t.seconds);
    }
    std::printf("\n");
}

// A connection watched until restgate ends it, on a thread of its own: the last look that saw it open and the first
// that saw it ended (seconds of the steady clock's epoch), within `limit`.
struct Watch {
    double lastOpen = 0;
    double ended = -1;
};
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
Watch WatchUntilEnded(TlsClient &conn, std::chrono::seconds limit)
{
    Watch w;
    w.lastOpen = Now();
    for (const double until = Now() + static_cast<double>(limit.count()); Now() < until;) {
        const double look = Now();
        if (conn.closedByServer()) {
            w.ended = Now();
            break;
        }
        w.lastOpen = look;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return w;
}

// 300 connections that send a header line every two seconds hold up nobody and are ended ten seconds after their
// first byte; a head that takes eight seconds is still answered, and an idle kept-alive connection is ended after
// the keep-alive time (30 s after its reply), not before. The head in time and the idle connection keep their own
// pace on a thread of their own; each is opened as it is used (a connection that sends nothing is ended 5 s after
// its handshake, and the crowd may take longer than that to gather on a busy machine).
TEST_F(RestgateUnit, SlowRequestHeadsAreCutOffAndHoldUpNobody)
{
    std::string idleReply, inTimeReply;
    double idleSent = 0, idleAnswered = 0;
    Watch idleWatch;
    auto own = [&] {
        TlsClient idle("192.168.0.1", true);
        if (!idle.ok()) {
            ADD_FAILURE() << "the idle connection's handshake";
            return;
        }
        idleSent = Now();
        idle.send(std::string("GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n") + kBasicHeader + "\r\n");
        idleReply = idle.receive(std::chrono::seconds(20), WholeReply);
        idleAnswered = Now();
        TlsClient inTime("192.168.0.1", true);
        if (!inTime.ok()) {
            ADD_FAILURE() << "the head in time's handshake";
            return;
        }
        const auto first = std::chrono::steady_clock::now();
        inTime.send("GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n");
        for (int piece = 1; piece < 4; ++piece) {
            std::this_thread::sleep_until(first + piece * std::chrono::seconds(2));
            inTime.send("X-Slow: 1\r\n");
        }
        std::this_thread::sleep_until(first + std::chrono::seconds(8)); // the head ends eight seconds after its first byte
        inTime.send(std::string(kBasicHeader) + "\r\n");
        inTimeReply = inTime.receive(std::chrono::seconds(20), WholeReply);
        idleWatch = WatchUntilEnded(idle, std::chrono::seconds(60));
    };
    SlowRun run = DriveSlowClients(300, "GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n", "X-Slow: 1\r\n",
                                   std::chrono::seconds(20), own);
    ExpectSlowClientsCutOff(run, 10, "slow head");
    EXPECT_EQ(StatusLines(idleReply), std::vector<std::string>{"HTTP/1.1 200 OK"}) << idleReply;
    EXPECT_EQ(StatusLines(inTimeReply), std::vector<std::string>{"HTTP/1.1 200 OK"}) << inTimeReply;
    ASSERT_GE(idleWatch.ended, 0) << "an idle connection outlived the keep-alive time by far";
    EXPECT_GE(idleWatch.ended - idleSent, 30) << "an idle connection was ended before the keep-alive time";
    EXPECT_LE(idleWatch.lastOpen - idleAnswered, 34) << "an idle connection outlived the keep-alive time";
}

// The same with bodies: 300 connections announce 100,000 bytes and send ten every two seconds; they are ended 10 s
// after their head (10 s, and a second for each 64 KiB that has come: ten bytes earn nothing of note), those that
// waited for memory while their address held its share 10 s after they got it (the wait is restgate's, not the
// client's: at most its 10 s, so 20 s after the head at the most), and a body that takes eight seconds, from another
// address, sent on a thread of its own, is read.
TEST_F(RestgateUnit, SlowRequestBodiesAreCutOffAndHoldUpNobody)
{
    const std::string token = restgate::test::MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 600);
    const std::string head = "POST /api/1.0/Systems/0/CliCommand HTTP/1.1\r\nHost: 192.168.0.1\r\nAuthorization: Bearer " +
                             token + "\r\nvexo-client-id: gui\r\nContent-Type: application/json\r\n";
    const std::string body = R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})";
    const std::size_t piece = (body.size() + 4) / 5; // five pieces: the last eight seconds after the head
    // (From an address of its own: the crowd's address holds its share of the memory for bodies, and a body of that
    // address waits for what the crowd gives back.)
    Shell("ip netns exec hosts ip addr add 192.168.1.200/16 dev mp1");
    std::string inTimeReply;
    auto paced = [&] {
        // Opened as it is used: a connection that sends nothing is ended 5 s after its handshake, and the crowd may
        // take longer than that to gather on a busy machine.
        TlsClient::Options own;
        own.source = "192.168.1.200";
        TlsClient inTime("192.168.0.1", true, own);
        if (!inTime.ok()) {
            ADD_FAILURE() << "the body in time's handshake";
            return;
        }
        const auto first = std::chrono::steady_clock::now();
        inTime.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, piece));
        for (std::size_t i = 1; i < 5; ++i) {
            std::this_thread::sleep_until(first + i * std::chrono::seconds(2));
            inTime.send(body.substr(i * piece, i == 4 ? std::string::npos : piece));
        }
        inTimeReply = inTime.receive(std::chrono::seconds(20), WholeReply);
    };
    SlowRun run = DriveSlowClients(300, head + "Content-Length: 100000\r\n\r\n", std::string(10, ' '),
                                   std::chrono::seconds(30), paced);
    ExpectSlowClientsCutOff(run, 10, "slow body", 20);
    EXPECT_EQ(StatusLines(inTimeReply), std::vector<std::string>{"HTTP/1.1 200 OK"}) << inTimeReply;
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

// The token key in a unit whose /home, where its files live, is full: a change of admin's password that cannot write
// the new key and its binding still takes the old key away in memory. Every token signed with the old key is
// refused for as long as the disk stays full, and after it has room again; the files keep the old key and binding
// whole, with nothing left beside them, and Basic logins take the new password.
class TokenKeyUnit : public RestgateUnit {};

TEST_F(TokenKeyUnit, FilesThatCannotBeWrittenStillTakeTheOldKeyAway)
{
    const std::string dir = kDir;
    // A token of the key signed now (each call signs anew, so no check answers from what it remembers).
    auto bearer = [](const std::string &key) {
        return "-H 'Authorization: Bearer " +
               restgate::test::MakeToken(JWT_ALG_HS256, key, "gui", std::time(nullptr) + 600) +
               "' -H 'vexo-client-id: gui' -w ' %{http_code}' https://192.168.0.1/api/1.0/AuthGrant";
    };
    const std::string refused = R"({"error":"invalid_token"} 401)";
    const std::string before = bearer(kTokenKey);
    ASSERT_EQ(Curl(before), "{} 200");
    const std::string binding = Read(dir + "/token.key.bind");
    ASSERT_EQ(binding.size(), 64u) << "bound at start";
    const std::string files = Shell("ls -a " + dir);
    {
        kg::test::FullHome full;
        ASSERT_EQ(kg::test::FullHome::Kib("avail"), 0) << "/home is not full";
        Shell("cd /home/admin/apps && /usr/bin/python system/passwd.py update admin N3wPassw0rd");
        EXPECT_EQ(Curl("-u admin:N3wPassw0rd -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"),
                  "200");
        EXPECT_EQ(Curl(before), refused);
        EXPECT_EQ(Curl(bearer(kTokenKey)), refused);
        // Still so once the password file has settled (restgate then trusts its stamp).
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(Curl(before), refused);
        EXPECT_EQ(Curl(bearer(kTokenKey)), refused);
        EXPECT_EQ(Read(dir + "/token.key"), kTokenKey);
        EXPECT_EQ(Read(dir + "/token.key.bind"), binding);
        EXPECT_EQ(Shell("ls -a " + dir), files);
    }
    EXPECT_EQ(Curl(before), refused);
    EXPECT_EQ(Curl(bearer(kTokenKey)), refused);
    EXPECT_EQ(Curl("-u admin:N3wPassw0rd -o /dev/null -w '%{http_code}' https://192.168.0.1/api/1.0/AuthGrant"), "200");
}

} // namespace
