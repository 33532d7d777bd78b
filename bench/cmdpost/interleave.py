#!/usr/bin/env python3
"""Times whole program runs side by side: each round runs every command once, in an order that rotates from round
to round, so that a change of the machine's load meets them all alike (hyperfine runs one command's runs in a block).
Each run is started directly (no shell) with standard input, output and error on /dev/null, and timed from its
start to its end; its CPU time is the user and system time the kernel counted for it.

  interleave.py [--runs N] [--warmup N] NAME=COMMAND ...   (COMMAND: words split at blanks)

Prints per command the median wall time and CPU time of the runs, and their ratios to the first command's. Exits
1 when a run fails."""
import argparse
import os
import statistics
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    names, argvs = [], []
    for c in args.commands:
        name, _, command = c.partition("=")
        names.append(name)
        argvs.append(command.split())
    devnull = os.open("/dev/null", os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, fd) for fd in (0, 1, 2)]
    wall = [[] for _ in argvs]
    cpu = [[] for _ in argvs]
    for r in range(args.warmup + args.runs):
        for k in range(len(argvs)):
            i = (r + k) % len(argvs)
            start = time.perf_counter()
            pid = os.posix_spawn(argvs[i][0], argvs[i], os.environ, file_actions=actions)
            _, status, usage = os.wait4(pid, 0)
            took = time.perf_counter() - start
            if status != 0:
                print(f"{names[i]}: {' '.join(argvs[i])} failed (wait status {status})", file=sys.stderr)
                return 1
            if r >= args.warmup:
                wall[i].append(took)
                cpu[i].append(usage.ru_utime + usage.ru_stime)
    base_wall, base_cpu = statistics.median(wall[0]), statistics.median(cpu[0])
    for i, name in enumerate(names):
        w, c = statistics.median(wall[i]), statistics.median(cpu[i])
        print(f"  {name:40} wall {w * 1e3:6.3f} ms ({w / base_wall:4.2f} x)   cpu {c * 1e3:6.3f} ms "
              f"({c / base_cpu:4.2f} x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
