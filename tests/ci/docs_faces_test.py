#!/usr/bin/env python3
"""docs_faces_test.py - the examples that docs/faces.md shows are lines of the example files
it names (docs/faces/*.sql, which `make demo-agents` loads and queries), every example file
is shown, and every face the loader's usage names has its section.

Usage: docs_faces_test.py SOURCE_DIR
"""
import os
import re
import sys


def main(source):
    page_path = os.path.join(source, "docs", "faces.md")
    page = open(page_path, encoding="utf-8").read().split("\n")
    faults = []
    shown = set()
    for i, line in enumerate(page):
        m = re.search(r"\[`docs/faces/([\w.]+)`\]\(faces/[\w.]+\):$", line)
        if not m:
            continue
        name = m.group(1)
        shown.add(name)
        path = os.path.join(source, "docs", "faces", name)
        if not os.path.isfile(path):
            faults.append(f"{name}: no such file")
            continue
        lines = set(open(path, encoding="utf-8").read().split("\n"))
        j = i + 1
        while j < len(page) and (page[j] == "" or page[j].startswith("    ")):
            text = page[j][4:]
            if page[j] and text != "..." and text not in lines:
                faults.append(f"{name}: the page shows a line the file lacks: {text}")
            j += 1
    for name in sorted(os.listdir(os.path.join(source, "docs", "faces"))):
        if name.endswith(".sql") and name != "sqlite.sql" and name not in shown:
            faults.append(f"{name}: an example the page does not show")
    for face in ("ora", "ifx", "tds", "ing", "pro"):
        if not any(l.startswith("## ") and f"`--face {face}`" in l for l in page):
            faults.append(f"no section of the face {face}")
    for f in faults:
        print("FAIL", f)
    if not faults:
        print(f"ok   {len(shown)} examples of docs/faces.md are their files' lines")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
