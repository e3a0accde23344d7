#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Each function of the header has a test, a page, a changelog line and a not-Ready row; pages give its codes.
"""The edits a new public function needs besides its declaration and code,
read from the source tree alone, so that the suite names what is missing:

  - a unit test that calls it: its name and "(" in a source of tests/ (the
    function-coverage step then proves that a unit test really runs it);
  - a page: a .Nm line in the NAME section of a page of man/, or a page
    man/NAME.3;
  - a line of CHANGELOG.md naming it in backquotes (the Debian symbols file
    takes its version from there);
  - a row of the not-Ready table, not_ready_calls() in tests/test_inspect.cpp,
    for a function that takes a table (but kvs_hash_init and init_hashtable,
    which make one Ready).

And every function's pages agree with the header on its result codes: the
codes (small integers) its header comment gives are those each RETURN
VALUES paragraph of a page that names it gives; "returns as F" and "returns
the codes of F" (header: "Returns as F", "the codes of F", or a comment
opening with F, as a slice form's does) take F's codes too.

    checks/api_complete.py [SOURCE_DIR]
    checks/api_complete.py --trial SOURCE_DIR SCRATCH

Prints each fault, naming the function and the file to edit, and exits 1
if there is any.  --trial checks the check: in a copy of the files it reads,
made in SCRATCH, it declares a function in the header alone and changes a
code on a page, and fails unless each of those faults is named.
"""
import glob
import io
import os
import re
import shutil
import sys
from contextlib import redirect_stdout

CODE = re.compile(r"(?<![\w.\\-])(?:\\-|-)?\d+(?![\w.])")
DECL = re.compile(r"^KVS_API ([^(;]*?[ *])([_A-Za-z]\w*)\(([^;]*)\)\s*;", re.M | re.S)


def codes_in(text):
    """The small integers in text, as result codes are written."""
    numbers = (int(m.replace("\\-", "-")) for m in CODE.findall(text))
    return {n for n in numbers if abs(n) <= 9}


def header_functions(path):
    """name -> (result type, parameters, comment) for each declaration."""
    text = open(path, encoding="utf-8").read()
    functions = {}
    for m in DECL.finditer(text):
        before = text[: m.start()].rstrip()
        comment = ""
        if before.endswith("*/"):
            # The comment just above, skipping a NOLINT line between them.
            lines = before.splitlines()
            while lines and lines[-1].lstrip().startswith("/* NOLINT"):
                lines.pop()
            chunk = "\n".join(lines)
            comment = chunk[chunk.rfind("/*") :]
        functions[m.group(2)] = (m.group(1).strip(), m.group(3), comment)
    return functions


def header_codes(functions):
    """name -> its codes, for the functions that return int32_t."""
    own, refers = {}, {}
    for name, (rtype, _, comment) in functions.items():
        if rtype != "int32_t":
            continue
        own[name] = codes_in(comment)
        # "Returns as F", "the codes of F", and a comment that opens with F
        # ("kvs_hash_get on a slice", "kvs_hash_slot of the bytes").
        refers[name] = re.findall(r"(?:Returns as|the codes of) (\w+)", comment)
        refers[name] += re.findall(r"^/\*\s*(kvs_hash_\w+) (?:on|of)\b", comment)
    return {name: resolve(name, own, refers) for name in own}


def resolve(name, own, refers, seen=()):
    codes = set(own.get(name, set()))
    for other in refers.get(name, []):
        if other not in seen:
            codes |= resolve(other, own, refers, seen + (name,))
    return codes


def page_paragraphs(page):
    """(names, referents, codes) for each paragraph of the RETURN VALUES
    section of page: the functions it tells of (the .Fn lines before its
    first "return"; a first paragraph that opens with its codes tells of
    the page's first name), those it says they return as, and its codes."""
    text = open(page, encoding="utf-8").read()
    m = re.search(r"^\.Sh RETURN VALUES\n(.*?)(?=^\.Sh |\Z)", text, re.M | re.S)
    if m is None:
        return
    first = re.search(r"^\.Nm (\w+)", text, re.M)
    for number, para in enumerate(re.split(r"^\.Pp\n", m.group(1), flags=re.M)):
        names, referents, codes, returned = [], [], set(), False
        if number == 0 and first and para.startswith(".Bl "):
            names, returned, as_others = [first.group(1)], True, False
        for line in para.splitlines():
            fn = re.match(r"\.Fn (\w+)", line)
            if not returned:
                if fn:
                    names.append(fn.group(1))
                elif re.match(r"returns?\b", line):
                    returned = True
                    as_others = re.match(r"returns? (as|the codes of)$", line) is not None
                    codes |= codes_in(line)
                continue
            if fn and as_others and not codes and len(referents) < len(names):
                referents.append(fn.group(1))
            elif line.startswith(".It "):
                codes |= codes_in(line[4:])
            elif not line.startswith("."):
                codes |= codes_in(line)
                # "and" between the functions returned as goes on to the next.
                as_others = as_others and line.strip() in ("and", ",")
        if returned and names:
            yield names, referents, codes


