#!/usr/bin/env python3
"""Checks every #include "dir/file.h" of the layers against what each layer may include.

    check_layers.py LAYERS_TXT CMAKELISTS

LAYERS_TXT is written by CMake from the libraries' DEPS: one line per layer,
"<target> <folder> <folder names it may include, its own first>" (a relative folder is taken
from the table's own directory). CMAKELISTS is the top of the tree, whose comment states the
same table for readers; it is checked too, so the comment cannot drift from the DEPS. The
comment also names the folders above the layers, free to include any of them (a line
"# Above the layers, ...: tests tools."). Every other folder of the tree that holds sources
must be a layer or lie inside one; the folder holding LAYERS_TXT (the build tree) is left
out. Prints one line per fault, naming the file and line, and exits 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inl")
TABLE_HEADING = re.compile(r"^#\s+layer\s+may include\b")
TABLE_ROW = re.compile(r"^#\s+(\w+)\s+(.*?)\s*$")
ABOVE = re.compile(r"^#\s*Above the layers\b[^:]*:\s*(.*?)\.?\s*$")


def read_layers(path):
    layers = {}
    base = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields:
                folder = os.path.normpath(os.path.join(base, fields[1]))
                layers[os.path.basename(folder)] = (folder, fields[2:])
    return layers


def read_comment_table(path):
    """The comment's table: layer -> the layers it names (what they reach is added later)."""
    rows = {}
    in_table = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if TABLE_HEADING.match(line):
                in_table = True
                continue
            if in_table:
                row = TABLE_ROW.match(line)
                if not row:
                    break
                names = row.group(2).split()
                rows[row.group(1)] = ([] if names == ["-"] else names, number)
    return rows


def read_above(path):
    """The folders named above the layers, on the comment's "Above the layers" line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ABOVE.match(line)
            if m:
                return m.group(1).split()
    return []


def closure(rows, layer):
    reach, queue = [layer], [layer]
    while queue:
        for d in rows.get(queue.pop(0), ([], 0))[0]:
            if d not in reach:
                reach.append(d)
                queue.append(d)
    return reach


def sources(folder):
    for dirpath, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def check(layers_txt, cmakelists):
    layers = read_layers(layers_txt)
    top = os.path.dirname(os.path.abspath(cmakelists))
    rel = lambda p: os.path.relpath(p, top)
    faults = []

    for name, (folder, allowed) in layers.items():
        for path in sources(folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue  # a file beside this one
                    if m.group(1).split("/")[0] not in allowed:
                        faults.append(f'{rel(path)}:{number}: includes "{m.group(1)}"; '
                                      f'layer {name} may include only {" ".join(allowed)}')

    tree = os.path.dirname(os.path.abspath(cmakelists))
    folders = {f for f, _ in layers.values()}
    skipped = {os.path.join(tree, name) for name in read_above(cmakelists)}
    build = os.path.dirname(os.path.abspath(layers_txt))
    if build != tree and os.path.commonpath([build, tree]) == tree:
        skipped.add(os.path.join(tree, os.path.relpath(build, tree).split(os.sep)[0]))
    for dirpath, dirnames, files in os.walk(tree):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".")
                             and os.path.join(dirpath, d) not in folders | skipped)
        if dirpath != tree and any(name.endswith(SOURCE_SUFFIXES) for name in files):
            faults.append(f"{rel(dirpath)}: holds sources but is no layer")

    table = read_comment_table(cmakelists)
    if not table:
        faults.append(f"{rel(cmakelists)}: no layer table (a comment line '#   layer   may include')")
    for name, (_, allowed) in layers.items():
        if name not in table:
            faults.append(f"{rel(cmakelists)}: the layer table lacks {name}")
            continue
        stated = closure(table, name)
        if sorted(stated) != sorted(allowed):
            faults.append(f"{rel(cmakelists)}:{table[name][1]}: the table lets {name} include "
                          f"{' '.join(sorted(stated))}; its DEPS give {' '.join(sorted(allowed))}")
    for name, (_, number) in table.items():
        if name not in layers:
            faults.append(f"{rel(cmakelists)}:{number}: the table names {name}, which is no layer")
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(sys.argv[1], sys.argv[2])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"layers: every include of {len(read_layers(sys.argv[1]))} layers points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
