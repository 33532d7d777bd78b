// main of cmdpost: the options, the reporting options, the direct-command run (-n, -j -n) that the REST service
// starts once per request, the configuration-file run (-i, -o) and the interactive session.
#include "console/climain.h"
#include "engine/cli.h"
#include "console/cliconsole.h"
#include "util/version.h"
#include "console/clisession.h"
#include "board/hwcfg.h"
#include "console/oemcfgff.h"
#include "cmdwords.h"
#include "progutil.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the -n options: a sixth is still taken, and a seventh stops the program with exit status
// 255 before any command runs.
constexpr int kMaxDirectCmds = 6;
// A -n text must be shorter than this: strlen 1023 passes, while 1024 is refused with exit status
// 255.
constexpr size_t kMaxCmdLen = 1024;

// Prints the usage text; the two empty strings at the end of the table give the blank lines that
// close it.
void PrintHelp()
{
    static const char *const lines[] = {"Usage:",
        "  -c <working_dir>                 Exec CLI app from this dir",
        "  -i <file name>                   Load CLI commands from file",
        "  -o <file name>                   Save CLI output to file",
        "  -O                               Report current OEM ID and Version",
        "  -s                               Signify CLI started via SSH",
        "  -b                               Report build type and exit",
        "  -r                               Print release FS mod commands and exit",
        "  -e                               Print engineering FS mod commands and exit",
        "  -M                               Report OEM Model",
        "  -n                               Non interactive CLI session",
        "  -P                               Report OEM ProductId",
        "  -v <all>                         Report version details and exit",
        "  -V                               Report OEM VendorId",
        "  -j                               Output as JSON for supported CLI cmds", "", " Common examples:",
        " ./cmdpost.elf               Normal execution for interactive CLI",
        " ./cmdpost.elf -i <f> -o <f> Non-interactive scripted CLI", "", ""};
    for (const char *l : lines)
        printf("%s\n", l);
}

// Tests only that the path exists, not that it can be read, so RunConfigFile still checks that the
// input opens.
bool Exists(const char *pcPath)
{
    return access(pcPath, F_OK) == 0;
}

// Answers the first line without its line end. It is an empty string when the file cannot be
// opened or is empty, and the reports then print nothing for it.
std::string FirstLine(const char *pcPath)
{
    std::ifstream in(pcPath);
    std::string line;
    std::getline(in, line);
    return line;
}

// -M, -O, -P, -V: the identity file, or the built-in value while a firmware update is running or has just ended.
int ReportIdentity(int opt)
{
    // Any one of the three conditions is enough for the built-in values, and the identity files
    // are then not read. Each report is printed without a line end, and the exit status is 0.
    const bool builtIn = Exists("/home/admin/ftp/fwupdating") || CmdpostMarkerSet("/tmp/zbd_success") ||
                         CmdpostMarkerSet("/tmp/zbd_failure");
    switch (opt) {
    case 'M': builtIn ? printf("3310K") : printf("%s", FirstLine("/etc/model").c_str()); break;
    case 'O': builtIn ? printf("%08x", 0x10001u) : printf("%s", FirstLine("/etc/oem").c_str()); break;
    case 'P': builtIn ? printf("KestrelGATE") : printf("%s", FirstLine("/etc/productid").c_str()); break;
    default: builtIn ? printf("VEXO") : printf("%s", FirstLine("/etc/vendorid").c_str()); break;
    }
    return 0;
}

