# The common helper of the unit's parameter scripts (net/, system/), sourced by the shell scripts and run by
# lib/common.py for the python ones.
#
# Every script starts with   sim_enter "$0" "$@" || exit $?   which
#   - records the script's own call in the unit's call log /run/sim/calls.log through the unit's recorder
#     (/usr/lib/kgsim/kgsim-record), in the stand-ins' format; "argv" starts with the script's path under
#     /home/admin/apps ("net/setipparam.py") and holds every argument as received. Outside a simulated unit
#     nothing is recorded.
#   - fails the call when the unit's fixture state asks for it, as the stand-ins do: while the marker file
#       /run/sim/fail/<script base name>        (for example /run/sim/fail/setipparam.py, /run/sim/fail/update.sh)
#     exists, the script changes nothing, prints nothing on standard output, writes "simulated failure" to
#     standard error and exits with the number the marker holds (1 when it holds none).
#
# Get commands print the value on standard output; set commands take the value as their last argument, print
# nothing and exit 0, or non-zero when the value is refused (2) or the change fails.

SIM_RECORDER=/usr/lib/kgsim/kgsim-record
SIM_FAIL_DIR=/run/sim/fail

# sim_enter SCRIPT-PATH ARGS...
sim_enter() {
    _sim_base=${1##*/}
    _sim_dir=${1%/*}
    [ "$_sim_dir" = "$1" ] && _sim_dir=.
    shift
    if [ -x "$SIM_RECORDER" ]; then
        "$SIM_RECORDER" "${_sim_dir##*/}/$_sim_base" "$@"
    fi
    [ -e "$SIM_FAIL_DIR/$_sim_base" ] || return 0
    echo "simulated failure" >&2
    _sim_status=$(head -c 15 "$SIM_FAIL_DIR/$_sim_base" 2>/dev/null | tr -d ' \n')
    case $_sim_status in
        ''|*[!0-9]*) return 1 ;;
    esac
    [ "$_sim_status" -ge 1 ] && [ "$_sim_status" -le 255 ] && return "$_sim_status"
    return 1
}

# sim_write_file PATH VALUE: replaces the file's content by VALUE (no line end added) in one rename.
sim_write_file() {
    _sim_tmp=$(mktemp "$1.XXXXXX") || return 1
    if printf '%s' "$2" > "$_sim_tmp" && chmod 644 "$_sim_tmp" && mv -f "$_sim_tmp" "$1"; then
        return 0
    fi
    rm -f "$_sim_tmp"
    return 1
}

# sim_ifconfig_field IFACE WORD FIELD: the interface's state as ifconfig lines, for example
#     eth0: flags=UP  mtu 1500
#     inet 192.168.0.1  netmask 255.255.0.0  broadcast 192.168.255.255
#     inet6 fd00::1  prefixlen 64  scopeid 0x0<global>
#     ether 02:5c:3a:12:34:50  txqueuelen 1000  (Ethernet)
# and prints field FIELD of the first line holding WORD (global IPv6 addresses before link-local ones).
sim_ifconfig_field() {
    {
        ip -o link show dev "$1" 2>/dev/null | awk -v dev="$1" '{
            for (i = 1; i < NF; i++) {
                if ($i == "mtu") mtu = $(i + 1)
                if ($i == "link/ether") mac = $(i + 1)
            }
            print dev ": flags=UP  mtu " mtu
            if (mac != "") print "ether " mac "  txqueuelen 1000  (Ethernet)"
        }'
        ip -o -4 addr show dev "$1" 2>/dev/null | awk '{
            split($4, a, "/"); p = a[2]; mask = ""
            for (i = 0; i < 4; i++) {
                b = p - 8 * i; b = b > 8 ? 8 : (b < 0 ? 0 : b)
                mask = mask (i ? "." : "") (256 - 2 ^ (8 - b))
            }
            brd = ""
            for (i = 5; i < NF; i++) if ($i == "brd") brd = $(i + 1)
            print "inet " a[1] "  netmask " mask "  broadcast " brd
        }'
        ip -o -6 addr show dev "$1" 2>/dev/null | awk '{
            split($4, a, "/"); scope = "global"
            for (i = 5; i < NF; i++) if ($i == "scope") scope = $(i + 1)
            line = "inet6 " a[1] "  prefixlen " a[2] "  scopeid 0x0<" scope ">"
            if (scope == "link") later = later line "\n"; else print line
        } END { printf "%s", later }'
    } | awk -v word="$2" -v field="$3" '{
        for (i = 1; i <= NF; i++) if ($i == word) { print $field; exit }
    }'
}
