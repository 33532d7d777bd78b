// The files restgate serves and loads from the administrator's folders, in a scratch folder: the browser interface's
// static files and the listeners' PKCS#12 files are taken only as regular files reached without a link, never
// waiting on a FIFO, and a certificate file only up to what such a file holds.
#include "scratch.h"
#include "staticfiles.h"
#include "tls.h"

#include "progutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace restgate {
namespace {

namespace fs = std::filesystem;

// Runs `open` on another thread; a FIFO it waits on is let go after 10 s and fails the test.
template <class Open> auto NeverWaiting(const std::string &fifo, Open open)
{
    auto result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        kg::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        kg::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ADD_FAILURE() << "waited on the FIFO " << fifo;
    }
    return result.get();
}

// A request path names a regular file below the web folder that every account may read; a link anywhere on the way
// (the web folder's own path included), a FIFO, a folder, a name outside, a file only its owner or group may read
// (a hard link to a file of root's) is no file.
TEST(StaticFiles, OnlyRegularFilesReachedWithoutALink)
{
    test::Scratch s;
    fs::create_directories(s.path("web/css/deep"));
    fs::create_directories(s.path("outside"));
    s.write("web/index.html", "<html/>", 0644);
    s.write("web/css/a.css", "a {}", 0644);
    s.write("web/css/deep/index.html", "deep", 0644);
    s.write("outside/secret.txt", "secret", 0600);
    s.write("web/own.txt", "only the owner's", 0640);
    ASSERT_EQ(link(s.path("outside/secret.txt").c_str(), s.path("web/h.txt").c_str()), 0);
    fs::create_symlink(s.path("outside/secret.txt"), s.path("web/s.txt"));
    fs::create_symlink("../outside", s.path("web/out"));
    fs::create_symlink("css", s.path("web/css2"));
    fs::create_symlink(s.path("web"), s.path("weblink"));
    ASSERT_EQ(mkfifo(s.path("web/f.txt").c_str(), 0644), 0);
    struct Case {
        std::string dir;
        const char *pcPath;
        const char *pcText; // nullptr: no file
    };
    const Case cases[] = {
        {s.path("web"), "/index.html", "<html/>"},
        {s.path("web"), "/", "<html/>"},
        {s.path("web"), "/css//a.css", "a {}"},
        {s.path("web"), "/css/deep/", "deep"},
        {s.path("web"), "/s.txt", nullptr},
        {s.path("web"), "/h.txt", nullptr},
        {s.path("web"), "/own.txt", nullptr},
        {s.path("web"), "/out/secret.txt", nullptr},
        {s.path("web"), "/css2/a.css", nullptr},
        {s.path("web"), "/css2/", nullptr},
        {s.path("web"), "/css", nullptr},
        {s.path("web"), "/f.txt", nullptr},
        {s.path("web"), "/missing.txt", nullptr},
        {s.path("web"), "/../outside/secret.txt", nullptr},
        {s.path("weblink"), "/index.html", nullptr},
    };
    for (const Case &c : cases) {
        std::optional<StaticFile> file = NeverWaiting(s.path("web/f.txt"), [&] { return OpenStaticFile(c.dir, c.pcPath); });
        ASSERT_EQ(file.has_value(), c.pcText != nullptr) << c.dir << c.pcPath;
        if (file) {
            std::string text;
            EXPECT_TRUE(kg::ReadAll(file->fd.get(), text));
            EXPECT_EQ(text, c.pcText) << c.pcPath;
            EXPECT_EQ(file->size, text.size()) << c.pcPath;
        }
    }
    EXPECT_EQ(OpenStaticFile(s.path("web"), "/css/a.css")->contentType, "text/css");
}

// A certificate file is loaded from a regular file of at most 64 KiB (a PKCS#12 file's whole and what may follow it);
// a link, a FIFO and a longer file are not loaded.
TEST(Pkcs12, LoadedOnlyFromARegularFileOfAtMost64KiB)
{
    test::Scratch s;
    const std::string key = s.path("key.pem"), cert = s.path("cert.pem"), p12 = s.path("server.p12");
    ASSERT_TRUE(kg::ProgRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=192.168.0.1"})
                    .Ok());
    ASSERT_TRUE(kg::ProgRun({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout",
                             std::string("pass:") + kPkcs12Passphrase})
                    .Ok());
    const std::string der = s.read("server.p12");
    ASSERT_GT(der.size(), 0u);
    ASSERT_LT(der.size(), 64u * 1024);
    s.write("full.p12", der + std::string(64 * 1024 - der.size(), '\0'));
    s.write("over.p12", der + std::string(64 * 1024 + 1 - der.size(), '\0'));
    fs::create_symlink(p12, s.path("link.p12"));
    ASSERT_EQ(mkfifo(s.path("fifo.p12").c_str(), 0600), 0);
    EXPECT_TRUE(LoadPkcs12(p12, kPkcs12Passphrase));
    EXPECT_FALSE(LoadPkcs12(p12, "wrong"));
    EXPECT_TRUE(LoadPkcs12(s.path("full.p12"), kPkcs12Passphrase));
    EXPECT_FALSE(LoadPkcs12(s.path("over.p12"), kPkcs12Passphrase));
    EXPECT_FALSE(LoadPkcs12(s.path("link.p12"), kPkcs12Passphrase));
    EXPECT_FALSE(NeverWaiting(s.path("fifo.p12"), [&] { return LoadPkcs12(s.path("fifo.p12"), kPkcs12Passphrase); }));
    EXPECT_FALSE(LoadPkcs12(s.path("missing.p12"), kPkcs12Passphrase));
}

} // namespace
} // namespace restgate
