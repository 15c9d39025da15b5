#!/usr/bin/env python3
"""The seams of a linked program: the routines it calls through a weak
declaration that nothing in the tree defines yet.

  seams.py list <list> <binary> [<binary> ...]
      prints the current list on standard output: one line per undefined
      weak symbol of the binaries, with its owner folder and what a caller
      gets meanwhile taken from <list> when it names the symbol ("?" else).
  seams.py check <list> <binary> [<binary> ...]
      compares the binaries with <list>; exits 1, naming each symbol, when a
      binary has an undefined weak symbol the list lacks, when a listed one is
      now defined, or when an undefined weak symbol has the name of a defined
      one with other arguments (a declaration that drifted from its owner's
      definition never binds).

A line of the list: the demangled symbol, its owner folder and what a caller
gets meanwhile (an error code, or "harmless: <why>"), separated by tabs.
Lines starting with '#' and empty lines are comments.
"""
import subprocess
import sys


def symbols(binary):
    """(undefined weak, defined global) demangled names of one binary."""
    out = subprocess.run(["nm", "-C", binary], check=True, capture_output=True, text=True).stdout
    weak, defined = set(), set()
    for line in out.splitlines():
        if line.startswith(" "):  # no address: undefined
            kind, _, name = line.strip().partition(" ")
            if kind in ("w", "v") and not toolchain(name):
                weak.add(name)
            continue
        cols = line.split(None, 2)
        if len(cols) == 3 and cols[1] in "TWVDBRGSiu" and not toolchain(cols[2]):
            defined.add(cols[2])
    return weak, defined


def toolchain(name):
    """Names the compiler, the C runtime or a sanitizer make."""
    return (name.startswith("_") or name.startswith("TLS init function") or
            name.startswith("TLS wrapper function") or name.startswith("guard variable"))


def base(name):
    """The qualified name without its argument list."""
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            return name[:i]
    return name


def read_list(path):
    entries = {}
    try:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line.strip() or line.startswith("#"):
                    continue
                cols = line.split("\t")
                if len(cols) != 3 or not all(c.strip() for c in cols):
                    sys.exit(f"{path}:{n}: want three tab-separated columns: symbol, owner folder, meanwhile")
                entries[cols[0]] = (cols[1], cols[2])
    except FileNotFoundError:
        pass
    return entries


def main(argv):
    if len(argv) < 4 or argv[1] not in ("list", "check"):
        sys.exit(__doc__)
    listed = read_list(argv[2])
    weak, defined = set(), set()
    for b in argv[3:]:
        w, d = symbols(b)
        weak |= w - d  # each binary links alone: only its own definitions bind it
        defined |= d
    if argv[1] == "list":
        # The list's own opening comment is kept, so a refresh rewrites only
        # the entries.
        try:
            with open(argv[2], encoding="utf-8") as f:
                for line in f:
                    if not line.startswith("#"):
                        break
                    print(line, end="")
        except FileNotFoundError:
            pass
        for s in sorted(weak):
            owner, meanwhile = listed.get(s, ("?", "?"))
            print(f"{s}\t{owner}\t{meanwhile}")
        return 0
    faults = []
    for s in sorted(weak - listed.keys()):
        faults.append(f"new seam, not in seams.txt: {s}")
    for s in sorted((listed.keys() & defined) - weak):
        faults.append(f"now defined, remove it from seams.txt: {s}")
    by_base = {}
    for d in defined:
        by_base.setdefault(base(d), []).append(d)
    for s in sorted(weak):
        others = by_base.get(base(s))
        if others:
            faults.append(f"weak declaration {s} differs from the definition {', '.join(sorted(others))}")
    for s in sorted(listed.keys() - weak - defined):
        print(f"note: listed but not referenced by these binaries: {s}")
    for f in faults:
        print(f)
    print(f"{len(weak)} undefined weak symbols, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
