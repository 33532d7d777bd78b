// bindreq: sends one bindlink request to bindery and prints the reply.
//
//   bindreq OPCODE [id=N] [tgtid=N] [portmask=N] [name=TEXT] [mode=N] [force=N] [drvid=N] [lun=N] [iqn=TEXT]
//                  [acl=N] [user=TEXT] [secret=TEXT]
//
// Prints "status N" and "rsp TEXT", then the reply record of the opcode (reports one entry a line). Exits 0 when a
// reply came (whatever its status), 1 on usage errors, 2 when bindery did not answer. tgtid=-1 names discovery in
// the CHAP requests (22 to 25): mode= for 25, iqn= user= secret= for 23 (the initiator's), user= secret= for 24
// (the target's).
#include "bindreq_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// snprintf truncates to N-1 bytes and always terminates, so a 40-byte name put into a 32-byte
// field keeps its first 31 bytes.
template <size_t N> void Put(char (&dst)[N], const std::string &s) { snprintf(dst, N, "%s", s.c_str()); }

// Status and response text always print, and the rest depends on the opcode. Opcodes without a
// case print nothing more, other than 0, 29 and 30 and up.
void Print(DWORD op, const bindreq::Reply &r)
{
    const MAPPAYLOAD &pl = r.Payload();
    printf("status %d\nrsp %s\n", r.iStatus, r.Text());
    switch (op) {
    case 3:
    case 4: printf("restart %d\n", pl.mode.iRestartNeeded); break;
    case 5:
        printf("mode %d %s\nnext %d %s\nrestart %d\nresmode %d %s\n", pl.cfg.curMode, pl.cfg.acCurModeStr,
               pl.cfg.nextMode, pl.cfg.acNextModeStr, pl.cfg.iRestartNeeded, pl.cfg.resMode, pl.cfg.acCurResMode);
        break;
    case 7:
        // Each list ends at the first entry whose id is -1 or at the table's capacity, whichever
        // comes first.
        for (int i = 0; i < MAP_REPORT_ENTRIES && pl.aDrvs[i].iId != -1; ++i) {
            const MAPDRIVES &d = pl.aDrvs[i];
            printf("drive %d phy %d loc %s lun %d type %s vendor %s model %s sn %s target %s\n", d.iId, d.iPhy,
                   d.acLocation, d.iLun, d.acType, d.acVendor, d.acModel, d.acSn, d.acTgtName);
        }
        break;
    case 8:
        for (int i = 0; i < MAP_REPORT_ENTRIES && pl.aTgts[i].iId != -1; ++i) {
            const MAPTGTS &t = pl.aTgts[i];
            printf("target %d active %d portmask %u name %s\n", t.iId, t.iActive, t.dwPortMask, t.acName);
            for (int l = 0; l < MAP_LUN_ENTRIES && t.aDrv[l].iId != -1; ++l) {
                printf("  lun %d drive %d present %d %s %s %s\n", t.aDrv[l].iLun, t.aDrv[l].iId,
                       t.aDrv[l].iPresent, t.aDrv[l].acVendor, t.aDrv[l].acModel, t.aDrv[l].acSn);
            }
        }
        break;
    case 16:
        // Sessions end at the first entry not in use.
        for (int i = 0; i < MAP_PARAM_ENTRIES && pl.iscsiParams.ent[i].iInUse; ++i) {
            const ISCSIPARAMENT &e = pl.iscsiParams.ent[i];
            printf("session %s %s", e.acTgtName, e.acIqn);
            for (int p : e.aiParams) {
                printf(" %d", p);
            }
            printf("\n");
        }
        break;
    case 17:
        printf("target %s acl %d\n", pl.acl.acTgtName, pl.acl.iAclEna);
        // IQN slots end at the first empty text.
        for (int i = 0; i < MAP_ACL_IQNS && pl.acl.acIqn[i][0] != '\0'; ++i) {
            printf("  iqn %s\n", pl.acl.acIqn[i]);
        }
        break;
    case 21: printf("target %s acl %d\n", pl.acl.acTgtName, pl.acl.iAclEna); break;
    case 22: {
        const CHAPREPORT &c = pl.chapreport;
        printf("target %s mode %d user %s secret %s\n", c.acTgtName, static_cast<int>(c.mode), c.acTUser,
               c.acTPasswd);
        // Entries run until one whose three texts are empty (discovery's first entry has no IQN).
        for (int i = 0; i < MAP_CHAP_ACL_ENTRIES; ++i) {
            const ACLCHAPENT &e = c.aclchap[i];
            if (e.acIqn[0] == '\0' && e.acIUser[0] == '\0' && e.acIPasswd[0] == '\0') {
                break;
            }
            printf("  iqn %s user %s secret %s\n", e.acIqn, e.acIUser, e.acIPasswd);
        }
        break;
    }
    case 14:
    case 15:
        // Login lists end at the first entry with target id -1.
        for (int i = 0; i < MAP_LOGIN_ENTRIES && pl.logins.ent[i].iTgtid != -1; ++i) {
            const LOGINENT &e = pl.logins.ent[i];
            printf("login %d %s %s in %s out %s\n", e.iTgtid, e.acTgtName, e.acIqn, e.acDateIn, e.acDateOut);
        }
        break;
    default:
        if (op == 0 || op == 29 || op >= 30) {
            // This prints the whole payload span as text, and %.* stops early at the first NUL
            // byte.
            printf("payload %.*s\n", MAP_PAYLOAD_SPAN, reinterpret_cast<const char *>(pl.abyPayload));
        }
        break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // At least the opcode is required, and exit 1 marks every usage error.
    if (argc < 2) {
        fprintf(stderr, "usage: bindreq OPCODE [key=value ...]\n");
        return 1;
    }
    char *end = nullptr;
    // Only base-10 digits are read, and any trailing character (as in 12x) is rejected.
    unsigned long op = strtoul(argv[1], &end, 10);
    if (*end != '\0') {
        fprintf(stderr, "bindreq: bad opcode %s\n", argv[1]);
        return 1;
    }
    std::map<std::string, std::string> args;
    for (int i = 2; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        if (eq == nullptr) {
            fprintf(stderr, "bindreq: expected key=value, got %s\n", argv[i]);
            return 1;
        }
        // The key is the text before the first '=', so a=b=c sets a to b=c. A later repeat of a
        // key overrides an earlier one.
        args[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    // Absent keys give 0 or empty text, and atoi also gives 0 for text that is not a number.
    auto num = [&](const char *key) { return args.count(key) ? atoi(args[key].c_str()) : 0; };
    auto text = [&](const char *key) { return args.count(key) ? args[key] : std::string(); };

    bindreq::Client client;
    // Exit code 2 covers both a channel that cannot be attached and one that does not answer.
    if (!client.Ok()) {
        fprintf(stderr, "bindreq: cannot attach to the channel\n");
        return 2;
    }
    // The fill runs after Send has zeroed the payload span, so every field not set here goes out
    // as zero.
    bindreq::Reply r = client.Send(static_cast<DWORD>(op), [&](MAPPAYLOAD &pl) {
        switch (op) {
        case 3:
        case 4:
            pl.mode.newMode = static_cast<MAPMODE>(num("mode"));
            pl.mode.iForce = num("force");
            break;
        case 6:
            pl.tgtport.iId = num("id");
            pl.tgtport.iPortMask = num("portmask");
            break;
        case 9:
            pl.tgtnch.iId = num("id");
            Put(pl.tgtnch.acName, text("name"));
            break;
        case 10:
        case 11:
            pl.mtgt.iPortMask = num("portmask");
            pl.mtgt.iTgtId = num("tgtid");
            Put(pl.mtgt.acName, text("name"));
            break;
        case 12:
        case 13:
            pl.mtgtdrv.iTgtId = num("tgtid");
            pl.mtgtdrv.iDrvId = num("drvid");
            pl.mtgtdrv.iLun = num("lun");
            break;
        case 22: pl.chapreport.iTgtid = num("tgtid"); break;
        case 23:
            pl.cfgin.iTgtid = num("tgtid");
            Put(pl.cfgin.cred.acIqn, text("iqn"));
            Put(pl.cfgin.cred.acIUser, text("user"));
            Put(pl.cfgin.cred.acIPasswd, text("secret"));
            break;
        case 24:
            pl.cfgout.iTgtid = num("tgtid");
            Put(pl.cfgout.acTUser, text("user"));
            Put(pl.cfgout.acTPasswd, text("secret"));
            break;
        case 25: {
            pl.chapset.iTgtid = num("tgtid");
            int iMode = num("mode"); // sent as given, a number outside the enumeration included
            memcpy(&pl.chapset.mode, &iMode, sizeof iMode);
            break;
        }
        default:
            // Opcodes 17 to 21 share the ACL record, and only the first IQN slot is filled.
            if (op >= 17 && op <= 21) {
                pl.acl.iTgtid = num("tgtid");
                Put(pl.acl.acIqn[0], text("iqn"));
                pl.acl.iAclEna = num("acl");
            }
            break;
        }
    }, op == 27 || op == 28);
    // This is also the status when the channel could not be acquired.
    if (r.iStatus == MAP_STATUS_NO_ANSWER) {
        fprintf(stderr, "bindreq: no answer from the mapping subsystem\n");
        return 2;
    }
    // Any other status, error codes included, still prints and exits 0.
    Print(static_cast<DWORD>(op), r);
    return 0;
}
