#!/usr/bin/env python3
"""Puts the test files of one shared test executable (cmake/lm.cmake) into
batches that compile as one translation unit each.

Every test source pays the same fixed cost before its own code (GoogleTest's
precompiled header and the templates it leaves to instantiate in each unit,
about 0.4 s of a median 1.6 s) and emits its own copy of every template it
shares with its neighbours; a batch pays both once. A batch must compile each
file as it compiled alone, so two files share one only when nothing of one
can reach the other:
  - no name one declares at file scope (its anonymous namespace, which a
    batch shares, and its static names, classes, aliases, enumerators) is a
    word of the other: a clash would stop the build, and an overload of one
    file could silently win a call of the other;
  - no macro of one is a word of the other; the batch undefines each file's
    macros after it;
  - a file that defines a macro before its last #include (a header read
    under it, such as LM_CALL_UP), has a using-directive at file scope or a
    #pragma other than a diagnostic or packing it pushes and pops stays
    alone: it changes the headers or names another file would see.
Batches hold at most CAP_FILES files and CAP_LINES lines, so that the build
keeps units to run in parallel and one edit recompiles a few files.

Usage: lm_test_unity.py OUT.cmake DIR PREFIX CAP_FILES CAP_LINES FILE...
Writes DIR/PREFIX_<n>.cpp for each batch of more than one file (only when its
text changes) and, in OUT.cmake, LM_UNITY_BATCHES (the batch names) and, for
each, LM_UNITY_SRC_<name> (the file to compile) and LM_UNITY_FILES_<name>.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lm_test_scan import strip, TEST_MACROS  # noqa: E402

WORD = re.compile(r"[A-Za-z_]\w*")
NOT_NAMES = {
    "const", "constexpr", "static", "inline", "volatile", "unsigned", "signed", "long", "short", "int",
    "char", "bool", "void", "float", "double", "auto", "struct", "class", "union", "enum", "typename",
    "template", "operator", "noexcept", "override", "final", "extern", "thread_local", "mutable",
    "virtual", "explicit", "friend", "public", "private", "protected", "std", "size_t", "decltype",
}


def file_scope_names(text):
    """The names a stripped source declares at file scope (outside function
    and class bodies, anonymous namespaces included) and whether it has a
    using-directive there."""
    names = set()
    using_ns = False
    stack = []  # 'ns', 'class', 'enum', 'body'
    head = []
    i, n = 0, len(text)

    def at_file_scope():
        return all(s == "ns" for s in stack)

    def declared(h):
        h = " ".join(h.split())
        h = re.sub(r"^template\s*<.*?>\s*", "", h)
        if not h or re.match(r"^(%s)\s*\(" % "|".join(TEST_MACROS + (
                "INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE",
                "REGISTER_TYPED_TEST_SUITE_P", "INSTANTIATE_TEST_CASE_P")), h):
            return set()
        m = re.match(r"^namespace\s+(\w+)\s*=", h)
        if m:
            return {m.group(1)}  # a namespace alias
        if re.match(r"^(namespace|static_assert)\b", h):
            return set()
        out = set()
        m = re.match(r"^(?:typedef\s+)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)", h)
        if m:
            return {m.group(1)}  # a class, not its bases
        m = re.match(r"^using\s+(\w+)\s*=", h)
        if m:
            return {m.group(1)}
        if h.startswith("using "):
            ws = WORD.findall(h)
            return {ws[-1]} if len(ws) > 1 else set()  # a using-declaration: the name it brings
        if h.startswith("typedef"):
            ws = WORD.findall(h)
            if ws:
                out.add(ws[-1])
            return out
        if re.search(r"\boperator\b", h):
            out.add("operator")
        # function pointers: (*name)
        out.update(re.findall(r"\(\s*\*\s*(\w+)\s*\)", h))
        # the name before the first top-level '(' (a function), or before
        # '=', '[', '{', ',' or the end (variables)
        depth = 0
        cut = len(h)
        for j, ch in enumerate(h):
            if ch in "<":
                depth += 1
            elif ch in ">" and depth:
                depth -= 1
            elif depth == 0 and ch in "(=[{":
                cut = j
                break
        ws = WORD.findall(h[:cut])
        ws = [w for w in ws if w not in NOT_NAMES]
        if ws:
            out.add(ws[-1])
        # further declarators: ", name =" or ", name;" at top level
        out.update(re.findall(r",\s*\**\s*(\w+)\s*(?==|\[|$)", h[cut:] if cut < len(h) else ""))
        return out

    while i < n:
        c = text[i]
        if c == "{":
            h = " ".join("".join(head).split())
            head = []
            if at_file_scope():
                if re.search(r"\bnamespace(\s+[\w:]+)?$", h) or re.search(r'extern\s*""$', h):
                    stack.append("ns")
                elif re.match(r"^(typedef\s+)?enum\b", h):
                    names |= declared(h)
                    stack.append("enum")
                else:
                    names |= declared(h)
                    stack.append("class" if re.match(r"^(template\s*<.*>\s*)?(class|struct|union)\b", h)
                                 else "body")
            else:
                stack.append("body")
            i += 1
        elif c == "}":
            if stack and stack[-1] == "enum":
                for item in "".join(head).split(","):
                    ws = WORD.findall(item)
                    if ws:
                        names.add(ws[0])
            if stack:
                stack.pop()
            head = []
            i += 1
        elif c == ";":
            if at_file_scope():
                h = " ".join("".join(head).split())
                if re.match(r"^using\s+namespace\b", h):
                    using_ns = True
                else:
                    names |= declared(h)
            elif stack and stack[-1] == "enum":
                pass
            head = []
            i += 1
        elif c == "," and stack and stack[-1] == "enum":
            ws = WORD.findall("".join(head))
            if ws:
                names.add(ws[0])
            head = []
            i += 1
        else:
            head.append(c)
            i += 1
    return names, using_ns


def read(path):
    raw = open(path, encoding="utf-8", errors="replace").read()
    text = strip(raw)
    names, using_ns = file_scope_names(text)
    macros = []
    last_include = -1
    first_define = None
    pragmas = []
    for k, line in enumerate(raw.splitlines()):
        s = line.strip()
        if re.match(r"#\s*include\b", s):
            last_include = k
        m = re.match(r"#\s*define\s+(\w+)", s)
        if m:
            macros.append(m.group(1))
            if first_define is None:
                first_define = k
        m = re.match(r"#\s*pragma\s+(.*)", s)
        if m:
            pragmas.append(" ".join(m.group(1).split()))
    # pragmas that end where they begin (a diagnostic or a packing pushed and
    # popped) reach nothing beyond the file; any other stays alone
    kinds = {"GCC diagnostic push": 1, "GCC diagnostic pop": -1, "pack(push, 1)": 2, "pack(pop)": -2}
    balance = {1: 0, 2: 0}
    pragma = False
    for p in pragmas:
        if p.startswith("GCC diagnostic ignored") or p.startswith("GCC diagnostic warning"):
            continue
        k = kinds.get(p.replace("pack(push,1)", "pack(push, 1)"))
        if k is None:
            pragma = True
            break
        balance[abs(k)] += 1 if k > 0 else -1
    if any(balance.values()):
        pragma = True
    words = set(WORD.findall(text)) | set(WORD.findall(" ".join(
        l for l in raw.splitlines() if l.strip().startswith("#"))))
    alone = using_ns or pragma or (first_define is not None and first_define < last_include)
    return {
        "names": names | set(macros),
        "macros": macros,
        "words": words,
        "alone": alone,
        "lines": raw.count("\n") + 1,
    }


def main():
    out, outdir, prefix, cap_files, cap_lines = sys.argv[1:6]
    cap_files, cap_lines = int(cap_files), int(cap_lines)
    files = sys.argv[6:]
    info = {f: read(f) for f in files}
    batches = []  # [files]
    for f in files:
        a = info[f]
        placed = False
        if not a["alone"]:
            for b in batches:
                if len(b) >= cap_files or info[b[0]]["alone"]:
                    continue
                if sum(info[x]["lines"] for x in b) + a["lines"] > cap_lines:
                    continue
                if any(a["names"] & info[x]["words"] or info[x]["names"] & a["words"] for x in b):
                    continue
                b.append(f)
                placed = True
                break
        if not placed:
            batches.append([f])
    os.makedirs(outdir, exist_ok=True)
    lines = ['set(LM_UNITY_BATCHES "")\n']
    for k, b in enumerate(batches):
        name = "%s_%d" % (prefix, k)
        if len(b) == 1:
            src = b[0]
        else:
            src = os.path.join(outdir, name + ".cpp")
            body = ["// The test files below as one unit (cmake/lm_test_unity.py).\n"]
            for f in b:
                # relative, so that the unit reads the same in every clone
                # whose build tree lies where this one does (the compiler
                # cache then serves one clone what another compiled)
                body.append('#include "%s"\n' % os.path.relpath(f, outdir))
                for m in info[f]["macros"]:
                    body.append("#undef %s\n" % m)
            body = "".join(body)
            old = None
            if os.path.exists(src):
                with open(src) as fh:
                    old = fh.read()
            if old != body:
                with open(src, "w") as fh:
                    fh.write(body)
        lines.append('list(APPEND LM_UNITY_BATCHES "%s")\n' % name)
        lines.append('set("LM_UNITY_SRC_%s" "%s")\n' % (name, src))
        lines.append('set("LM_UNITY_FILES_%s" "%s")\n' % (name, ";".join(b)))
    with open(out, "w") as fh:
        fh.writelines(lines)


if __name__ == "__main__":
    main()
