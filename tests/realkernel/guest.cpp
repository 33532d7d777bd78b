/*
 * Runs the test side of each virtual machine. Each command goes through the sim/vm program or a
 * program on this machine and comes back as a Result with its exit status and output. ReportLuns
 * logs in with libiscsi directly, while Inquiry and Discovers run the libiscsi command-line tools.
 * GuestTest keeps one Guest in static members, so every case of a group talks to the same machine,
 * which is built in SetUpGroup and destroyed in TearDownTestSuite.
 */
#include "guest.h"

#include "progutil.h"

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

namespace realkernel {

namespace {

using namespace std::chrono_literals;

// A port of this machine's loopback that nothing listens on now.
int FreePort()
{
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back; the
    // socket closes on return, so the port is left unused for the machine's forwarding, and 0
    // means the lookup failed.
    kg::UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

Result Run(std::vector<std::string> argv)
{
    // A program that could not be started gets status -1, so Ok() fails apart from any exit code
    // it might have returned.
    const kg::ProgResult r = kg::ProgRun(argv, {}, true);
    return {r.bStarted ? r.iStatus : -1, r.out};
}

// sim/vm says why a command failed on its standard error: taken along, after what it printed.
Result RunVm(std::vector<std::string> argv)
{
    // The shell takes the first argument after the script as $0 and the rest as $@, so the command
    // runs unchanged once its standard error is joined to standard output.
    std::vector<std::string> shell = {"sh", "-c", "exec 2>&1; exec \"$0\" \"$@\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return Run(shell);
}

std::vector<std::string> Vm(const std::string &command, const std::string &name)
{
    return {KG_SIM_VM, command, "--name", name};
}

struct ContextDeleter {
    void operator()(iscsi_context *c) const { iscsi_destroy_context(c); }
};

} // namespace

std::string SkipReason()
{
#ifdef KG_SANITIZE_BUILD
    return "the sanitizer build's programs are not run in the virtual machine (the normal build's tests run them)";
#else
    const Result r = Run({KG_SIM_VM, "check"});
    // Exit status 77 from the check is the one case read as "cannot run here"; any other status
    // gives "", and the tests go on.
    return r.status == 77 ? "sim/vm check: no virtual machine can be started here" : "";
#endif
}

// The process id in the name keeps machines of concurrent test processes apart, and --end-with
// ties the machine's life to this process.
Guest::Guest(const std::string &group) : name_("rk-" + group + "-" + std::to_string(getpid())), iscsiPort_(FreePort())
{
    std::vector<std::string> argv = Vm("start", name_);
    argv.insert(argv.end(), {"--build", KG_BUILD_DIR, "--iscsi-port", std::to_string(iscsiPort_), "--end-with",
                             std::to_string(getpid())});
    const Result started = RunVm(argv);
    startOutput_ = started.out;
    up_ = started.Ok();
}

Guest::~Guest()
{
    Run(Vm("stop", name_));
}

Result Guest::Shell(const std::string &script) const
{
    std::vector<std::string> argv = Vm("exec", name_);
    // The leading exec 2>&1 joins the script's standard error to its output for the whole script.
    argv.insert(argv.end(), {"--", "sh", "-c", "exec 2>&1\n" + script});
    return Run(argv);
}

Result Guest::Device(const std::string &verb, const std::vector<std::string> &labels, const std::string &pause) const
{
    std::vector<std::string> argv = Vm("device", name_);
    // An empty pause leaves out --pause altogether.
    if (!pause.empty()) {
        argv.insert(argv.end(), {"--pause", pause});
    }
    argv.push_back(verb);
    argv.insert(argv.end(), labels.begin(), labels.end());
    return RunVm(argv);
}

Result Guest::Cli(const std::string &command) const
{
    std::vector<std::string> argv = Vm("exec", name_);
    argv.insert(argv.end(), {"--", "/home/admin/apps/cmdpost.elf", "-n", command});
    return Run(argv);
}

std::string Guest::TargetObjects() const
{
    const Result r = Shell(std::string("cd ") + kTarget + " && find . -mindepth 1 \\( -type d -o -type l \\) | sort");
    // The groups the kernel makes in every object (and the unit-wide ones) are left out: they come and go with
    // what bindery made.
    static const std::regex made(
        R"((^|/)(attrib|param|auth|action|fabric_statistics|statistics|alua|wwn|pr|cxgbit|iser|discovery_auth|lu_gps|default_tg_pt_gp|mappedlun[0-9]+.*)(/|$))");
    std::istringstream in(r.out);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // A path is dropped when any of its components matches, for example
        // "iscsi/T/tpgt_1/attrib"; find prints each path with a leading "./", which substr(2)
        // strips.
        if (!std::regex_search(line, made))
            out += line.substr(2) + "\n";
    }
    return out;
}

bool Guest::StopBindery() const
{
    // SIGINT, then up to 150 checks 0.1 s apart (about 15 s) for the process to go; the script
    // fails if bindery is not running or outlives the wait.
    return Shell("pid=$(pidof bindery.elf) || exit 1\nkill -INT $pid\n"
                 "for i in $(seq 150); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.1; done\nexit 1")
        .Ok();
}

bool Guest::KillBindery(const char *pcSignal) const
{
    // Same as StopBindery, but the signal is the caller's and the wait is 50 checks (about 5 s).
    return Shell(std::string("pid=$(pidof bindery.elf) || exit 1\nkill -") + pcSignal + " $pid\n" +
                 "for i in $(seq 50); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.1; done\nexit 1")
        .Ok();
}

bool Guest::StartBindery() const
{
    // As at boot: the service started and ready, then the console session's start with its boot-complete request.
    return Shell("/usr/lib/kgvm/kgvm-agent service bindery /home/admin/apps/bindery.elf >/dev/null &&\n"
                 "/home/admin/apps/cmdpost.elf </dev/null >>/var/log/kgsim/console.log; [ $? = 255 ]")
        .Ok();
}

bool Guest::WaitForPortal(const std::string &target) const
{
    return WaitFor(30s, [&] { return ReportLuns("127.0.0.1:" + std::to_string(iscsiPort_), target).bLoggedIn; });
}

std::string Guest::Url(const std::string &target, int lun, const std::string &creds) const
{
    // creds goes in as given, so it must already end in "@" when it is not empty.
    return "iscsi://" + creds + "127.0.0.1:" + std::to_string(iscsiPort_) + "/" + target + "/" + std::to_string(lun);
}

Result Inquiry(const std::string &url, const std::string &initiator, bool bSerial)
{
    std::vector<std::string> argv = {"iscsi-inq", "-i", initiator};
    if (bSerial)
        argv.insert(argv.end(), {"-e", "1", "-c", "128"});
    argv.push_back(url);
    return Run(argv);
}

LunReport ReportLuns(const std::string &portal, const std::string &target, const std::string &initiator)
{
    LunReport rep;
    std::unique_ptr<iscsi_context, ContextDeleter> ctx(iscsi_create_context(initiator.c_str()));
    if (!ctx) {
        rep.error = "no context";
        return rep;
    }
    iscsi_set_targetname(ctx.get(), target.c_str());
    iscsi_set_session_type(ctx.get(), ISCSI_SESSION_NORMAL);
    // Offers no header digest first, with CRC32C as the alternative.
    iscsi_set_header_digest(ctx.get(), ISCSI_HEADER_DIGEST_NONE_CRC32C);
    // A plain login: libiscsi's full connect also tests LUN 0, which a target need not have.
    if (iscsi_connect_sync(ctx.get(), portal.c_str()) != 0 || iscsi_login_sync(ctx.get()) != 0) {
        rep.error = iscsi_get_error(ctx.get());
        return rep;
    }
    rep.bLoggedIn = true;
    // Select report 0 with a 16384-byte allocation length; the list is read before the task is
    // freed.
    if (scsi_task *task = iscsi_reportluns_sync(ctx.get(), 0, 16384)) {
        if (task->status == SCSI_STATUS_GOOD) {
            if (auto *list = static_cast<scsi_reportluns_list *>(scsi_datain_unmarshall(task))) {
                for (uint32_t i = 0; i < list->num; ++i)
                    rep.luns.insert(list->luns[i]);
            }
        } else {
            rep.error = iscsi_get_error(ctx.get());
        }
        scsi_free_scsi_task(task);
    } else {
        rep.error = iscsi_get_error(ctx.get());
    }
    iscsi_logout_sync(ctx.get());
    return rep;
}

bool Discovers(const std::string &portal, const std::string &target, const std::string &creds)
{
    const Result r = Run({"iscsi-ls", "-i", kHost1, "iscsi://" + creds + portal + "/"});
    // The space after the name keeps kPrefix + "1" from matching a listing of kPrefix + "15".
    return r.Ok() && r.out.find("Target:" + target + " ") != std::string::npos;
}

// changer0 shares target "1" with tape1 as its LUN 1, which is why ReportLuns of that target
// expects {0, 1}.
const std::vector<Device> kDevices = {
    {"tape0", "0", 0, "2000", "0", " QTAPE LTO9-HH 2000"},
    {"tape1", "1", 0, "3000", "1", " QTAPE LTO9-HH 3000"},
    {"changer0", "1", 1, "4001", "1", " QTAPE AUTOLDR-8 4001"},
};

std::string Serials(const Guest &guest)
{
    std::string out;
    for (const auto &d : kDevices) {
        // Concatenated in kDevices order, so it compares line for line with OwnSerials.
        out += Inquiry(guest.Url(kPrefix + d.target, d.lun), kHost1, true).out;
    }
    return out;
}

std::string OwnSerials()
{
    std::string out;
    for (const auto &d : kDevices) {
        out += "Unit Serial Number:[" + d.serial + "]\n";
    }
    return out;
}

size_t Traced(const std::string &trace, const std::string &what, const Device &d)
{
    std::istringstream in(trace);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        // getline strips only the "\n", so each line still ends in "\r" after the device's seen
        // text; each matching line adds 1.
        n += line.find("]: " + what + " PHY: " + d.phy + " ID: ") != std::string::npos &&
             line.ends_with(d.seen + "\r");
    }
    return n;
}

std::unique_ptr<Guest> GuestTest::guest;
std::string GuestTest::skip;

void GuestTest::SetUpGroup(const std::string &group)
{
    // The machine is built only when no skip reason is found; otherwise guest stays null and SetUp
    // skips each case.
    skip = SkipReason();
    if (skip.empty())
        guest = std::make_unique<Guest>(group);
}

void GuestTest::TearDownTestSuite()
{
    // Destroying the Guest runs sim/vm stop for the group's machine.
    guest.reset();
}

void GuestTest::SetUp()
{
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // A machine that failed to boot fails every case of the group, each showing sim/vm start's
    // output.
    ASSERT_TRUE(guest && guest->Up()) << "the virtual machine did not come up:\n"
                                      << (guest ? guest->StartOutput() : std::string());
}

} // namespace realkernel
