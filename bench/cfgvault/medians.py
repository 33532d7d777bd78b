"""Prints each command's median from a hyperfine JSON export, and its ratio to the first command's."""
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print(f"  {r['command']:32} {r['median'] * 1000:6.2f} ms  {r['median'] / base:4.2f} x")
