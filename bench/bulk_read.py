#!/usr/bin/env python3
# bulk_read.py - a Python application's bulk read: every row of a five-column table (an
# integer, an integer, VARCHAR(40), a double, VARCHAR(80)) through pyodbc in fetchmany(10000)
# chunks, set up as the README sets pyodbc up, with autocommit on (off, the SQLite and the
# PostgreSQL drivers both read the whole result at the execute). scripts/bench runs it through
# the tiers and straight on the data source's driver and compares the times.
#
# Usage: bulk_read.py <connect string> <table> <rows> [<broker pid>]
# Prints "seconds rows app-cpu agent-cpu": the wall time of the execute and every fetch, the
# processor time (user + system) this process spent meanwhile, and that of the broker's agent
# processes (its children, looked up once connected), or 0 without a broker. With BENCH_PIN
# set to "A,B" this process runs on processor A and the agents on processor B from the
# connect on, so that each has a processor of its own; "A,B+C" lets the agents use B and C
# (the agent free to use more processors).
import os
import sys
import time

import pyodbc


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def agents_of(broker):
    pids = []
    if not broker:
        return pids
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(stat_fields(entry)[1]) == broker:
                    pids.append(entry)
            except (OSError, IndexError, ValueError):
                pass
    return pids


def agent_ticks(pids):
    total = 0
    for pid in pids:
        try:
            fields = stat_fields(pid)
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def pin_agents(pids, cpus):
    """Every thread of each agent onto cpus (a thread made later inherits its maker's)."""
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                os.sched_setaffinity(int(task), cpus)
            except OSError:
                pass


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: bulk_read.py <connect string> <table> <rows> [<broker pid>]")
    conn_str, table, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    broker = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    cnxn = pyodbc.connect(conn_str, autocommit=True)
    cnxn.setencoding(encoding="utf-8")
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    cur = cnxn.cursor()
    agents = agents_of(broker)
    pin = os.environ.get("BENCH_PIN", "")
    every_cpu = os.sched_getaffinity(0)
    if pin:
        app_cpu, agent_cpus = pin.split(",")
        os.sched_setaffinity(0, {int(app_cpu)})
        pin_agents(agents, {int(x) for x in agent_cpus.split("+")})
    tick = os.sysconf("SC_CLK_TCK")
    agent0 = agent_ticks(agents)
    cpu0 = time.process_time()
    start = time.perf_counter()
    cur.execute(f"SELECT id, n, name, v, note FROM {table} ORDER BY id")
    rows = 0
    last = None
    while True:
        chunk = cur.fetchmany(10000)
        if not chunk:
            break
        rows += len(chunk)
        last = chunk[-1]
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu0
    agent = (agent_ticks(agents) - agent0) / tick
    cur.close()
    cnxn.close()
    if pin:
        pin_agents(agents, every_cpu)  # a reused agent serves the other paths unpinned
    if rows != expected or (last is not None and last[0] != expected):
        sys.exit(f"bulk_read.py: read {rows} rows (last {last}), expected {expected}")
    print(f"{seconds:.3f} {rows} {cpu:.3f} {agent:.3f}")


if __name__ == "__main__":
    main()
