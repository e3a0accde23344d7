# SPDX-License-Identifier: MIT
"""Turns the benchmark JSON into docs/benchmarks.md and docs/get_scaling.png.

    python3 bench/report.py RESULTS.json [MORE.json ...] OUT_DIR

With several result files (runs of the same benchmarks), each figure is the
median over the runs.

Benchmark names are op/system/keyset; each reports items_per_second with one
item per operation, and kvs lookups report the table's chain statistics.
"""
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile

import counters
import entries

OPS = ["set", "get", "get_miss", "mod", "del", "exist"]
SETS = ["demo", "distinct", "user1000", "user10000", "long256", "long4k"]
SET_TEXT = {
    "demo": "the demo's 5 keys",
    "distinct": "1,024 printable keys, one per slot",
    "user1000": "user:NNNNNN, N = 1,000",
    "user10000": "user:NNNNNN, N = 10,000",
    "long256": "1,024 random keys of 256 B",
    "long4k": "1,024 random keys of 4 KiB",
}
# Real key sets, measured with lookups only: family, its text, and the sizes.
REAL = [("words", "English words of /usr/share/dict/words (Debian wamerican), a fixed-seed sample"),
        ("url", "`https://example.org/item/N`, N from 0"),
        ("user", "`user:NNNNNN`, from `user:000000`")]
REAL_N = [1000, 10000, 100000]
# (key set, op, peer, bound): kvs time over the peer's time must stay at or
# below bound.
TARGETS = [(s, op, "std", 1.0) for s in ("distinct", "demo") for op in ("get", "get_miss", "del", "exist")]
TARGETS += [(s, op, "naive", 1.0) for s in SETS for op in ("get", "get_miss", "exist")]
TARGETS.append(("long4k", "get", "std", 1.0))
STATS = ["slots_used", "longest_chain", "mean_hit_walk"]


def load_one(path):
    with open(path) as f:
        data = json.load(f)
    ns, bytes_per, stats = {}, {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        name = b.get("run_name", b["name"]).split("_median")[0].replace("/real_time", "")
        ns[name] = 1e9 / b["items_per_second"]
        if "bytes_per_entry" in b:
            bytes_per[name] = b["bytes_per_entry"]
        if "file_per_text" in b:
            bytes_per[name] = b["file_per_text"]
        if "slots_used" in b:
            stats[name.split("/")[2]] = {k: b[k] for k in STATS}
    reps = data["benchmarks"][0].get("repetitions", 1) if data["benchmarks"] else 1
    return data["context"], ns, bytes_per, stats, reps


def load(paths):
    """Per benchmark, the median over the runs of each run's median."""
    runs = [load_one(p) for p in paths]
    ns = {n: statistics.median(r[1][n] for r in runs if n in r[1])
          for n in {n for r in runs for n in r[1]}}
    bytes_per = {n: statistics.median(r[2][n] for r in runs if n in r[2])
                 for n in {n for r in runs for n in r[2]}}
    global PER_RUN
    PER_RUN = [r[1] for r in runs]
    return runs[-1][0], ns, bytes_per, runs[-1][3], len(runs), runs[-1][4]


# Each run's ns per benchmark; ratios are taken within a run, then the
# median over the runs, so that both sides of a ratio come from one run.
PER_RUN = []


def ratio(a, b):
    """kvs benchmark a over peer benchmark b, or None."""
    vals = [r[a] / r[b] for r in PER_RUN if a in r and b in r]
    return statistics.median(vals) if vals else None


def systems_in(ns):
    order = ["kvs", "naive", "std", "glib"]
    present = {n.split("/")[1] for n in ns}
    return [s for s in order if s in present]


def fmt(v):
    return "—" if v is None else (f"{v:.0f}" if v >= 100 else f"{v:.1f}")


def machine(context):
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{model}; nproc {os.cpu_count()}; {platform.system()} {platform.release()}; "
            f"measured {context.get('date', '')}, Google Benchmark's own library built as "
            f"{context.get('library_build_type', '?')}")


