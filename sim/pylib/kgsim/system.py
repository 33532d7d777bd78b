"""The unit's own files: identity, boot environment, accounts, folders, the fixture state under /run/sim, the
installed programs and the stand-ins."""
import json
import os
import subprocess

from . import files, linux
from .world import WorldError, checked, items, number, unit_path

SIM_STATE = "/run/sim"
STANDIN = "/usr/lib/kgsim/standin"
BEHAVE_DIR = "/usr/lib/kgsim/behave"
APPS = "/home/admin/apps"
BOOTENV = "/var/lib/ubootenv/uboot.env"

FOLDERS = (
    ("/etc/vexoversions", 0o700), ("/etc/network", 0o755), ("/etc/netplan", 0o755),
    ("/var/log/sysrec", 0o755), ("/var/log/kgsim", 0o755), ("/var/log/journalkit", 0o755),
    ("/var/spool/alertkit", 0o755), ("/var/lib/ubootenv", 0o755), ("/var/lib/systemd/coredump", 0o755),
    ("/var/tmp", 0o1777), ("/var/target/pr", 0o755), ("/var/www/html", 0o755), ("/var/mail", 0o2775),
    ("/var/cache", 0o755), ("/run/lock", 0o1777), ("/mnt/qspifs", 0o755), ("/mnt/bootfs", 0o755),
    ("/home/vexo/etc", 0o755), ("/usr/apps_tar_a", 0o755), ("/usr/apps_tar_b", 0o755),
)


def hostname(world):
    return checked(world.get("hostname") or "kestrelgate", r"[A-Za-z0-9-]{1,63}", "hostname")


def identity_files(world):
    """{unit path: content} of the identity files, /etc/hostname and /etc/hosts."""
    ident = world["identity"]
    out = {}
    for name in ("sn", "wwn", "vendorid", "productid", "model", "iqnprefix", "oem", "connconfig", "extpower"):
        if ident.get(name) is not None:
            out[f"/etc/{name}"] = str(ident[name])  # as provisioned: no line end
    name = hostname(world)
    out["/etc/hostname"] = name + "\n"
    # The name resolves without a name server, as Debian's installer leaves it (sudo, for one, looks it up).
    out["/etc/hosts"] = (f"127.0.0.1\tlocalhost\n127.0.1.1\t{name}\n\n"
                         "::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n")
    return out


def write_identity(world):
    files_ = identity_files(world)
    linux.sethostname(hostname(world))
    for path, content in files_.items():
        files.write(path, content)


def write_bootenv(world):
    files.write(BOOTENV, bootenv_text(world))


def bootenv_text(world):
    """The boot environment file's text: "name=value" lines."""
    env = dict(items(world["bootenv"]))
    ident = world["identity"]
    env.setdefault("serial#", ident.get("sn") or "")
    env.setdefault("ethaddr", ident.get("wwn") or "")
    lines = []
    for name, value in env.items():
        checked(name, r"[A-Za-z0-9_#.-]+", "boot environment name")
        if "\n" in str(value):
            raise WorldError(f"world: boot environment value of {name} has a line end")
        lines.append(f"{name}={value}\n")
    return "".join(lines)


def make_folders(links=True):
    """The unit's folders (again after a restart, links=False: the links under /var are kept)."""
    for path, mode in FOLDERS:
        files.mkdir(path, mode)
    if links:
        os.symlink("/run", "/var/run")
        os.symlink("/run/lock", "/var/lock")


