#!/usr/bin/env python3
"""Prints the benchmark results as one table of ratios to the floor (expat's
bare parse) and to plistlib.load of the same bytes, then the targets, the
all-applications curves and the peak memory of whole-store reads.

usage: report.py results.json [peak.json]
"""
import json
import sys

SIZES = (100, 1000, 10000)

with open(sys.argv[1]) as f:
    data = json.load(f)

UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Figures that wait for the disk are wall-clock times; the others are the
# thread's CPU time, which another process on a busy machine cannot inflate
# by taking the processor away. Each figure is the fastest repetition.
WALL = {"Save", "SaveSteps", "WriteUpdate", "WriteAppend", "ItemWrite", "Delete",
        "WriteAppInfo"}
ORDER = ["ReadFile", "ExpatBare", "Load", "LoadMutable", "Render", "Save", "SaveSteps",
         "LibplistParse", "PlistlibLoad", "PlistlibDump", "ReadFirst", "ReadLast", "ArrayRead",
         "GetCount", "GetAllCount", "AllRead", "AllReadNoSnapshot", "AllReadWithApp",
         "WriteUpdate", "WriteAppend", "ItemWrite", "Delete", "WriteAppInfo"]
times = {}     # (name, size) -> fastest repetition, ns
counters = {}  # (name, size) -> that repetition's user counters
paired = {}    # size -> [(load / expat, load / libplist or None)], one per repetition
all_paired = {}  # size -> [ZAVRecAllRead / ZAVRecArrayRead], one per repetition
for b in data["benchmarks"]:
    if b.get("run_type") == "aggregate" or b.get("error_occurred"):
        continue
    name, _, arg = b["run_name"].partition("/")
    arg = arg.split("/")[0]
    key = (name.removeprefix("BM_"), int(arg))
    if key[0] == "AllReadPaired":
        all_paired.setdefault(key[1], []).append(b["allread_ns"] / b["arrayread_ns"])
    if key[0] == "LoadPaired":
        lib = b.get("libplist_ns")
        paired.setdefault(key[1], []).append(
            (b["load_ns"] / b["expat_ns"], b["load_ns"] / lib if lib else None))
    # plistlib's figure is the time Python measured, reported as manual time.
    manual = key[0].startswith("Plistlib")
    field = "real_time" if key[0] in WALL or manual else "cpu_time"
    ns = b[field] * UNIT[b["time_unit"]]
    if key not in times or ns < times[key]:
        times[key] = ns
        counters[key] = b

names = sorted({n for (n, _) in times if not n.endswith("Paired")},
               key=lambda n: (ORDER + [n]).index(n))


def t(name, size):
    return times.get((name, size))


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f}ms"
    return f"{ns / 1e3:.1f}us"


def cell(ns, size):
    floor, peer = t("ExpatBare", size), t("PlistlibLoad", size)
    if ns is None:
        return f"{'-':>26}"
    a = f"{ns / floor:.2f}" if floor else "-"
    b = f"{ns / peer:.3f}" if peer else "-"
    return f"{fmt_time(ns):>10} {a:>7}x {b:>6}p"


width = 20
print(f"{'figure':<{width}}" + "".join(f"{str(s) + ' records':>27}" for s in SIZES))
for n in names:
    print(f"{n:<{width}}" + "".join(" " + cell(t(n, s), s) for s in SIZES))
# The steps of a save beyond rendering, from BM_SaveSteps' counters.
for step in ("write", "fsync", "rename", "dirsync"):
    label = f"  save: {step}"
    row = f"{label:<{width}}"
    for s in SIZES:
        c = counters.get(("SaveSteps", s))
        row += " " + cell(c.get(step + "_ns") if c else None, s)
    print(row)
print("x: ratio to expat's bare parse (no handlers) of the same bytes; "
      "p: ratio to plistlib.load of them")
print("fastest of the repetitions; CPU time (plistlib's measured inside Python), but "
      "wall-clock for the saves and the writing calls")

def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


# The paired benchmark, in its own lines: its time is the sum of three parses.
if paired:
    print()
    print("load paired with its floor and its peer (the three parsed in turn in every "
          "iteration; median of the repetitions)")
    for s in SIZES:
        pair = paired.get(s, [])
        if not pair:
            continue
        lib = median([y for _, y in pair if y is not None])
        lib_text = f"{lib:.2f}x libplist" if lib is not None else "no libplist"
        print(f"  {s:>6} records: load {median([x for x, _ in pair]):.2f}x expat bare, {lib_text}")