def check(root):
    """Prints every fault of the tree at root; 0 when there is none, else 1."""
    os.chdir(root)
    header = "store/kvs_hash.h"
    functions = header_functions(header)
    if not functions:
        sys.exit(f"{header}: no KVS_API declaration found")
    faults = []

    tests = "".join(open(f, encoding="utf-8").read() for f in sorted(glob.glob("tests/*.c*")))
    pages = sorted(glob.glob("man/*.3"))
    named = set()
    for page in pages:
        text = open(page, encoding="utf-8").read()
        section = re.search(r"^\.Sh NAME\n(.*?)(?=^\.Sh )", text, re.M | re.S)
        if section:
            named |= set(re.findall(r"^\.Nm (\w+)", section.group(1), re.M))
    changelog = open("CHANGELOG.md", encoding="utf-8").read()
    inspect = open("tests/test_inspect.cpp", encoding="utf-8").read()
    table = re.search(r"not_ready_calls\(\)\n\{(.*?)\n\}", inspect, re.S)
    table = table.group(1) if table else ""

    for name, (_, params, _) in functions.items():
        call = re.compile(r"\b" + re.escape(name) + r"\s*\(")
        if not call.search(tests):
            faults.append(f"{name}: no unit test calls it: call it in a test of tests/")
        if name not in named and not os.path.exists(f"man/{name}.3"):
            faults.append(f"{name}: no page names it: add a .Nm line to a page of man/")
        if f"`{name}`" not in changelog and f"`{name}(" not in changelog:
            faults.append(f"{name}: CHANGELOG.md does not name it: add `{name}` under Unreleased")
        takes_table = "kvs_table" in params and name not in ("kvs_hash_init", "init_hashtable")
        if takes_table and not re.search(r"\b" + re.escape(name) + r"\b", table):
            faults.append(f"{name}: no row in the not-Ready table: add one to not_ready_calls() "
                          "in tests/test_inspect.cpp")

    want = header_codes(functions)
    for page in pages:
        for names, referents, codes in page_paragraphs(page):
            for i, name in enumerate(names):
                if name not in want:
                    continue
                got = set(codes)
                if i < len(referents):
                    got |= want.get(referents[i], set())
                elif referents:
                    got |= want.get(referents[0], set())
                if got != want[name]:
                    faults.append(f"{page}: {name} returns {sorted(got)}, the header says "
                                  f"{sorted(want[name])}")

    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(functions)} functions: each has its test, page, changelog line and not-Ready row; "
          f"the pages give the header's codes")
    return 0


TRIAL_DECLARATION = """
/* A function declared in the header alone.  Returns 0, or -1 when table
 * is NULL. */
KVS_API int32_t kvs_hash_trial(kvs_table *table);
"""

TRIAL_FAULTS = [
    "kvs_hash_trial: no unit test calls it",
    "kvs_hash_trial: no page names it",
    "kvs_hash_trial: CHANGELOG.md does not name it",
    "kvs_hash_trial: no row in the not-Ready table",
    "man/kvs_hash_del.3: kvs_hash_del returns [-3, -1, 0], the header says [-2, -1, 0]",
]


def trial(root, scratch):
    """Fails unless check() names each fault made in a copy of root."""
    shutil.rmtree(scratch, ignore_errors=True)
    for pattern in ("store/kvs_hash.h", "tests/*.c*", "man/*.3", "CHANGELOG.md"):
        for f in glob.glob(os.path.join(root, pattern)):
            to = os.path.join(scratch, os.path.relpath(f, root))
            os.makedirs(os.path.dirname(to), exist_ok=True)
            shutil.copyfile(f, to)  # writable, whatever the source's mode
    header = os.path.join(scratch, "store/kvs_hash.h")
    text = open(header, encoding="utf-8").read()
    at = text.rindex("#ifdef __cplusplus")
    open(header, "w", encoding="utf-8").write(text[:at] + TRIAL_DECLARATION + text[at:])
    page = os.path.join(scratch, "man/kvs_hash_del.3")
    text = open(page, encoding="utf-8").read()
    open(page, "w", encoding="utf-8").write(text.replace("Pq \\-2\n", "Pq \\-3\n", 1))
    out = io.StringIO()
    with redirect_stdout(out):
        status = check(scratch)
    missed = [f for f in TRIAL_FAULTS if f not in out.getvalue()]
    print(out.getvalue(), end="")
    if status == 0 or missed:
        print("the check missed:", *missed, sep="\n  ")
        return 1
    print("trial: each of the faults made is named")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--trial"] and len(sys.argv) == 4:
        sys.exit(trial(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    sys.exit(check(root))
