#!/usr/bin/env python3
"""The firmware image's version report: one "<name> <value>" line per entry of a version file.

parseversions.py FILE   (FILE is looked up beside this script unless it is a path)
FILE may be a flash partition (/dev/mtdblockN): the record is the JSON text at its start, up to the first erased
(0x00 or 0xFF) byte. A file that cannot be read or parsed gives one line "ERROR: <reason>" and exit status 1.
"""
import json
import os
import sys


def main(argv):
    if len(argv) != 2:
        print("ERROR: usage: parseversions.py FILE")
        return 1
    path = argv[1]
    if os.sep not in path:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), path)
    try:
        with open(path, "rb") as f:
            data = f.read()
        end = min((i for i in (data.find(b"\0"), data.find(b"\xff")) if i >= 0), default=len(data))
        versions = json.loads(data[:end].decode("utf-8"))
    except (OSError, ValueError) as e:
        print(f"ERROR: {path}: {e}")
        return 1
    if not isinstance(versions, dict):
        print(f"ERROR: {path}: not a version record")
        return 1
    for name, value in versions.items():
        print(f"{name} {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