# The targets, each a ratio within this one run.
print()
print("targets (10,000 records unless stated)")
checks = []


def check(label, value, limit, below=True, apart=None):
    """A target judged on `value`; `apart`, when given, is the same ratio
    from two separate benchmarks, shown beside it for information."""
    checks.append((label, value, limit, below, apart))


for s in SIZES:
    load, expat = t("Load", s), t("ExpatBare", s)
    lib, py_load = t("LibplistParse", s), t("PlistlibLoad", s)
    render = t("Render", s)
    # The paired figures (all three parsers timed in turn within every
    # iteration) judge the load; the separate benchmarks are shown beside.
    pair = paired.get(s, [])
    to_expat = median([a for a, _ in pair])
    to_lib = median([b for _, b in pair if b is not None])
    check(f"load / expat bare ({s})", to_expat, 1.5,
          apart=load / expat if load and expat else None)
    check(f"load / libplist parse ({s})", to_lib, 1.0, apart=load / lib if load and lib else None)
    if load and py_load:
        check(f"plistlib.load / load ({s})", py_load / load, 7.0, below=False)
    if load and render:
        check(f"load / render ({s})", load / render, 3.0, below=False)
if t("ReadLast", 10000) and t("Load", 10000):
    check("ZAVRecRead (last) / load", t("ReadLast", 10000) / t("Load", 10000), 1.2)
if t("ReadFirst", 10000) and t("Load", 10000):
    check("ZAVRecRead (first) / load", t("ReadFirst", 10000) / t("Load", 10000), 1.2)
arr, new = t("ArrayRead", 10000), t("AllRead", 10000)
check("ZAVRecAllRead / ZAVRecArrayRead (1,000 apps)", median(all_paired.get(10000, [])), 3.0,
      apart=new / arr if arr and new else None)

peak = []
if len(sys.argv) > 2:
    with open(sys.argv[2]) as f:
        peak = json.load(f)
for p in peak:
    if p["records"] == 10000:
        check("peak memory of ZAVRecAllRead / file size", p["allread_peak"] / p["file_bytes"], 3.0)

for label, value, limit, below, apart in checks:
    if value is None:
        print(f"  {label:<48} {'-':>8}")
        continue
    ok = value <= limit if below else value >= limit
    rel = "<=" if below else ">="
    beside = f"   (apart: {apart:.2f})" if apart is not None else ""
    print(f"  {label:<48} {value:>8.2f}   target {rel} {limit:<4} {'met' if ok else 'MISSED'}"
          f"{beside}")
print("  the load and the all-applications read are judged on their paired benchmarks (timed in "
      "turn\n  with their floor and peer in every iteration); 'apart' is the ratio of two "
      "separate benchmarks")

save, render = t("Save", 10000), t("Render", 10000)
if save and render:
    c = counters.get(("SaveSteps", 10000), {})
    parts = sum(c.get(k + "_ns", 0) for k in ("write", "fsync", "rename", "dirsync"))
    print(f"  save - render (10,000): {fmt_time(save - render)}; its steps measured apart: "
          f"{fmt_time(parts)}")

# The all-applications read over 10, 100, 1,000 applications of 10 records.
print()
print("all-applications read, ten records per application")
print(f"  {'applications':>12} {'ArrayRead':>11} {'AllRead':>11} {'ratio':>7} {'paired':>7} "
      f"{'without snapshot':>17} {'ratio':>8}")
for s in SIZES:
    arr, new, old = t("ArrayRead", s), t("AllRead", s), t("AllReadNoSnapshot", s)
    if not (arr and new):
        continue
    old_s = fmt_time(old) if old else "-"
    old_r = f"{old / arr:.1f}x" if old else "-"
    pair = median(all_paired.get(s, []))
    pair_s = f"{pair:.2f}x" if pair is not None else "-"
    print(f"  {s // 10:>12} {fmt_time(arr):>11} {fmt_time(new):>11} {new / arr:>6.2f}x {pair_s:>7} "
          f"{old_s:>17} {old_r:>8}")

if peak:
    print()
    print("peak heap of whole-store reads")
    print(f"  {'records':>8} {'file':>10} {'load':>10} {'ratio':>6} {'AllRead':>10} {'ratio':>6}")
    for p in peak:
        fb = p["file_bytes"]
        print(f"  {p['records']:>8} {fb / 1024:>8.0f}KB {p['load_peak'] / 1024:>8.0f}KB "
              f"{p['load_peak'] / fb:>5.2f}x {p['allread_peak'] / 1024:>8.0f}KB "
              f"{p['allread_peak'] / fb:>5.2f}x")
