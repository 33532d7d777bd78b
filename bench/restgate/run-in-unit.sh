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

run() { # name url
    wrk -t2 -c8 -d5s --latency -H "$AUTH" -H 'vexo-client-id: bench' "$2" > $W/$1.txt
    echo "$1: $(grep 'Requests/sec' $W/$1.txt) $(grep ' 50%' $W/$1.txt) $(grep 'Non-2xx' $W/$1.txt || true)"
}
run root "https://$ADDR/api/1.0"
run bare "https://$ADDR:8443/api/1.0"
curl -s -w " %{http_code}\n" --cacert $W/cert.pem -H "$AUTH" -H "vexo-client-id: bench" https://$ADDR/api/1.0/EthernetInterfaces/MP1 | tail -c 120
wrk -t1 -c1 -d5s --latency -H "$AUTH" -H 'vexo-client-id: bench' "https://$ADDR/api/1.0/EthernetInterfaces/MP1" > $W/mp1.txt
echo "EthernetInterfaces/MP1 (1 connection): $(grep 'Requests/sec' $W/mp1.txt) $(grep ' 50%' $W/mp1.txt) $(grep 'Non-2xx' $W/mp1.txt || true)"
# One GET of an interface runs cmdpost four times (DHCP, mask, gateway, MTU of all ports).
hyperfine -N -w 5 -r 50 --export-json $W/cmdpost.json "/home/admin/apps/cmdpost.elf -n get;ipdhcp;MP1" > /dev/null
python3 - $W <<'PY'
import json, re, sys
w = sys.argv[1]
def rps(name):
    return float(re.search(r"Requests/sec:\s+([\d.]+)", open(f"{w}/{name}.txt").read()).group(1))
def p50(name):
    m = re.search(r" 50%\s+([\d.]+)(us|ms|s)", open(f"{w}/{name}.txt").read())
    return float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)]
run = json.load(open(f"{w}/cmdpost.json"))["results"][0]["median"] * 1000
print(f"GET /api/1.0: restgate {rps('root'):.0f} req/s, bare cpp-httplib {rps('bare'):.0f} req/s, ratio {rps('root') / rps('bare'):.2f}")
print(f"GET EthernetInterfaces/MP1: median {p50('mp1'):.2f} ms; one cmdpost -n run {run:.2f} ms, four runs {4 * run:.2f} ms, "
      f"overhead {p50('mp1') - 4 * run:.2f} ms")
PY
kill $RG $BS
