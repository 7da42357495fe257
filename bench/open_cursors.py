#!/usr/bin/env python3
# open_cursors.py - what open results cost an agent: opens three cursors on one connection,
# each over a cross join of the benchmark's table with itself (<side> x <side> rows), fetches
# one row of each, and with all three still open reads the peak resident size (VmHWM) of the
# agent that serves the connection from /proc. scripts/bench runs it once per agent, beside
# the 64 MiB goal.
#
# Usage: open_cursors.py <connect string> <agent program name> <broker pid> <table> <side>
# Prints "<kB>" (the highest VmHWM of the agents of that name and broker that the connection
# started, or of all of them when it started none).
import os
import sys

import pyodbc

CURSORS = 3


def agents(name, broker):
    """The process ids of the running agents named name whose parent is the broker."""
    found = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if comm == name[:15] and parent == broker:
            found.add(int(pid))
    return found


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    connect, name, broker, table, side = sys.argv[1:6]
    broker, side = int(broker), int(side)
    before = agents(name, broker)
    c = pyodbc.connect(connect, autocommit=True)
    cursors = []
    for _ in range(CURSORS):
        cur = c.cursor()
        cur.execute(f"SELECT a.K, b.NAME FROM {table} a, {table} b WHERE a.K <= {side} AND b.K <= {side}")
        if cur.fetchone() is None:
            sys.exit("no row")
        cursors.append(cur)
    now = agents(name, broker)
    fresh = now - before or now
    kb = max((peak_kb(p) for p in fresh), default=0)
    if kb == 0:
        sys.exit(f"no {name} of broker {broker} found")
    print(kb)
    for cur in cursors:
        cur.close()
    c.close()


if __name__ == "__main__":
    main()
