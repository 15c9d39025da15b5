#!/usr/bin/env python3
"""Reads test sources for cmake/lm.cmake: which GoogleTest suites each file
holds, and whether it defines anything that would reach beyond its own tests
in an executable shared with other tests.

Usage: lm_test_scan.py OUT.cmake FILE...
Writes, for every FILE (its absolute path P):
  set("LM_SCAN_SUITES_P" "Suite;Suite2")   the suites of TEST/TEST_F/TEST_P/...
  set("LM_SCAN_OWN_P" "name;name2")        names of external definitions
                                           (functions, variables, classes
                                           outside an anonymous namespace) and
                                           "<global environment>" when the file
                                           registers a global test environment

A file with external definitions (a double of a library routine, a helper
with external linkage, a process-wide environment) changes every test linked
beside it, so its test keeps an executable of its own. The reading is a
tokenizer with brace depth, not a compiler: it errs towards "own".
"""
import re
import sys

TEST_MACROS = ("TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "FRIEND_TEST")


def strip(text):
    """Comments, string and character literals and preprocessor lines out;
    newlines kept."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start:
            j = i
            while j < n and text[j] in " \t":
                j += 1
            if j < n and text[j] == "#":
                # a directive, with its continuation lines
                while j < n:
                    if text[j] == "\n" and text[j - 1] != "\\":
                        break
                    j += 1
                out.append("\n")
                i = j + 1
                continue
            at_line_start = False
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            seg = text[i:n if j < 0 else j + 2]
            out.append("\n" * seg.count("\n"))
            i = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            seg = text[i:n if end < 0 else end + len(m.group(1)) + 2]
            out.append('""' + "\n" * seg.count("\n"))
            i += len(seg)
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # a digit separator (1'000)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


KEYWORDS_SKIP = re.compile(r"^\s*(typedef|using|static_assert|friend|return|template\s*<)\b")
DECL_ONLY = re.compile(r"^\s*(extern|class|struct|union|enum)\b[^=(]*$")


def own_of_statement(head):
    """A statement at external scope that ends with ';': the name it defines
    with external linkage, or None."""
    h = " ".join(head.split())
    if not h or KEYWORDS_SKIP.match(h) or DECL_ONLY.match(h):
        return None
    if re.search(r"\b(static|constexpr|thread_local\s+static)\b", h):
        return None
    if re.search(r"\bextern\b", h) and "=" not in h:
        return None
    if "=" not in h and "(" in h:
        return None  # a function declaration
    if re.match(r"^\s*const\b", h) and not re.search(r"\*\s*(?!const)\w+\s*(=|\[|$)", h):
        return None  # a const object: internal linkage
    m = re.search(r"(\w+)\s*(\[[^\]]*\]\s*)*(=|\{|$)", h.split("=")[0] + ("=" if "=" in h else ""))
    return m.group(1) if m else h[:40]


def scan(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    suites, own = [], []
    if "AddGlobalTestEnvironment" in text:
        own.append("<global environment>")
    # scope stack: 'ns' (named namespace or extern "C"), 'anon', 'class', 'body'
    stack = []
    head = []
    i, n = 0, len(text)

    def external():
        return all(s == "ns" for s in stack)

    while i < n:
        c = text[i]
        if c == "{":
            h = " ".join("".join(head).split())
            head = []
            if re.search(r"(^|\s)namespace$", h) or h.endswith("namespace"):
                stack.append("anon" if re.search(r"\bnamespace$", h) else "ns")
            elif re.search(r"\bnamespace\s+[\w:]+$", h) or re.search(r'extern\s*""$', h):
                stack.append("ns")
            else:
                m = re.match(r"^(%s)\s*\(\s*(\w+)" % "|".join(TEST_MACROS), h)
                mi = re.match(r"^(INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TEST_CASE_P|INSTANTIATE_TYPED_TEST_SUITE_P)\s*\(\s*(\w+)\s*,\s*(\w+)", h)
                if m and external() is not None:
                    suites.append(m.group(2))
                    stack.append("body")
                elif mi:
                    suites.append(mi.group(2) + "/" + mi.group(3))
                    stack.append("body")
                elif external():
                    mc = re.match(r"^(template\s*<.*>\s*)?(class|struct|union)\s+(\w+)", h)
                    if mc:
                        if not mc.group(1):
                            own.append("class " + mc.group(3))
                        stack.append("class")
                    elif re.match(r"^(enum)\b", h):
                        stack.append("body")
                    elif "(" in h and not re.match(r"^template\b", h) and not re.search(r"\b(static|inline|constexpr)\b", h.split("(")[0]) and "=" not in h.split("(")[0]:
                        name = re.findall(r"([\w:~]+)\s*\(", h)
                        own.append((name[0] if name else h[:40]) + "()")
                        stack.append("body")
                    else:
                        if "=" in h:
                            name = own_of_statement(h)
                            if name:
                                own.append(name)
                        stack.append("body")
                else:
                    stack.append("body")
            i += 1
        elif c == "}":
            if stack:
                stack.pop()
            head = []
            i += 1
        elif c == ";":
            if external():
                h = "".join(head)
                if not re.match(r"^\s*(%s)\s*\(" % "|".join(TEST_MACROS + ("INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE", "REGISTER_TYPED_TEST_SUITE_P")), h):
                    name = own_of_statement(h)
                    if name:
                        own.append(name)
            head = []
            i += 1
        else:
            head.append(c)
            i += 1
    # A fixture class named as its suite is the suite: two files naming the
    # same suite never share an executable (lm.cmake keeps them apart).
    own = [o for o in own if not (o.startswith("class ") and o[6:] in suites)]
    seen = []
    for s in suites:
        if s not in seen:
            seen.append(s)
    return seen, own


def main():
    out = sys.argv[1]
    lines = []
    for p in sys.argv[2:]:
        try:
            suites, own = scan(p)
        except OSError:
            suites, own = [], ["<unreadable>"]
        q = lambda v: ";".join(x.replace("\\", "/").replace('"', "'").replace(";", ",") for x in v)
        lines.append('set("LM_SCAN_SUITES_%s" "%s")\n' % (p, q(suites)))
        lines.append('set("LM_SCAN_OWN_%s" "%s")\n' % (p, q(own)))
    with open(out, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
