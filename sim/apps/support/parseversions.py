#!/usr/bin/env python3
"""The firmware image's version report: one "<name> <value>" line per entry of a version file.

parseversions.py FILE   (FILE is looked up beside this script unless it is a path)
A file that cannot be read or parsed gives one line "ERROR: <reason>" and exit status 1.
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
        with open(path, encoding="utf-8") as f:
            versions = json.load(f)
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
