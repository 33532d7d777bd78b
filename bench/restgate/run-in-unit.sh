#!/bin/sh
# Runs inside a simulated unit (see restgate/README.md): restgate and a bare cpp-httplib server with the same
# certificate on the management address; wrk against both. Arguments: the build folder.
set -eu
BUILD=$1
BARE=$BUILD/bench/restgate/restgate_bare_server
DIR=/home/admin/apps/webgui/restgate
W=/tmp/rgbench
mkdir -p $W
ADDR=192.168.0.1

# A stand-in cmdpost prints the replies restgate reads (cmdpost's own port commands are not complete yet); the
# comparison is with the cost of the same stand-in's runs, measured below.
if true; then
    cat > $W/cmdpost <<'SH'
#!/bin/sh
for cmd in "$@"; do :; done
case "$cmd" in
get\;ipaddress\;MP1) echo 'IPAddress = 192.168.0.1' ;;
get\;ethmtu\;all) printf '  DP1  9000\n  DP2  9000\n  MP1  1500\n' ;;
Diag) cp /tmp/rgbench/report.tgz /home/sftp/sftp/diag.tgz; echo 'Diagnostics done' ;;
*) echo "Value = x" ;;
esac
SH
    chmod 755 $W/cmdpost
    touch /home/admin/apps/cmdpost.elf 2>/dev/null || true
    mount --bind $W/cmdpost /home/admin/apps/cmdpost.elf
fi
echo "cmdpost: $(/home/admin/apps/cmdpost.elf -n 'get;ipaddress;MP1' | tr -d '\r' | head -2 | tr '\n' ' ')"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $W/key.pem -out $W/cert.pem \
    -days 2 -subj /CN=$ADDR -addext subjectAltName=IP:$ADDR 2>/dev/null
openssl pkcs12 -export -inkey $W/key.pem -in $W/cert.pem -out $DIR/$ADDR.p12 -passout 'pass:!RK5m2wd'
head -c 32 /dev/urandom | base64 > $DIR/token.key
chmod 600 $DIR/token.key
TOKEN=$($BARE --token $DIR/token.key bench)

# A report of 20 MB (the stand-in's Diag copies its archive) and a static file of the same size.
mkdir -p /home/sftp/sftp /home/admin/apps/webgui/web
head -c 20000000 /dev/urandom > $W/dump && tar -czf $W/report.tgz -C $W dump
cp $W/report.tgz /home/admin/apps/webgui/web/big.bin
printf '%s' '{"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":false}' > $W/report.json

$DIR/restgate.elf > $W/restgate.log 2>&1 &
RG=$!
i=0
until curl -s -o /dev/null --cacert $W/cert.pem https://$ADDR/api/1.0; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "restgate did not start"; cat $W/restgate.log; exit 1; }; sleep 0.1
done
AUTH="Authorization: Bearer $TOKEN"
curl -s --cacert $W/cert.pem -H "$AUTH" -H 'vexo-client-id: bench' https://$ADDR/api/1.0 > $W/root.json
$BARE $DIR/$ADDR.p12 8443 $W/root.json &
BS=$!
sleep 0.5

# CPU ticks the server process used: on a loaded machine requests/s follow the load, the CPU time one request
# costs the server much less so.
ticks() { awk '{print $14 + $15}' /proc/$1/stat; }
run() { # name url server-pid
    t0=$(ticks $3)
    wrk -t2 -c8 -d4s --latency -H "$AUTH" -H 'vexo-client-id: bench' "$2" > $W/$1.txt
    echo "$(ticks $3) - $t0" | bc > $W/$1.ticks
    echo "$1: $(grep 'Requests/sec' $W/$1.txt) $(grep ' 50%' $W/$1.txt) $(grep 'Non-2xx' $W/$1.txt || true)"
}
sleep 1 # /etc/shadow is now older than the second a login needs to be remembered
curl -s -o /dev/null --cacert $W/cert.pem -u admin:password https://$ADDR/api/1.0
BEARER="Authorization: Bearer $TOKEN"
BASIC="Authorization: Basic $(printf admin:password | base64)"
# Side by side, twice over, so that a change of the machine's load hits both.
for round in 1 2 3; do
    AUTH=$BEARER; run root$round "https://$ADDR/api/1.0" $RG
    run bare$round "https://$ADDR:8443/api/1.0" $BS
    AUTH=$BASIC; run basic$round "https://$ADDR/api/1.0" $RG
