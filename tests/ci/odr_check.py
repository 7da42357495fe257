#!/usr/bin/env python3
"""odr_check.py - one definition per type: in each linked program or library given, every
class, struct and union of namespace vtr that has linkage (not in an anonymous namespace,
not local to a function) has one layout. The debug information of the file (readelf) gives
each definition's size and member names; two definitions of one qualified name that differ
there are two different types under one name, which the linker joins without a word.

Usage: odr_check.py FILE...   Exit 1 naming each breach; 77 when a file has no debug
information (a build without -g cannot be checked)."""
import re
import subprocess
import sys

DIE = re.compile(r"^\s*<(\d+)><[0-9a-f]+>: Abbrev Number: (\d+)(?: \((DW_TAG_\w+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
TYPES = {"DW_TAG_structure_type", "DW_TAG_class_type", "DW_TAG_union_type"}
SCOPES = TYPES | {"DW_TAG_namespace"}
# The attributes read; every other line of an entry is passed over.
READ = ("DW_AT_name", "DW_AT_byte_size", "DW_AT_declaration", "DW_AT_specification")


def attr_value(text):
    # "(indirect string, offset: 0x84ce7): AgentLink", "(strp) (offset: 0x1): AgentLink",
    # "(data1) 32" -> "AgentLink", "32"
    text = re.sub(r"^\((?:indirect|indexed) (?:line )?string[^)]*\):\s*", "", text)
    text = re.sub(r"^\([a-z_0-9]+\)\s*", "", text)
    text = re.sub(r"^\(offset: 0x[0-9a-f]+\):\s*", "", text)
    return text.strip()


def check(path):
    # Only the entries' first lines and the attributes read below reach this script: grep
    # passes over the other attributes, most of a program's millions of lines.
    readelf = subprocess.Popen(["readelf", "--debug-dump=info", path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    kept = subprocess.run(["grep", "-F", "-e", "Abbrev Number"] +
                          [arg for key in READ for arg in ("-e", key)],
                          stdin=readelf.stdout, capture_output=True, text=True, errors="replace")
    readelf.stdout.close()
    error = readelf.stderr.read().decode(errors="replace")
    if readelf.wait() != 0 or kept.returncode > 1:
        sys.exit(f"odr_check: readelf {path} failed: {error.strip()} {kept.stderr.strip()}")
    stack = []  # (depth, tag, name, record) of the open DIEs
    seen = {}   # qualified name -> {layout: first place}
    dies = 0

    def close(record):
        if record and "qname" in record and not record.get("declaration") and "size" in record:
            layout = (record["size"], tuple(record["members"]))
            seen.setdefault(record["qname"], {}).setdefault(layout, record["kind"])

    for line in kept.stdout.splitlines():
        m = DIE.match(line)
        if m:
            depth, tag = int(m.group(1)), m.group(3)
            while stack and stack[-1][0] >= depth:
                close(stack.pop()[3])
            if tag is None:  # the null entry that ends a list of children
                continue
            dies += 1
            stack.append([depth, tag, None, None])
            if tag in TYPES:
                stack[-1][3] = {"members": [], "kind": tag[7:]}
            continue
        m = ATTR.match(line)
        if not m or not stack:
            continue
        key, value = m.group(1), attr_value(m.group(2))
        top = stack[-1]
        if key == "DW_AT_name":
            top[2] = value
            if top[1] == "DW_TAG_member" and len(stack) > 1 and stack[-2][3] is not None:
                stack[-2][3]["members"].append(value)
            if top[3] is not None:
                scope = []
                linked = True
                for _, tag, name, _ in stack[:-1]:
                    if tag == "DW_TAG_compile_unit":
                        continue
                    if tag not in SCOPES or name is None:
                        linked = False  # local to a function, or in an anonymous namespace
                        break
                    scope.append(name)
                if linked and scope and scope[0] == "vtr":
                    top[3]["qname"] = "::".join(scope + [value])
                else:
                    top[3] = None
        elif top[3] is not None and key == "DW_AT_byte_size":
            top[3]["size"] = value
        elif top[3] is not None and key in ("DW_AT_declaration", "DW_AT_specification"):
            top[3]["declaration"] = True
    while stack:
        close(stack.pop()[3])
    if dies == 0:
        print(f"odr_check: {path} has no debug information")
        return 77
    bad = 0
    for qname, layouts in sorted(seen.items()):
        if len(layouts) > 1:
            bad = 1
            shown = "; ".join(f"{kind} of {size} bytes {{{', '.join(members)}}}"
                              for (size, members), kind in layouts.items())
            print(f"odr_check: {path}: {qname} has {len(layouts)} definitions: {shown}")
    if not bad:
        print(f"odr_check: {path}: {len(seen)} types of namespace vtr, one definition each")
    return bad


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    codes = [check(p) for p in sys.argv[1:]]
    if 1 in codes:
        return 1
    return 77 if 77 in codes else 0


if __name__ == "__main__":
    sys.exit(main())