// Prints, one per line, commands for a caller to run; nothing here executes them. With bRelease
// false only the engineering list is printed.
void PrintFsMods(bool bRelease)
{
    static const char *const release1[] = {"sed -i 's/^\\/\\//#\\/\\//' /etc/fstab", "dpkg --purge cifs-utils",
        "dpkg --remove --force-remove-reinstreq --force-depends gcc-9", "apt -y autoremove"};
    static const char *const units1[] = {"vevorodida.service", "fmc.service", "motd.service", "docker.service",
        "docker.socket", "systemd-modules-load.service"};
    static const char *const units2[] = {"apt-daily-upgrade.service", "apt-daily.service", "apt-daily.timer",
        "apt-daily-upgrade.timer", "motd-news.timer", "mdadm-last-resort@.timer", "mdcheck_continue.timer",
        "mdcheck_start.timer", "mdmonitor-oneshot.timer", "fstrim.timer", "blk-availability.service",
        "lvm2-monitor.service", "qemu-kvm.service", "unattended-upgrades.service", "man-db.timer",
        "networking.service", "user@example.com", "user@example.com", "user@example.com"};
    static const char *const engineering[] = {"apt -y --fix-broken install", "sed -i 's/^#\\/\\//\\/\\//' /etc/fstab",
        "apt -y install cifs-utils", "apt -y install gcc-9", "ln -s /usr/bin/gcc-9 /usr/bin/gcc",
        "systemctl unmask vevorodida.service", "systemctl enable vevorodida.service"};
    if (!bRelease) {
        for (const char *l : engineering)
            printf("%s\n", l);
        return;
    }
    // Each unit gives two lines, its disable command and then its mask command, in the order of
    // the table.
    auto pairs = [](const auto &units) {
        for (const char *u : units)
            printf("systemctl disable %s\nsystemctl mask %s\n", u, u);
    };
    for (const char *l : release1)
        printf("%s\n", l);
    pairs(units1);
    // The removal of the boot mount sits between the two unit lists, so the printed order follows
    // the order of these calls.
    printf("rm -f /etc/systemd/system/boot.mount\n");
    pairs(units2);
    printf("sed -i \"s/^ExecStart.*$/ExecStart=\\/lib\\/systemd\\/systemd-networkd-wait-online --any "
           "--timeout=5/g\" /lib/systemd/system/systemd-networkd-wait-online.service\n");
}

void PrintShortVersion()
{
    // Holds 20 characters and the terminator.
    char acDate[21];
    CLIGetBuildDate(acDate, sizeof acDate);
    printf("Firmware: %s\nBuild Date: %s\nBuild Type: %s\n", acFbVersion, acDate, acFbBuildType);
}

void PrintFullVersion()
{
    printf("Firmware: %s\n", acFbVersion);
    bool started = false;
    std::string gui;
    // Only the first line containing guiversion is used. For "guiversion   1.4.2 x" the value
    // starts after the first blank and the blanks that follow it, and ends at the next blank, so
    // gui becomes "1.4.2\n". A line with no blank gives an empty value.
    for (const std::string &line : VersionReport(&started)) {
        if (line.find("guiversion") != std::string::npos) {
            const size_t a = line.find_first_not_of(' ', line.find(' ') == std::string::npos ? line.size() : line.find(' '));
            gui = a == std::string::npos ? "" : line.substr(a, line.find(' ', a) - a) + "\n";
            break;
        }
    }
    // started tells only whether the report program ran, so a report without a guiversion line
    // also takes this branch. The value is cut to 79 characters.
    if (started)
        printf("GUI Version: %s", gui.substr(0, 79).c_str());
    else
        printf("GUI Version: Unknown\n");
    char acDate[21];
    CLIGetBuildDate(acDate, sizeof acDate);
    printf("Build Date: %s\n", acDate);
    printf("Build Type: %s\n", acFbBuildType);
    // Here the identity lines are always read from the files, even during a firmware update,
    // unlike the -M, -O, -P and -V reports.
    printf("OEM ID: %s\n", FirstLine("/etc/oem").c_str());
    printf("OEM: %s ", FirstLine("/etc/vendorid").c_str());
    printf("%s ", FirstLine("/etc/productid").c_str());
    printf("%s\n", FirstLine("/etc/model").c_str());
}

// Every run mode starts alike: the hardware configuration of this unit, then the model's console hook, which
// starts the session in the mode its flags name.
void StartSession(DWORD dwModeFlags)
{
    // The hardware configuration must start before its console hook is fetched. dwFlags must be
    // set before the hook runs, because CLIInit chooses the run mode from them. Every mode uses
    // the one session SerialCliData.
    HwCfgStart();
    SerialCliData.dwFlags = dwModeFlags;
    CLI_CFG *pCc = GetHwcCliPtr();
    pCc->CLIInit(pCc);
}

