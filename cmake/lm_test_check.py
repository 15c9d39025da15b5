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


def main():
    args = sys.argv[1:]
    bad = []
    i = 0
    while i + 1 < len(args):
        test = args[i][len("--test="):]
        objs = [o for o in args[i + 1].split(",") if o]
        i += 2
        for o in objs:
            out = subprocess.run(["nm", "-C", "--defined-only", "-g", o], capture_output=True, text=True)
            if out.returncode != 0:
                continue
            lines = out.stdout.splitlines()
            if not any("_Test::TestBody()" in l for l in lines):
                continue  # a helper source: shared by the whole group
            for l in lines:
                parts = l.split(" ", 2)
                if len(parts) == 3 and parts[1] in "TDBRGSC" and not ALLOWED.search(parts[2]):
                    bad.append((test, o, parts[2]))
    if bad:
        for test, o, sym in bad:
            sys.stderr.write("%s: %s defines %s, which would reach the other tests of its executable;\n"
                             "  give it internal linkage (an anonymous namespace) or mark the test ALONE in its lm_test()\n"
                             % (test, o, sym))
        sys.exit(1)


if __name__ == "__main__":
    main()
