/*
 * Helpers for the bindery tests that talk to a Daemon, the map database and the simulated kernel
 * target. Configfs paths are built from the IQN prefix and serial read from /etc, lower-cased.
 * Request helpers fill one MAPPAYLOAD member and pass it through Daemon::Send. Database helpers
 * open kMapDb read-only, except SaveMode, which writes the mode row. Simulator state is driven
 * through files under /run/sim and helper programs, and read back from configfs and its log.
 */
#include "bindery_unit_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "progutil.h"
#include "simunit.h"

namespace bindery_test {

namespace fs = std::filesystem;

namespace {

// Casts to unsigned char first, since tolower on a negative char is undefined.
std::string Lower(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

// Reads the first whitespace-separated word of each file, and a missing file gives an empty word;
// prefix "P" and serial "S1" give "ps1.".
std::string Prefix()
{
    std::string p, sn;
    std::ifstream("/etc/iqnprefix") >> p;
    std::ifstream("/etc/sn") >> sn;
    return Lower(p) + Lower(sn) + ".";
}

// Portal group 1 of the target whose name is the prefix plus part.
std::string TpgDir(const std::string &part) { return std::string(kIscsi) + "/" + Prefix() + part + "/tpgt_1"; }

// Replaces the whole login list, so an empty list logs everyone out. It returns who is in: the
// dynamic_sessions text without NUL bytes, plus one line for each ACL entry whose info starts with
// the initiator name.
std::string LoggedIn(const std::string &part, std::initializer_list<std::string> initiators)
{
    std::ofstream logins("/run/sim/logins", std::ios::trunc);
    for (const auto &i : initiators) {
        logins << Prefix() << part << " " << i << "\n";
    }
    logins.close();
    std::string shown = kg::test::ReadFile(TpgDir(part) + "/dynamic_sessions");
    std::erase(shown, '\0');
    // Sessions under an access entry show in its info only.
    std::error_code ec;
    // ec keeps a missing acls directory from throwing; the loop then does nothing.
    for (const auto &acl : fs::directory_iterator(TpgDir(part) + "/acls", ec)) {
        const std::string info = kg::test::ReadFile(acl.path() / "info");
        if (info.starts_with("InitiatorName: ")) {
            // 15 is the length of "InitiatorName: "; the name runs to the end of that line.
            shown += info.substr(15, info.find('\n') - 15) + "\n";
        }
    }
    return shown;
}

bool EmulatedConfigfs()
{
    // True only when /proc/mounts lists the configfs target directory as a fuse mount.
    return kg::test::ReadFile("/proc/mounts").find(" /sys/kernel/config/target fuse") != std::string::npos;
}

// Returns the first column of the first row as an int, so any integer query works, not only
// counts. It gives -1 when the database can't be opened, the SQL fails or there is no row.
int DbCount(const std::string &sql)
{
    sqlite3 *p = nullptr;
    int n = -1;
    if (sqlite3_open_v2(kMapDb, &p, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(p, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            n = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(p);
    return n;
}

// Joins the first row's columns with '|', with NULL as empty, and returns empty when there is no
// row.
std::string DbRow(const std::string &sql)
{
    sqlite3 *p = nullptr;
    std::string row;
    if (sqlite3_open_v2(kMapDb, &p, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(p, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char *pc = sqlite3_column_text(s, i);
                row += (i > 0 ? "|" : "") + std::string(pc ? reinterpret_cast<const char *>(pc) : "");
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(p);
    return row;
}

// Creates map_cfg if absent and replaces the attr 1 row with the mode. The mode goes straight into
// the SQL text, so it must not hold a quote. A failed ASSERT returns from this helper only.
void SaveMode(const char *mode)
{
    sqlite3 *p = nullptr;
    ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS 'map_cfg' ('attr' INTEGER,'s1' TEXT,'s2' TEXT,"
                                  "'s3' TEXT,'s4' TEXT,'i1' INTEGER,'i2' INTEGER,'i3' INTEGER,'i4' INTEGER);"
                                  "DELETE FROM map_cfg WHERE attr=1; INSERT INTO map_cfg (attr,s1) VALUES (1,'") +
                      mode + "');";
    ASSERT_EQ(sqlite3_exec(p, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(p);
}

std::vector<MAPTGTS> Targets(const bindreq::Reply &r)
{
    std::vector<MAPTGTS> out;
    // Stops at MAP_REPORT_ENTRIES or at the first slot with iId -1.
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aTgts[i].iId != -1; ++i) {
        out.push_back(r.Payload().aTgts[i]);
    }
    return out;
}

bindreq::Reply Create(Daemon &d, const std::string &name, int mask)
{
    return d.Send(10, [&](MAPPAYLOAD &pl) {
        pl.mtgt.iPortMask = mask;
        snprintf(pl.mtgt.acName, sizeof pl.mtgt.acName, "%s", name.c_str());
    });
}

std::string HostReferenceFaults()
{
    std::istringstream in(kg::test::ReadFile("/var/log/kgsim/configfs.log"));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Keeps only the emulator log lines that mention refcount_t.
        if (line.find("refcount_t") != std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

// Lists each symlink inside one ACL entry's lun_* directories as "lun_N/name -> path". The path is
// resolved against the link's directory and made relative to the portal group. Lines are sorted so
// the order is fixed.
std::string Mapped(const std::string &part, const std::string &iqn)
{
    const fs::path tpg = TpgDir(part), acl = tpg / "acls" / iqn;
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto &mapped : fs::directory_iterator(acl, ec)) {
        if (!mapped.path().filename().string().starts_with("lun_")) {
            continue;
        }
        for (const auto &link : fs::directory_iterator(mapped.path(), ec)) {
            if (fs::is_symlink(link.symlink_status())) {
                const fs::path to = fs::weakly_canonical(link.path().parent_path() / fs::read_symlink(link.path()));
                lines.push_back(mapped.path().filename().string() + "/" + link.path().filename().string() + " -> " +
                                to.lexically_relative(tpg).string() + "\n");
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto &l : lines) {
        out += l;
    }
    return out;
}

void StartWithLib(Daemon &d, bool bCreate)
{
    // A failed ASSERT here returns from this helper, not from the calling test.
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    if (bCreate) {
        ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    }
    ASSERT_TRUE(WaitFor(std::chrono::seconds(15),
                        [&] { return kg::test::ReadFile(TpgDir("lib") + "/enable").starts_with("1"); }));
}

// The caller picks the request; iqn goes into the first slot, and ena is sent with every request.
bindreq::Reply Acl(Daemon &d, DWORD op, int tgtid, const std::string &iqn, int ena)
{
    return d.Send(op, [&](MAPPAYLOAD &pl) {
        pl.acl.iTgtid = tgtid;
        snprintf(pl.acl.acIqn[0], sizeof pl.acl.acIqn[0], "%s", iqn.c_str());
        pl.acl.iAclEna = ena;
    });
}

bindreq::Reply Rename(Daemon &d, int iTgtId, const std::string &part)
{
    return d.Send(9, [&](MAPPAYLOAD &pl) {
        pl.tgtnch.iId = iTgtId;
        snprintf(pl.tgtnch.acName, sizeof pl.tgtnch.acName, "%s", part.c_str());
    });
}

bindreq::Reply Assign(Daemon &d, int tgt, int dev, int lun)
{
    return d.Send(12, [&](MAPPAYLOAD &pl) {
        pl.mtgtdrv.iTgtId = tgt;
        pl.mtgtdrv.iDrvId = dev;
        pl.mtgtdrv.iLun = lun;
    });
}

int Plug(const char *verb, const std::string &label)
{
    return kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", verb, label}).iStatus;
}

std::string Since(const char *pcPath, size_t from)
{
    const std::string text = kg::test::ReadFile(pcPath);
    // Returns what follows byte offset from, or empty if the file is no longer than that.
    return text.size() > from ? text.substr(from) : "";
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Resumes one past each match, so overlapping matches count: "aa" in "aaa" gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

void SetWorld(const std::string &pythonOnW)
{
    // The snippet edits the dict w loaded from world.json, which is then written back; the helper
    // fails if python exits non-zero.
    ASSERT_EQ(kg::ProgRun({"python3", "-c",
                           "import json\np = '/run/sim/world.json'\nw = json.load(open(p))\n" + pythonOnW +
                               "\njson.dump(w, open(p, 'w'))\n"})
                  .iStatus,
              0);
}

} // namespace bindery_test