def write_accounts(world):
    """The unit's accounts: the host's system accounts (ids below 1000) and the world's accounts and groups."""
    accounts = []
    for name, acc in items(world["accounts"]):
        checked(name, r"[a-z_][a-z0-9_-]{0,31}", "account name")
        uid = number(acc["uid"], f"{name} uid", 1000, 60000)
        gid = number(acc.get("gid", uid), f"{name} gid", 1000, 60000)
        home = checked(acc["home"], r"/home/[a-z0-9_-]+", f"{name} home")
        shell = checked(acc.get("shell", "/bin/bash"), r"/[a-z/]+", f"{name} shell")
        pw = checked(acc.get("password_hash", "!"), r"[A-Za-z0-9$./!*]*", f"{name} password hash")
        accounts.append((name, uid, gid, home, shell, pw))
    groups = []
    for name, grp in items(world.get("groups") or {}):
        checked(name, r"[a-z_][a-z0-9_-]{0,31}", "group name")
        groups.append((name, number(grp["gid"], f"{name} gid", 1000, 60000)))

    def system_lines(path, id_field):
        with open(path, encoding="utf-8") as f:
            lines = [ln for ln in f.read().splitlines() if ln]
        keep = []
        for ln in lines:
            fields = ln.split(":")
            if id_field is None or (len(fields) > id_field and fields[id_field].isdigit()
                                    and (int(fields[id_field]) < 1000 or int(fields[id_field]) == 65534)):
                keep.append(ln)
        return keep

    passwd = system_lines("/etc/passwd", 2)
    group = system_lines("/etc/group", 2)
    kept_users = {ln.split(":")[0] for ln in passwd}
    kept_groups = {ln.split(":")[0] for ln in group}
    shadow = [ln for ln in system_lines("/etc/shadow", None) if ln.split(":")[0] in kept_users]
    gshadow = [ln for ln in system_lines("/etc/gshadow", None) if ln.split(":")[0] in kept_groups]
    for name, uid, gid, home, shell, pw in accounts:
        passwd.append(f"{name}:x:{uid}:{gid}::{home}:{shell}")
        group.append(f"{name}:x:{gid}:")
        shadow.append(f"{name}:{pw}:19700:0:99999:7:::")
        gshadow.append(f"{name}:!::")
    for name, gid in groups:
        group.append(f"{name}:x:{gid}:")
        gshadow.append(f"{name}:!::")
    for path, lines, mode in (("/etc/passwd", passwd, 0o644), ("/etc/group", group, 0o644),
                              ("/etc/shadow", shadow, 0o640), ("/etc/gshadow", gshadow, 0o640)):
        files.write(path, "\n".join(lines) + "\n", mode)
    for name, uid, gid, home, _, _ in accounts:
        files.mkdir(home, 0o755, (uid, gid))
    return {name: (uid, gid) for name, uid, gid, *_ in accounts}


def make_admin_tree(owners):
    owner = owners.get("admin")
    for path in (APPS, f"{APPS}/webgui/restgate", f"{APPS}/webgui/web", "/home/admin/ftp",
                 "/home/admin/diagnostics"):
        files.mkdir(path, 0o755, owner)
    if "sftp" in owners:  # the SFTP account's upload and download folder (diagnostics archive)
        files.mkdir("/home/sftp/sftp", 0o755, owners["sftp"])


def write_sim_state(world):
    """/run/sim: the world the unit was made from, the call log, fail markers and the stand-ins' state."""
    files.mkdir(f"{SIM_STATE}/fail", 0o777)
    files.mkdir(f"{SIM_STATE}/state", 0o777)
    files.write(f"{SIM_STATE}/world.json", json.dumps(world, indent=2) + "\n", 0o666)
    files.write(f"{SIM_STATE}/calls.log", b"", 0o666)
    os.chmod(f"{SIM_STATE}/calls.log", 0o666)
    os.chmod(SIM_STATE, 0o777)


def write_world_files(world, sim_dir):
    """The world's "files": exact contents at unit paths, written last so they win over everything else."""
    for path, spec in items(world.get("files")):
        path = unit_path(path)
        mode = int(str(spec.get("mode", "0644")), 8)
        if "from" in spec:
            rel = checked(spec["from"], r"[A-Za-z0-9._/-]+", f"{path} source")
            if ".." in rel.split("/"):
                raise WorldError(f"world: {path} source {rel!r} leaves the world folder")
            with open(os.path.join(sim_dir, "world", rel), "rb") as f:
                data = f.read()
        else:
            data = spec.get("content", "")
        files.write(path, data, mode)
        os.chmod(path, mode)


def read_manifest(build_dir):
    """(source, destination) pairs of the build's programs for the unit; sources not built yet are left out."""
    entries = []
    try:
        with open(os.path.join(build_dir, "sim-manifest.txt"), encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and os.path.isabs(parts[0]) and os.path.exists(parts[0]):
                    entries.append((parts[0], unit_path(parts[1])))
    except FileNotFoundError:
        pass
    return entries


def install_programs(manifest, sim_dir):
    """The unit's scripts (a copy of sim/apps) and the build's programs, bound read-only at their unit paths so
    each runs under its own name there (/proc/self/exe included)."""
    apps = os.path.join(sim_dir, "apps")
    if os.path.isdir(apps):
        files.copy_tree(apps, APPS)
    for source, dest in manifest:
        if not os.path.lexists(dest):
            files.write(dest, b"", 0o755)
        linux.bind(source, dest, readonly=True)
    # The loader's cache (in the unit's own /etc) knows the libraries now in /usr/lib, as the unit's image does.
    subprocess.run(["ldconfig"], check=True)


def install_standins(sim_dir):
    """The recorder at every stand-in path, with the behaviour scripts beside it."""
    files.mkdir(BEHAVE_DIR)
    linux.bind(os.path.join(sim_dir, "standins", "behave"), BEHAVE_DIR, readonly=True)
    files.symlink("standin", "/usr/lib/kgsim/kgsim-record")
    with open(os.path.join(sim_dir, "standins", "paths.txt"), encoding="utf-8") as f:
        for line in f:
            path = line.split("#", 1)[0].strip()
            if path:
                files.symlink(STANDIN, unit_path(path))
