"""The data ports' SFP modules, from the unit's world (sensors.sfp.dp1 / dp2: present, supported, temp, warning,
critical; a test changes a reading by editing /run/sim/world.json while the unit runs).

    sfpinfo.py -d dpN -p                       prints 1 when a module is plugged, else 0
    sfpinfo.py -d dpN -s                       prints 1 when the module reports its temperature, else 0
    sfpinfo.py -d dpN -t current|warning|critical
                                               prints "Current: N", "Warning: N" or "Critical: N" (degrees C)
    sfpinfo.py --dataport DP1|DP2|all --eeprom the modules' identity and readings, for the CLI
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

PORTS = ("dp1", "dp2")
USAGE = "usage: sfpinfo.py -d dp1|dp2 (-p | -s | -t current|warning|critical) | --dataport DP1|DP2|all --eeprom"


def modules():
    try:
        with open("/run/sim/world.json", encoding="utf-8") as f:
            sfp = (json.load(f).get("sensors") or {}).get("sfp") or {}
    except (OSError, ValueError):
        sfp = {}
    return {port: sfp.get(port) or {} for port in PORTS}


def eeprom(port, module):
    if not module.get("present"):
        return f"{port.upper()}: no SFP module present\n"
    lines = [f"{port.upper()}:",
             f"  Vendor name      : {module.get('vendor', 'KGATE OPTICS')}",
             f"  Vendor PN        : {module.get('part', 'SFP-10G-SR')}",
             f"  Vendor SN        : {module.get('serial', 'KS' + port.upper() + '0001')}",
             f"  Temperature      : {module.get('temp', 0)} C" if module.get("supported") else
             "  Temperature      : not supported",
             f"  Warning          : {module.get('warning', 75)} C",
             f"  Critical         : {module.get('critical', 85)} C"]
    return "\n".join(lines) + "\n"


def main(args):
    mods = modules()
    if len(args) == 3 and args[0] == "--dataport" and args[2] == "--eeprom":
        wanted = PORTS if args[1].lower() == "all" else (args[1].lower(),)
        if any(p not in PORTS for p in wanted):
            common.refuse(USAGE)
        sys.stdout.write("".join(eeprom(p, mods[p]) for p in wanted))
        return 0
    if len(args) < 3 or args[0] != "-d" or args[1] not in PORTS:
        common.refuse(USAGE)
    module, rest = mods[args[1]], args[2:]
    if rest == ["-p"]:
        print(1 if module.get("present") else 0)
    elif rest == ["-s"]:
        print(1 if module.get("present") and module.get("supported") else 0)
    elif len(rest) == 2 and rest[0] == "-t" and rest[1] in ("current", "warning", "critical"):
        if not (module.get("present") and module.get("supported")):
            return 1
        key = {"current": "temp"}.get(rest[1], rest[1])
        print(f"{rest[1].capitalize()}: {module.get(key, 0)}")
    else:
        common.refuse(USAGE)
    return 0


if __name__ == "__main__":
    common.enter()
    sys.exit(main(sys.argv[1:]))
