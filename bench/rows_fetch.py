#!/usr/bin/env python3
# rows_fetch.py - reads every row of the benchmark's four-column table (K integer, AMT
# decimal(12,2), NAME text, DAY date) through pyodbc, the way an application of the product
# agents' databases would, and checks that each value arrives as it was stored. scripts/bench
# runs it once per agent and compares the times with odbc_agent's on the same rows.
#
# Usage: rows_fetch.py <connect string> <table> <rows>
# Prints "seconds exact" (exact: every value as stored, a decimal as a decimal or as its exact
# text, never as a double; else the first row that differs is printed to stderr and exact
# is 0). Row K holds the values of base row b = (K - 1) % 100 + 1:
#   AMT = b * 37 + (b % 100) / 100, NAME = 'name <b>', DAY = 2001-(1 + b % 12)-(1 + b % 28).
import datetime
import decimal
import sys
import time

import pyodbc


def expected(k):
    b = (k - 1) % 100 + 1
    return (decimal.Decimal(f"{b * 37}.{b % 100:02d}"), f"name {b}",
            datetime.date(2001, 1 + b % 12, 1 + b % 28))


def as_decimal(value):
    # A decimal, or the text of one (the SQLite ODBC driver describes DECIMAL columns as
    # text): exact either way. A double is not, whatever it prints as.
    if isinstance(value, decimal.Decimal):
        return value
    if isinstance(value, str):
        try:
            return decimal.Decimal(value)
        except decimal.InvalidOperation:
            return None
    return None


def as_date(value):
    if isinstance(value, datetime.datetime):
        return value.date() if value.time() == datetime.time(0) else None
    if isinstance(value, datetime.date):
        return value
    if isinstance(value, str):
        try:
            return datetime.date.fromisoformat(value[:10].replace("_", "-"))
        except ValueError:
            return None
    return None


def main():
    if len(sys.argv) != 4:
        print("usage: rows_fetch.py <connect string> <table> <rows>", file=sys.stderr)
        return 2
    connect, table, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    conn = pyodbc.connect(connect, autocommit=True)
    cursor = conn.cursor()
    start = time.perf_counter()
    cursor.execute(f"SELECT K, AMT, NAME, DAY FROM {table}")
    fetched = []
    while True:
        block = cursor.fetchmany(1000)
        if not block:
            break
        fetched.extend(block)
    seconds = time.perf_counter() - start
    exact = 1
    if len(fetched) != rows:
        print(f"rows_fetch: {len(fetched)} rows, expected {rows}", file=sys.stderr)
        exact = 0
    for row in fetched:
        amount, name, day = expected(int(row[0]))
        got_amount = as_decimal(row[1])
        got_name = row[2].rstrip() if isinstance(row[2], str) else None
        wrong = [f"{column} {value!r} ({type(value).__name__}), expected {want!r}"
                 for column, value, ok, want in (("AMT", row[1], got_amount == amount, amount),
                                                 ("NAME", row[2], got_name == name, name),
                                                 ("DAY", row[3], as_date(row[3]) == day, day))
                 if not ok]
        if wrong:
            print(f"rows_fetch: row {row[0]}: " + "; ".join(wrong), file=sys.stderr)
            exact = 0
            break
    cursor.close()
    conn.close()
    print(f"{seconds:.3f} {exact}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
