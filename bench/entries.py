# SPDX-License-Identifier: MIT
"""The benchmark report's entry table, from what bench/report.sh kept.

    section(RAW_DIR) -> lines of markdown, or [] when RAW_DIR holds none

RAW_DIR holds entries-runN.json (kvs_bench_entry's Google Benchmark JSON)
and entry-counts.txt (kvs_entry_counts' lines SET PATTERN WAY OPERATIONS
WALKS ALLOCATIONS).  ns is the median over the runs of each run's median.

    python3 bench/entries.py RAW_DIR

prints the section alone.
"""
import glob
import json
import os
import statistics
import sys

SETS = [("demo", "the demo's 5 keys"), ("user1000", "1,000 `user:NNNNNN` keys")]
PATTERNS = [("flip", "flag flip"), ("replace", "conditional replace"), ("append", "append")]


def times(raw):
    """(pattern, way, set) -> ns per operation; each run's figures; their dates."""
    runs, dates = [], []
    for path in sorted(glob.glob(os.path.join(raw, "entries-run*.json"))):
        with open(path) as f:
            data = json.load(f)
        dates.append(data["context"].get("date", ""))
        run = {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name", "median") != "median":
                continue
            _, pattern, way, s = b.get("run_name", b["name"]).split("_median")[0].split("/")
            run[(pattern, way, s)] = 1e9 / b["items_per_second"]
        runs.append(run)
    keys = {k for r in runs for k in r}
    return {k: statistics.median(r[k] for r in runs if k in r) for k in keys}, runs, dates


def counts(raw):
    """(pattern, way, set) -> (walks per operation, allocations per operation)."""
    out = {}
    path = os.path.join(raw, "entry-counts.txt")
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            s, pattern, way, ops, walks, allocs = line.split()
            out[(pattern, way, s)] = (int(walks) / int(ops), int(allocs) / int(ops))
    return out


def section(raw):
    ns, runs, dates = times(raw)
    if not ns:
        return []
    counted = counts(raw)
    lines = ["## Entries", "",
             "What programs do to a value, (a) `before`: with the functions kvs had before",
             "entries, `kvs_hash_get` then `kvs_hash_put` of a new copy; (b) `entry`:",
             "`kvs_hash_entry`, then a write in place (`flip`) or `kvs_hash_entry_put`.",
             "`flip` flips a flag in the value's leading byte; `replace` replaces the value",
             "unless the present value's level (a byte) is higher, which here it never is;",
             "`append` appends 5 bytes (values of 8 to 48 bytes). From",
             "`bench/bench_entry.cpp`; walks (calls that walk a chain) and allocations are",
             "counted by `kvs_entry_counts` through linker wraps. Goal: `flip` through an",
             "entry allocates nothing and takes at most half the time of `before` on",
             "`user:NNNNNN` keys. Median of 5 repetitions"
             + (f", then the median of {len(runs)} runs" if len(runs) > 1 else "")
             + f"; the last measured {dates[-1]}.", "",
             "| key set | pattern | before ns | entry ns | entry / before | "
             "before walks | entry walks | before allocs | entry allocs |",
             "|---|---|---|---|---|---|---|---|---|"]
    for s, _ in SETS:
        for p, text in PATTERNS:
            b, e = ns.get((p, "before", s)), ns.get((p, "entry", s))
            q = [r[(p, "entry", s)] / r[(p, "before", s)] for r in runs
                 if (p, "entry", s) in r and (p, "before", s) in r]
            cb = counted.get((p, "before", s), (None, None))
            ce = counted.get((p, "entry", s), (None, None))
            cells = [s, text, f"{b:.1f}" if b else "—", f"{e:.1f}" if e else "—",
                     f"{statistics.median(q):.2f}" if q else "—"]
            cells += ["—" if v is None else f"{v:g}" for v in (cb[0], ce[0], cb[1], ce[1])]
            lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "Key sets: " + "; ".join(f"`{k}` {v}" for k, v in SETS) + ".", ""]
    return lines


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 bench/entries.py RAW_DIR")
    print("\n".join(section(sys.argv[1])))
