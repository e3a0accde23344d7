# SPDX-License-Identifier: MIT
"""The benchmark report's lookup counters, from what bench/counters.sh kept.

    section(RAW_DIR) -> lines of markdown, or [] when RAW_DIR holds none

Ticks are the time stamp counter's, per lookup, the median over the runs of
each run's median pass; instructions are callgrind's, per lookup, exact.
"""
import glob
import os
import re
import statistics

SETS = ["demo", "distinct", "len4", "len8", "len16", "len32", "len64", "long256", "long4k",
        "user1000", "user10000"]
SYSTEMS = ["kvs", "kvsn", "naive"]


def ticks(raw):
    runs = []
    for path in sorted(glob.glob(os.path.join(raw, "ticks-run*.txt"))):
        run = {}
        with open(path) as f:
            for line in f:
                s, op, system, lookups, t = line.split()
                run[(s, op, system)] = int(t) / int(lookups)
        runs.append(run)
    keys = {k for r in runs for k in r}
    return {k: statistics.median(r[k] for r in runs if k in r) for k in keys}, len(runs)


def instructions(raw):
    """Per lookup, from each callgrind dump's label and total."""
    lookups = {}
    for path in glob.glob(os.path.join(raw, "ticks-run*.txt")):
        with open(path) as f:
            for line in f:
                s, op, system, n, _ = line.split()
                lookups[(s, op, system)] = int(n)
    counts = {}
    for path in glob.glob(os.path.join(raw, "callgrind", "cg.out.*")):
        with open(path) as f:
            text = f.read()
        label = re.search(r"^desc: Trigger: Client Request: (\S+) (\S+) (\S+)$", text, re.M)
        total = re.search(r"^totals: (\d+)", text, re.M)
        if label and total and label.groups() in lookups:
            counts[label.groups()] = int(total.group(1)) / lookups[label.groups()]
    return counts


def section(raw):
    t, runs = ticks(raw)
    if not t:
        return []
    ins = instructions(raw)
    lines = ["## Lookup counters", "",
             "Per lookup, from `bench/lookup_counts.cpp` (`bench/counters.sh`): `ticks` of the",
             "time stamp counter, pinned, the median of 15 passes of at least 10,000 lookups"
             + (f", then the median of {runs} runs" if runs > 1 else "") + ";",
             "`instr` the instructions callgrind counts in one pass, which no load on the",
             "machine changes. `kvs` is `kvs_hash_get`, `kvsn` `kvs_hash_getn`, `naive` a byte",
             "loop for the slot and `strcmp` down the chain. Each lookup's own loop and call",
             "are counted in all three alike.", "",
             "| key set | op | kvs ticks | kvsn ticks | naive ticks | kvs / naive | kvsn / naive "
             "| kvs instr | kvsn instr | naive instr | kvs / naive |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for s in SETS:
        for op in ("get", "get_miss"):
            row = [t.get((s, op, sy)) for sy in SYSTEMS]
            if row[2] is None:
                continue
            irow = [ins.get((s, op, sy)) for sy in SYSTEMS]
            q = [f"{row[i] / row[2]:.2f}" if row[i] else "—" for i in (0, 1)]
            iq = f"{irow[0] / irow[2]:.2f}" if irow[0] and irow[2] else "—"
            lines.append(f"| {s} | {op} | " + " | ".join(f"{v:.1f}" if v else "—" for v in row)
                         + f" | {q[0]} | {q[1]} | "
                         + " | ".join(f"{v:.1f}" if v else "—" for v in irow) + f" | {iq} |")
    return lines