done
AUTH="Authorization: Bearer $TOKEN"
curl -s -w " %{http_code}\n" --cacert $W/cert.pem -H "$AUTH" -H "vexo-client-id: bench" https://$ADDR/api/1.0/EthernetInterfaces/MP1 | tail -c 120
wrk -t1 -c1 -d5s --latency -H "$AUTH" -H 'vexo-client-id: bench' "https://$ADDR/api/1.0/EthernetInterfaces/MP1" > $W/mp1.txt
echo "EthernetInterfaces/MP1 (1 connection): $(grep 'Requests/sec' $W/mp1.txt) $(grep ' 50%' $W/mp1.txt) $(grep 'Non-2xx' $W/mp1.txt || true)"
# One GET of an interface runs cmdpost five times (DHCP, mask, gateway, MTU of all ports, link of all ports), side by
# side; with the real cmdpost, bench-restgate-route compares it with those runs.
hyperfine -N -w 5 -r 50 --export-json $W/cmdpost.json "/home/admin/apps/cmdpost.elf -n get;ipdhcp;MP1" > /dev/null
# The 20 MB report and the static file, read at full speed by one client (the report's time holds its Diag run and
# the archive's check; the file's is the transfer alone).
hyperfine -N -w 2 -r 15 --export-json $W/report.json.out \
    "curl -s -o /dev/null --cacert $W/cert.pem -u admin:password -H Content-Type:application/json -d @$W/report.json https://$ADDR/api/1.0/Systems/0/Report" > /dev/null
hyperfine -N -w 2 -r 15 --export-json $W/static.json.out \
    "curl -s -o /dev/null --cacert $W/cert.pem https://$ADDR/big.bin" > /dev/null
python3 - $W <<'PY'
import json, re, sys
w = sys.argv[1]
def text(name):
    return open(f"{w}/{name}.txt").read()
def rps(name):
    return float(re.search(r"Requests/sec:\s+([\d.]+)", text(name)).group(1))
def cpu_us(name): # server CPU per request, in microseconds (100 ticks a second)
    reqs = int(re.search(r"(\d+) requests in", text(name)).group(1))
    return int(open(f"{w}/{name}.ticks").read()) * 10000 / reqs
def median(values):
    return sorted(values)[len(values) // 2]
def rounds(a, b, f): # the ratio of each round (the two measured one after the other), its median
    return median([f(f"{a}{r}") / f(f"{b}{r}") for r in (1, 2, 3)])
def best(kind):
    return median([rps(f"{kind}{r}") for r in (1, 2, 3)]), median([cpu_us(f"{kind}{r}") for r in (1, 2, 3)])
def p50(name):
    m = re.search(r" 50%\s+([\d.]+)(us|ms|s)", text(name))
    return float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)]
(root, root_cpu), (bare, bare_cpu), (basic, basic_cpu) = best("root"), best("bare"), best("basic")
run = json.load(open(f"{w}/cmdpost.json"))["results"][0]["median"] * 1000
print(f"GET /api/1.0: restgate {root:.0f} req/s, bare cpp-httplib {bare:.0f} req/s (medians of 3 rounds); "
      f"ratio {rounds('root', 'bare', rps):.2f} (median of the rounds' ratios; goal >= 0.85); "
      f"server CPU per request {root_cpu:.1f} us against {bare_cpu:.1f} us, ratio {rounds('bare', 'root', cpu_us):.2f}")
print(f"GET /api/1.0 with remembered Basic credentials: {basic:.0f} req/s against {root:.0f} with a bearer token, "
      f"cost ratio {rounds('root', 'basic', rps):.2f} (goal <= 1.2); CPU per request {basic_cpu:.1f} us against "
      f"{root_cpu:.1f} us, ratio {rounds('basic', 'root', cpu_us):.2f}")
print(f"GET EthernetInterfaces/MP1 (stand-in cmdpost): median {p50('mp1'):.2f} ms; one stand-in run alone {run:.2f} ms, "
      f"five one after the other {5 * run:.2f} ms (the route runs its five side by side)")
for name, what in (("report", "POST Report, a 20 MB archive"), ("static", "GET a 20 MB static file")):
    t = json.load(open(f"{w}/{name}.json.out"))["results"][0]["median"]
    print(f"{what}, one client at full speed: median {t * 1000:.1f} ms ({20 / t:.0f} MB/s)")
PY
# The parse of a 1 MiB request body in its costliest shapes (each shape: restgate_parse_bench).
$BUILD/bench/restgate/restgate_parse_bench > $W/parse.txt
tail -1 $W/parse.txt
kill $RG $BS
