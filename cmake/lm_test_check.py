#!/usr/bin/env python3
"""Run before the link of an executable shared by several tests (lm.cmake):
stops the build when a test file's object defines a symbol with external
linkage other than GoogleTest's own (a double or a global helper would
reach the other tests of the executable). The reading of the sources in
lm_test_scan.py keeps such tests apart; this catches what it missed.

Usage: lm_test_check.py --test=NAME OBJ,OBJ,... [--test=NAME OBJ,...]...
"""
import re
import subprocess
import sys

ALLOWED = re.compile(r"(_Test::TestBody\(\)|_Test::test_info_|^__odr_asan\..*test_info_E$|^gtest_)")
# The same names before demangling: most of a test object's definitions are
# these, and demangling every symbol cost more than the rest of the check.
# What they let through ALLOWED lets through too; every other definition is
# demangled and judged by ALLOWED itself.
ALLOWED_MANGLED = re.compile(r"(_Test8TestBodyEv$|_Test10test_info_E$|^__odr_asan\..*test_info_E$|^gtest_)")
TEST_BODY_MANGLED = "_Test8TestBodyEv"


def defined_symbols(objs):
    """{object: [(type, mangled name)]} of the external definitions of each
    object, read by one nm run (an nm per object cost seconds before each
    large link)."""
    found = {o: [] for o in objs}
    out = subprocess.run(["nm", "--defined-only", "-g", "-A"] + objs, capture_output=True, text=True)
    if out.returncode != 0:
        # An object nm cannot read is skipped, as before: read them one by one.
        for o in objs:
            one = subprocess.run(["nm", "--defined-only", "-g", o], capture_output=True, text=True)
            found[o] = one.stdout.splitlines() if one.returncode == 0 else []
        lines = [(o, l) for o in objs for l in found[o]]
        found = {o: [] for o in objs}
    else:
        lines = []
        for l in out.stdout.splitlines():
            o, sep, rest = l.partition(":")
            if sep and o in found:
                lines.append((o, rest))
    for o, l in lines:
        parts = l.split(" ", 2)
        if len(parts) == 3:
            found[o].append((parts[1], parts[2]))
    return found


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True, text=True)
    plain = out.stdout.splitlines()
    if out.returncode != 0 or len(plain) != len(names):
        return {n: n for n in names}
    return dict(zip(names, plain))


def main():
    args = sys.argv[1:]
    tests = []
    i = 0
    while i + 1 < len(args):
        test = args[i][len("--test="):]
        tests.append((test, [o for o in args[i + 1].split(",") if o]))
        i += 2
    symbols = defined_symbols([o for _, objs in tests for o in objs])
    suspects = []
    for test, objs in tests:
        for o in objs:
            syms = symbols.get(o, [])
            if not any(TEST_BODY_MANGLED in name for _, name in syms):
                continue  # a helper source: shared by the whole group
            for kind, name in syms:
                if kind in "TDBRGSC" and not ALLOWED_MANGLED.search(name):
                    suspects.append((test, o, name))
    plain = demangle(sorted({name for _, _, name in suspects}))
    bad = [(test, o, plain[name]) for test, o, name in suspects if not ALLOWED.search(plain[name])]
    if bad:
        for test, o, sym in bad:
            sys.stderr.write("%s: %s defines %s, which would reach the other tests of its executable;\n"
                             "  give it internal linkage (an anonymous namespace) or mark the test ALONE in its lm_test()\n"
                             % (test, o, sym))
        sys.exit(1)


if __name__ == "__main__":
    main()