// The settings of a terminal on standard input as the run found them, put back when the run ends (a question's
// echo switch changes them).
class StdinSettings {
public:
    // m_saved is declared before m_bTerminal, so it is zeroed first and then filled by tcgetattr.
    // Swapping the declarations would zero the saved settings after they were read. When standard
    // input is no terminal, or its settings cannot be read, nothing is restored.
    StdinSettings() : m_bTerminal(isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {}
    ~StdinSettings()
    {
        // TCSADRAIN lets pending output be written before the settings are put back.
        if (m_bTerminal)
            tcsetattr(STDIN_FILENO, TCSADRAIN, &m_saved);
    }
    StdinSettings(const StdinSettings &) = delete;
    StdinSettings &operator=(const StdinSettings &) = delete;

private:
    termios m_saved{};
    bool m_bTerminal;
};

// Runs the direct commands in order; the exit status is 255 minus the index of the first that fails.
int RunDirect(std::vector<std::string> &cmds, DWORD dwModeFlags)
{
    // Declared first so it is destroyed last, after the session's clean-up, on every return.
    const StdinSettings keep;
    PCLIDATA pThis = &SerialCliData;
    // AUTO_YES and NONINTERACTIVE are added to the caller's flags, so CLIInit takes the direct
    // start: no terminal and no banner.
    StartSession(dwModeFlags | CLI_FLAG_AUTO_YES | CLI_FLAG_NONINTERACTIVE);
    for (size_t j = 0; j < cmds.size(); ++j) {
        std::string &line = cmds[j];
        int result = 0;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        // When kg::CmdDirectLine refuses the line, the command fails like any other refusal, and
        // its message is flushed at once.
        if (!kg::CmdDirectLine(line)) {
            printf("Max arguments exceeded\n");
            fflush(stdout);
            result = -1;
        } else if (CLIParseCmdLine(line.data(), &argc, argv, pThis) != 0) {
            result = -1;
        } else {
            result = CLIProcessCmdLine(argc, argv, pThis);
        }
        if (result != 0) {
            CLICleanup(pThis);
            // ~j & 0xff is 255 - j for the at most six commands, so a failing first command gives
            // 255 and a failing third gives 253. The commands after it do not run.
            return static_cast<int>(~j & 0xff);
        }
    }
    CLICleanup(pThis);
    return 0;
}

// A configuration file run into an output file that must not exist yet; the exit status is the run's result.
int RunConfigFile(const std::string &input, const std::string &output, DWORD dwModeFlags)
{
    // Each refusal prints its message with the file's name, then the usage, and gives exit status
    // 1.
    auto refuse = [](const char *pcFmt, const std::string &name) {
        printf(pcFmt, name.c_str());
        PrintHelp();
        return 1;
    };
    if (!Exists(input.c_str()))
        return refuse("Input file %s does not exist.\n", input);
    // The output must not exist yet. O_EXCL in the open below also refuses a file created between
    // this check and the open.
    if (Exists(output.c_str()))
        return refuse("Output file %s exists and must first be removed.\n", output);
    std::unique_ptr<FILE, int (*)(FILE *)> in(fopen(input.c_str(), "r"), fclose);
    if (!in)
        return refuse("Input file %s cannot be opened for reading.\n", input);
    kg::UniqueFd out(open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out)
        return refuse("Output file %s cannot be opened for writing.\n", output);
    // Flushes what printf has buffered before the session's output is switched to the file.
    fflush(stdout);
    cmdpostdebug4("Validated input %s [%x] and output %s\r\n", input.c_str(), static_cast<unsigned>(fileno(in.get())),
                  output.c_str());
    // Set before the session starts and put back only after CLIEndSession, so the whole session
    // runs with the file as its output descriptor.
    CLISetOutputDescriptor(out.get());
    PCLIDATA pThis = &SerialCliData;
    StartSession(dwModeFlags);
    OEMCFF reader{in.get(), pThis, OemCfgFFExecuteSetCmd, OemCfgFFExecuteGetCmd, OemCfgFFExecuteImmedCmd};
    const int result = OemCfgFFRun(&reader);
    CLIEndSession(pThis);
    CLISetOutputDescriptor(STDOUT_FILENO);
    // OemCfgFFRun answers 1 when the file was read to its end, so a complete run exits with status
    // 1 and a stopped one with 0.
    return result;
}

} // namespace