def plot(ns, out_dir):
    """get ns/op against N, one line per real key set, for kvs and std."""
    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for system, dash in (("kvs", 1), ("std", 2)):
            for color, (family, _) in enumerate(REAL, start=1):
                pts = [(n, ns.get(f"get/{system}/{family}{n}")) for n in REAL_N]
                pts = [(n, v) for n, v in pts if v is not None]
                if not pts:
                    continue
                path = os.path.join(tmp, f"{system}-{family}.dat")
                with open(path, "w") as f:
                    for n, v in pts:
                        f.write(f"{n} {v}\n")
                plots.append(f"'{path}' using 1:2 with linespoints dashtype {dash} lw 2 "
                             f"linecolor {color} title '{system} {family}'")
        script = "\n".join([
            "set terminal pngcairo size 800,500" if has_cairo() else "set terminal png size 800,500",
            f"set output '{os.path.join(out_dir, 'get_scaling.png')}'",
            "set title 'get of a present key (kvs solid, std::unordered\\_map dashed)'",
            "set xlabel 'keys in the table'", "set ylabel 'ns per get'",
            "set logscale x", "set logscale y", "set grid", "set key top left",
            "set xrange [700:140000]",
            "plot " + ", ".join(plots),
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def has_cairo():
    r = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
    return "pngcairo" in (r.stdout + r.stderr)


def put_table(ns):
    """kvs_hash_put against the calls it stands for, on the sets it is run on."""
    lines = ["## Put", "",
             "`put` replaces a present key's value in one walk, `set_mod` does it the older way",
             "(`kvs_hash_set`, which answers 1, then `kvs_hash_mod`); `put_absent` fills fresh",
             "tables with `kvs_hash_put`, beside `set`. ns per operation.", "",
             "| key set | put | set_mod | put / set_mod | put_absent | set | put_absent / set |",
             "|---|---|---|---|---|---|---|"]
    for s in ("demo", "distinct"):
        row = [s]
        for a, b in (("put", "set_mod"), ("put_absent", "set")):
            pa, pb = f"{a}/kvs/{s}", f"{b}/kvs/{s}"
            q = ratio(pa, pb)
            row += [fmt(ns.get(pa)), fmt(ns.get(pb)), f"{q:.2f}" if q else "—"]
        lines.append("| " + " | ".join(row) + " |")
    return lines + [""]


def length_table(ns):
    """The text and slice functions by key length, against the byte loop and std."""
    lines = ["## By key length", "",
             "`kvs` takes zero-terminated keys, `kvsn` the same keys as a pointer and a length",
             "(the slice functions); `naive` sums the key a byte at a time. Keys of N printable",
             "bytes (`lenN`, `long256`, `long4k`). ns per operation.", "",
             "| key set | op | kvs | kvsn | kvsn / kvs | naive | std | kvs / naive | kvs / std |",
             "|---|---|---|---|---|---|---|---|---|"]
    for s in ("len4", "len8", "len16", "len32", "len64", "long256", "long4k", "demo", "distinct"):
        for op in ("get", "set"):
            k = f"{op}/kvs/{s}"
            if k not in ns:
                continue
            q = [ratio(f"{op}/kvsn/{s}", k), ratio(k, f"{op}/naive/{s}"), ratio(k, f"{op}/std/{s}")]
            q = [f"{x:.2f}" if x else "—" for x in q]
            lines.append(f"| {s} | {op} | {fmt(ns.get(k))} | {fmt(ns.get(f'{op}/kvsn/{s}'))} | {q[0]} | "
                         f"{fmt(ns.get(f'{op}/naive/{s}'))} | {fmt(ns.get(f'{op}/std/{s}'))} | "
                         f"{q[1]} | {q[2]} |")
    return lines + [""]


FILE_SETS = ["distinct"] + [f"{f}{n}" for f in ("words", "url") for n in REAL_N]


def file_table(ns, bytes_per):
    """Save and load against the fwrite loop and the puts, with the file's size."""
    lines = ["## Save and load", "",
             "ns per entry, the CRC-32 of the file included. `save` is `kvs_hash_save` of a",
             "filled table to `/dev/null` (64 KiB",
             "stdio buffer), `fwrite` one iteration writing each key and value with `fwrite`",
             "to the same stream; `load` is `kvs_hash_load` of the saved table from memory",
             "(`fmemopen`) into a fresh table, `put` `kvs_hash_put` of the same entries into",
             "fresh tables. Values are 18 bytes. Goals: save / fwrite at most 1, load / put at",
             "most 1.5. `file / text`: the file's size over the bytes of its keys and values.", "",
             "| key set | save | fwrite | save / fwrite | load | put | load / put | file / text |",
             "|---|---|---|---|---|---|---|---|"]
    for s in FILE_SETS:
        save, load = f"save/kvs/{s}", f"load/kvs/{s}"
        if save not in ns:
            continue
        fw, put = f"fwrite/kvs/{s}", f"put_absent/kvs/{s}"
        q = [ratio(save, fw), ratio(load, put)]
        q = [f"{x:.2f}" if x else "—" for x in q]
        size = bytes_per.get(save)
        lines.append(f"| {s} | {fmt(ns.get(save))} | {fmt(ns.get(fw))} | {q[0]} | "
                     f"{fmt(ns.get(load))} | {fmt(ns.get(put))} | {q[1]} | "
                     f"{f'{size:.2f}' if size else '—'} |")
    return lines + [""]


def crc_table(ns):
    """The CRC-32's throughput, the store's sliced form against a byte loop."""
    lines = ["## CRC-32", "",
             "GB/s (10^9 bytes a second) of the checksum every save writes and every load",
             "checks: `kvs` is the store's (on x86-64 with PCLMULQDQ, blocks of 64 bytes or more",
             "folded by carry-less multiplication; else sixteen bytes a step through sixteen",
             "tables); `bytewise` the plain table-driven loop, one byte a step, for scale.", "",
             "| bytes | kvs | bytewise | kvs / bytewise |", "|---|---|---|---|"]
    for n in ("64", "4096", "1048576"):
        k, b = ns.get(f"crc32/kvs/{n}"), ns.get(f"crc32/bytewise/{n}")
        if k is None or b is None:
            continue
        lines.append(f"| {int(n):,} | {1 / k:.2f} | {1 / b:.2f} | {b / k:.1f} |")
    return lines + [""]


def save_file_table(ns):
    """kvs_hash_save_file, and the share of its syncs."""
    lines = ["## Save by path", "",
             "`save_file` is `kvs_hash_save_file` over a file in the working folder (wall-clock",
             "time: the syncs wait for the device); `no sync` writes the same bytes with",
             "`kvs_hash_save` to a new file and renames it over the old one, without a sync.",
             "The sync's share is 1 - no sync / save_file; it depends on the file system.", "",
             "| key set | save_file ms | no sync ms | sync's share |", "|---|---|---|---|"]
    for s in ("words1000", "words100000"):
        f, n = ns.get(f"save_file/kvs/{s}"), ns.get(f"save_nosync/kvs/{s}")
        if f is None or n is None:
            continue
        entries = int(s[len("words"):])
        lines.append(f"| {s} | {f * entries / 1e6:.2f} | {n * entries / 1e6:.2f} | "
                     f"{1 - n / f:.0%} |")
    return lines + [""]


def one_slot_table(ns):
    """A load of keys that all share one slot, against keys spread over the slots."""
    lines = ["## Loading keys that share one slot", "",
             "`kvs_hash_load` of a file of N 4-byte keys whose bytes all sum to 400 (one slot),",
             "and of N keys of the same form spread over the slots, ms per load. A key given",
             "twice is found with an index of the loaded keys, not a walk of the chain, so both",
             "take time in N. Goals: one slot / spread at most 20 at 80,000 keys, and 8 times",
             "the keys at most 32 times the time (`x 8 keys`, against the row above).", "",
             "| N | one slot ms | spread ms | one slot / spread | x 8 keys, one slot |",
             "|---|---|---|---|---|"]
    before = None
    for n in ("10000", "80000"):
        o, p = ns.get(f"load_one_slot/kvs/{n}"), ns.get(f"load_spread/kvs/{n}")
        if o is None or p is None:
            continue
        total = o * int(n)
        scale = f"{total / before:.1f}" if before else "-"
        before = total
        lines.append(f"| {int(n):,} | {total / 1e6:.2f} | {p * int(n) / 1e6:.2f} | {o / p:.1f} | "
                     f"{scale} |")
    return lines + [""]


def main(paths, out_dir):
    context, ns, bytes_per, stats, runs, reps = load(paths)
    systems = systems_in(ns)
    peers = [s for s in systems if s != "naive"]
    lines = ["# Benchmarks", "",
             "Generated by `bench/report.sh` from `bench/bench_store.cpp` (Google Benchmark,",
             f"median of {reps} repetitions, randomly interleaved"
             + (f"; each figure the median of {runs} such runs" if runs > 1 else "") + ").",
             "Lower is better. `kvs` is this store, `naive` the same design with a",
             "byte-at-a-time slot function (lookups only), `std` is",
             "`std::unordered_map<std::string, std::string>` with heterogeneous lookup,",
             "`glib` is `GHashTable` owning `g_strdup` copies.", "",
             f"Machine: {machine(context)}.", ""]

    lines += ["## ns per operation", ""]
    header = "| key set | op | " + " | ".join(systems) + " | kvs / naive | kvs / std |"
    lines += [header, "|" + "---|" * (len(systems) + 4)]
    for s in SETS:
        for op in OPS:
            vals = [ns.get(f"{op}/{sys_}/{s}") for sys_ in systems]
            ratios = []
            for peer in ("naive", "std"):
                q = ratio(f"{op}/kvs/{s}", f"{op}/{peer}/{s}")
                ratios.append(f"{q:.2f}" if q else "—")
            lines.append(f"| {s} | {op} | " + " | ".join(fmt(v) for v in vals) + " | "
                         + " | ".join(ratios) + " |")
    lines += ["", "Key sets: " + "; ".join(f"`{k}` {v}" for k, v in SET_TEXT.items()) + ".",
              "`set` is insertion into fresh tables, creating the table and any growth included;",
              "`del` removes every key of filled tables; the others are one call on a filled",
              "table, cycling through its keys (`get_miss` through keys never inserted, each",
              "falling in the occupied slot of a present key: see the real key sets below).", ""]
    lines += put_table(ns)
    lines += entries.section(os.path.dirname(os.path.abspath(paths[0])))
    lines += length_table(ns)
    lines += file_table(ns, bytes_per)
    lines += crc_table(ns)
    lines += save_file_table(ns)
    lines += one_slot_table(ns)

    lines += ["## Heap bytes per entry", "",
              "Measured with `mallinfo2` across a batch of at least 4,096 entries, malloc's own",
              "overhead included, each table's fixed cost shared by its entries (kvs: 8 KiB of",
              "chain heads, which dominate for the demo's five keys).", "",
              "| key set | " + " | ".join(peers) + " |", "|" + "---|" * (len(peers) + 1)]
    for s in SETS:
        lines.append(f"| {s} | " + " | ".join(fmt(bytes_per.get(f"set/{p}/{s}")) for p in peers) + " |")

    lines += ["", "## Targets", "",
              "kvs time over the peer's, at or below the bound (ratios are taken within each",
              "run, then the median over the runs).", "",
              "| key set | op | peer | kvs ns | peer ns | kvs / peer | bound | holds |",
              "|---|---|---|---|---|---|---|---|"]
    for s, op, peer, bound in TARGETS:
        k, p = ns.get(f"{op}/kvs/{s}"), ns.get(f"{op}/{peer}/{s}")
        q = ratio(f"{op}/kvs/{s}", f"{op}/{peer}/{s}")
        if k is None or p is None or q is None:
            continue
        lines.append(f"| {s} | {op} | {peer} | {fmt(k)} | {fmt(p)} | {q:.2f} | {bound:.2f} | "
                     f"{'yes' if q <= bound else 'no'} |")

    counted = counters.section(os.path.dirname(os.path.abspath(paths[0])))
    if counted:
        lines += [""] + counted
    plot(ns, out_dir)
    lines += ["", "## Real key sets", "",
              "; ".join(f"`{f}N`: {t}" for f, t in REAL) + ".",
              "Slots used, longest chain and mean walk (entries compared by a get of a present",
              "key, averaged over the keys) come from `kvs_hash_stats`. Absent keys are present",
              "keys with `\\xff\\xff\\xff\\xff\\x04` appended, which adds 1024 to the byte sum:",
              "they fall in the same occupied slot, so a kvs miss walks that whole chain.", "",
              "![get ns/op against keys](get_scaling.png)", ""]
    peers_real = [p for p in ("naive", "std", "glib") if p in systems]
    for op in ("get", "get_miss"):
        lines += [f"### {op}", "",
                  "| key set | N | slots used | longest chain | mean walk | kvs | "
                  + " | ".join(peers_real) + " | " + " | ".join(f"kvs / {p}" for p in peers_real) + " |",
                  "|" + "---|" * (6 + 2 * len(peers_real))]
        for family, _ in REAL:
            for n in REAL_N:
                name = f"{family}{n}"
                k = ns.get(f"{op}/kvs/{name}")
                if k is None:
                    continue
                st = stats.get(name, {})
                vals = [ns.get(f"{op}/{p}/{name}") for p in peers_real]
                qs = [ratio(f"{op}/kvs/{name}", f"{op}/{p}/{name}") for p in peers_real]
                ratios = [f"{q:.2f}" if q else "—" for q in qs]
                lines.append(f"| {family} | {n:,} | {st.get('slots_used', 0):.0f} | "
                             f"{st.get('longest_chain', 0):.0f} | {st.get('mean_hit_walk', 0):.1f} | "
                             f"{fmt(k)} | " + " | ".join(fmt(v) for v in vals) + " | "
                             + " | ".join(ratios) + " |")
        lines.append("")

    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            lines += ["", f.read().rstrip()]
    with open(os.path.join(out_dir, "benchmarks.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    # report.py RESULTS.json [MORE.json ...] OUT_DIR
    main(sys.argv[1:-1], sys.argv[-1])
