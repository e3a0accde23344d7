#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Every allocation-failure branch of the store was taken, in a gcovr JSON report.
"""Checks that every allocation-failure branch of the store was taken.

Reads gcovr's JSON report (gcovr --json) of a run and the store's sources.
An allocation site is a line that assigns the result of malloc, copy_text
or make_node to a variable; its failure branch is the first test of that
variable against nullptr within the next three lines.  Both ways out of
that test must have been taken.  Prints each site and exits 1 when one was
not.
    checks/alloc_branches.py REPORT.json store/kvs_hash.cpp ...
"""
import json
import re
import sys

ALLOCATION = re.compile(r"([A-Za-z_][\w>.-]*)\s*=[^=].*\b(malloc|copy_text|make_node)\(")
TEST = r"if \({} [!=]= nullptr\)"


def sites(path):
    """(line of the test, variable) for each allocation site in path."""
    lines = open(path, encoding="utf-8").read().splitlines()
    for i, text in enumerate(lines):
        match = ALLOCATION.search(text)
        if match is None or text.lstrip().startswith(("//", "/*", "*")):
            continue
        var = match.group(1)
        for j in range(i + 1, min(i + 4, len(lines))):
            if re.search(TEST.format(re.escape(var)), lines[j]):
                yield j + 1, var
                break


def branches_taken(report, path):
    """Line number -> (branches taken, branches) of path in the report."""
    for entry in report["files"]:
        if entry["file"] == path:
            return {
                line["line_number"]: (
                    sum(1 for b in line["branches"] if b["count"] > 0),
                    len(line["branches"]),
                )
                for line in entry["lines"]
            }
    return {}


def main():
    report = json.load(open(sys.argv[1], encoding="utf-8"))
    found = missed = 0
    for path in sys.argv[2:]:
        taken = branches_taken(report, path)
        for line, var in sites(path):
            found += 1
            got, total = taken.get(line, (0, 0))
            ok = total > 0 and got == total
            missed += 0 if ok else 1
            print(f"  {path}:{line} ({var}): {got} of {total} branches taken"
                  + ("" if ok else "  <-- failure path not reached"))
    print(f"allocation-failure branches: {found - missed} of {found} covered")
    return 0 if found > 0 and missed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
