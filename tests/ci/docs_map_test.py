#!/usr/bin/env python3
"""docs_map_test.py - docs/ARCHITECTURE.md names only what exists, and the README links it.

Checked in the page:
- every path under a top folder of the tree (src/..., tests/..., a * as in a shell pattern;
  placeholders such as src/drivers/<x> are passed over);
- every bare file name (foo.cpp, foo.h) as the name of a file under src/, tests/ or sim/;
- every Name() and every identifier in backticks as a word of the code (a trailing _ or a *
  stands for the rest of a name; A::b checks both);
- in a table row whose last cell names files, each name of its first cell in one of those
  files (a bare file name there lies in the folder of the path before it).
The checker first proves it still sees: a copy of the page with a made-up path and function
must fail with exactly those two.
Usage: docs_map_test.py <source root>
"""
import glob
import os
import re
import sys

PAGE = "docs/ARCHITECTURE.md"
CODE_DIRS = ["src", "tests", "sim", "scripts", "cmake"]
SELF = os.path.basename(__file__)

PATH_RE = re.compile(r"(?:^|[^A-Za-z0-9_/.-])((?:src|tests|sim|scripts|docs|bench|cmake|dist)/[A-Za-z0-9_./<>*-]*)")
BARE_FILE_RE = re.compile(r"(?:^|[ `(,|])([A-Za-z0-9_]+\.(?:cpp|h))\b")
TICK_NAME_RE = re.compile(r"`([A-Za-z_][A-Za-z0-9_*]*(?:::[A-Za-z_][A-Za-z0-9_]*)?)(?:\(\))?`")
CALL_RE = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\(\)")
WORD_RE = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")


def code_files():
    for top in CODE_DIRS + ["CMakeLists.txt"]:
        if os.path.isfile(top):
            yield top
            continue
        for folder, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not d.endswith("_corpus")]
            for f in files:
                if f != SELF:
                    yield os.path.join(folder, f)


def read(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return b""
    return b"" if b"\0" in data[:4096] else data


def load_tree():
    words, names, texts = set(), set(), {}
    for path in code_files():
        data = read(path)
        texts[path] = data
        words.update(w.decode() for w in WORD_RE.findall(data))
        if path.split(os.sep)[0] in ("src", "tests", "sim"):
            names.add(os.path.basename(path))
    return words, names, texts


def has_word(name, words):
    if "*" not in name and not name.endswith("_"):
        return name in words
    pattern = re.compile(re.escape(name).replace(r"\*", "[A-Za-z0-9_]*") +
                         ("[A-Za-z0-9_]*" if name.endswith("_") else "") + "$")
    return any(pattern.match(w) for w in words)


def in_files(name, paths, texts):
    needle = name.encode()
    for p in paths:
        if os.path.isdir(p):
            if any(k.startswith(p.rstrip("/") + "/") and needle in v for k, v in texts.items()):
                return True
        elif needle in texts.get(p, read(p)):
            return True
    return False


def check(text, words, names, texts):
    problems = []
    for path in sorted(set(PATH_RE.findall(text))):
        path = path.rstrip(".,;:)")
        if "<" not in path and not glob.glob(path):
            problems.append(f"no path {path}")
    for name in sorted(set(BARE_FILE_RE.findall(text)) - names):
        problems.append(f"no file named {name}")
    called = set(TICK_NAME_RE.findall(text)) | set(CALL_RE.findall(text))
    for token in sorted(called):
        for part in token.split("::"):
            if not has_word(part, words):
                problems.append(f"no name {part}")
    for row in text.splitlines():
        if not row.startswith("|") or not re.search(r"`(src|tests)/", row):
            continue
        cells = row.strip().strip("|").split("|")
        files, folder = [], ""
        for f in re.findall(r"`([A-Za-z0-9_./-]+)`", cells[-1]):
            if "/" in f:
                folder = os.path.dirname(f)
                files.append(f)
            elif "." in f and folder:
                files.append(os.path.join(folder, f))
        if not files:
            continue
        for name in re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)(?:\(\))?`", cells[0]):
            if not in_files(name, files, texts):
                problems.append(f"{name} is not in {' '.join(files)}")
    return problems


def main():
    os.chdir(sys.argv[1])
    if not os.path.isfile(PAGE):
        print(f"docs map: {PAGE} is missing")
        return 1
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    words, names, texts = load_tree()

    planted = check(text + "\nSee `Made_Up_Name_Of_Docs_Check()` in src/no_such_folder/x.cpp.\n",
                    words, names, texts)
    seen = {"no path src/no_such_folder/x.cpp", "no name Made_Up_Name_Of_Docs_Check"}
    if not seen <= set(planted):
        print("docs map: the check no longer sees a made-up path and function")
        return 1

    problems = check(text, words, names, texts)
    with open("README.md", encoding="utf-8") as f:
        if PAGE not in f.read():
            problems.append(f"README.md does not link {PAGE}")
    for p in problems:
        print(f"docs map: {p}")
    if problems:
        return 1
    print("docs map holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
