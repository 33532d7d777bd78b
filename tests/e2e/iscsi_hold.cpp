// iscsi_hold INITIATOR URL: an initiator that stays logged in. Logs in to the LUN of the iSCSI URL
// (iscsi://[user%secret@]host/target/lun, the target's own credentials for mutual CHAP in
// LIBISCSI_CHAP_TARGET_USERNAME and LIBISCSI_CHAP_TARGET_PASSWORD) as INITIATOR, then waits for SIGTERM or SIGINT
// and logs out. Exits 0 after the logout, 1 when the login fails, 2 on a bad URL. It never outlives the process that
// started it (the test): that one's end kills it.
#include <iscsi/iscsi.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

struct ContextDeleter {
    void operator()(iscsi_context *c) const { iscsi_destroy_context(c); }
};
struct UrlDeleter {
    void operator()(iscsi_url *u) const { iscsi_destroy_url(u); }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: iscsi_hold INITIATOR URL\n");
        return 2;
    }
    const pid_t starter = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter || starter == 1)
        return 1; // the starter is gone already (or could not be watched)
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    std::unique_ptr<iscsi_context, ContextDeleter> ctx(iscsi_create_context(argv[1]));
    if (!ctx)
        return 1;
    std::unique_ptr<iscsi_url, UrlDeleter> url(iscsi_parse_full_url(ctx.get(), argv[2]));
    if (!url) {
        std::fprintf(stderr, "iscsi_hold: %s\n", iscsi_get_error(ctx.get()));
        return 2;
    }
    iscsi_set_session_type(ctx.get(), ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(ctx.get(), ISCSI_HEADER_DIGEST_NONE_CRC32C);
    if (iscsi_full_connect_sync(ctx.get(), url->portal, url->lun) != 0) {
        std::fprintf(stderr, "iscsi_hold: %s\n", iscsi_get_error(ctx.get()));
        return 1;
    }
    std::printf("logged in\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    iscsi_logout_sync(ctx.get());
    return 0;
}