int CmdpostMain(int argc, char **argv)
{
    std::vector<std::string> direct;
    std::string inputName, outputName;
    bool haveInput = false, haveOutput = false, ssh = false, versionOnly = false, anyOption = false;
    DWORD dwModeFlags = 0;
    // opterr 0 silences getopt's own messages. The leading ':' in the option string makes a
    // missing argument answer ':' and an unknown option '?', and both are reported below.
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, ":n:c:i:o:OMPVsbrejv:")) != -1) {
        // Any option, even -c or -j alone, leaves the interactive mode unless -s is also given. A
        // lone -c then ends in the message that -i and -o are required.
        anyOption = true;
        switch (opt) {
        case 'n':
            if (direct.size() >= kMaxDirectCmds) {
                printf("Too many non interactive commands. Max %d\n", kMaxDirectCmds);
                return 255;
            }
            if (std::strlen(optarg) >= kMaxCmdLen) {
                printf("Command length too long. Max %d\n", static_cast<int>(kMaxCmdLen));
                return 255;
            }
            direct.emplace_back(optarg);
            break;
        case 'c':
            // The directory changes at once, so later relative -i and -o names are taken from it.
            if (chdir(optarg) != 0) {
                printf("Unable to change working directory to: %s\n", optarg);
                PrintHelp();
                return 1;
            }
            printf("New working directory: %s\n", optarg);
            break;
        case 'i': printf("Input: %s\n", optarg); haveInput = true; inputName = optarg; break;
        case 'o': printf("Output: %s\n", optarg); haveOutput = true; outputName = optarg; break;
        case 's':
            ssh = true;
            dwModeFlags |= CLI_FLAG_SSH;
            cmdpostdebug3("CLI session is SSH");
            break;
        case 'j': dwModeFlags |= CLI_FLAG_JSON; break;
        // The report options end the program at once, so the options after them are not parsed.
        case 'M': case 'O': case 'P': case 'V': return ReportIdentity(opt);
        case 'b': printf("%s", acFbBuildType); return 0;
        case 'r': PrintFsMods(true); return 0;
        case 'e': PrintFsMods(false); return 0;
        case 'v':
            if (optarg[0] == '-') { // "-v" followed by another option: the short version report
                // getopt took the next word as the argument of -v. Stepping optind back makes that
                // word parse as an option: "-v -s" prints the short version, takes -s, then ends
                // with status 0.
                --optind;
                PrintShortVersion();
                versionOnly = true;
                break;
            }
            // Any argument containing "all", in any case, gives the full report. Other arguments
            // print the usage and still exit with status 0.
            if (strcasestr(optarg, "all") == nullptr) {
                printf("Unknown option '%s'.\n", optarg);
                PrintHelp();
                return 0;
            }
            PrintFullVersion();
            return 0;
        case ':':
            // A -v at the end of the command line has no argument and gives the short version
            // report.
            if (optopt == 'v') {
                PrintShortVersion();
                versionOnly = true;
                break;
            }
            printf("Option -%c is missing a required argument\n", optopt);
            return 1;
        default:
            printf("Unknown option character `\\x%x'.\n", static_cast<unsigned>(optopt));
            PrintHelp();
            return 1;
        }
    }
    fflush(stdout);
    // The short version report ends the run only after all options are parsed, so it also stops
    // -n, -i and -s.
    if (versionOnly)
        return 0;
    if (!direct.empty() && ssh) {
        printf("May not process direct commands through SSH");
        PrintHelp();
        return 1;
    }
    // With no options, or with -s, the interactive session runs until its terminal closes, and the
    // exit status is then always 255.
    if (!anyOption || ssh) {
        StartSession(dwModeFlags);
        CLIMain(&SerialCliData);
        return 255;
    }
    // Without -n, the configuration-file run needs both -i and -o; with -n, any -i and -o are
    // ignored.
    if (direct.empty()) {
        if (!haveInput || !haveOutput) {
            printf("Option -i and -o must both be specified.");
            PrintHelp();
            return 1;
        }
        return RunConfigFile(inputName, outputName, dwModeFlags);
    }
    return RunDirect(direct, dwModeFlags);
}
