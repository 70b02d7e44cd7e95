#!/usr/bin/env python3
"""Prints the benchmark results: the shape table (every call family on every
store shape, timed in turn with expat's bare parse of the same bytes, with
callgrind's counts and the system calls beside), the table of the store's
steps as ratios to the floor (expat's bare parse) and to plistlib.load of the
same bytes, the targets, the all-applications curves and the peak memory of
whole-store reads.

usage: report.py [--bench results.json] [--peak peak.json] [--shapes shapes.json]
                 [--callgrind DIR] [--trace strace.log] [--scale N]
                 [--plistlib plistlib.json] [--markdown]

Every target is judged on figures timed in turn within one process (or on
callgrind's counts), never on two separately timed benchmarks.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shapes_report  # noqa: E402

SIZES = (100, 1000, 10000)

parser = argparse.ArgumentParser()
parser.add_argument("--bench")
parser.add_argument("--peak")
parser.add_argument("--shapes")
parser.add_argument("--callgrind")
parser.add_argument("--trace")
parser.add_argument("--trace-rows")
parser.add_argument("--scale", type=int, default=1)
parser.add_argument("--plistlib")
parser.add_argument("--markdown", action="store_true")
args = parser.parse_args()

if args.markdown:
    print(shapes_report.markdown(args.shapes, args.callgrind, args.scale))
    sys.exit(0)

checks = []


def check(label, value, limit, below=True, apart=None):
    """A target judged on `value`; `apart`, when given, is another reading of
    the same ratio (callgrind's, or two separate benchmarks'), shown beside
    it for information."""
    checks.append((label, value, limit, below, apart))


if args.shapes:
    for label, value, limit, beside in shapes_report.report(args.shapes, args.callgrind,
                                                            args.trace, args.scale,
                                                            args.trace_rows):
        check(label, value, limit, apart=beside)
    print()

# plistlib timed in turn with the load and expat in one Python process.
plistlib_runs = {}
if args.plistlib and os.path.exists(args.plistlib):
    for r in shapes_report.read_lines(args.plistlib):
        records = int(os.path.basename(r["file"]).split("-")[1].split(".")[0])
        plistlib_runs[records] = r

data = {"benchmarks": []}
if args.bench:
    with open(args.bench) as f:
        data = json.load(f)

UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Figures that wait for the disk are wall-clock times; the others are the
# thread's CPU time, which another process on a busy machine cannot inflate
# by taking the processor away. Each figure is the fastest repetition.
WALL = {"Save", "SaveSteps", "WriteUpdate", "WriteAppend", "ItemWrite", "Delete",
        "WriteAppInfo"}
ORDER = ["ReadFile", "ExpatBare", "Load", "LoadMutable", "Render", "Save", "SaveSteps",
         "LibplistParse", "ReadFirst", "ReadLast", "ArrayRead",
         "GetCount", "GetAllCount", "AllRead", "AllReadNoSnapshot", "AllReadWithApp",
         "WriteUpdate", "WriteAppend", "ItemWrite", "Delete", "WriteAppInfo"]
times = {}     # (name, size) -> fastest repetition, ns
counters = {}  # (name, size) -> that repetition's user counters
paired = {}    # size -> [(load / expat, load / libplist or None)], one per repetition
all_renders = {}  # size -> [load / render], one per repetition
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
        all_renders.setdefault(key[1], []).append(b["load_ns"] / b["render_ns"])
    field = "real_time" if key[0] in WALL else "cpu_time"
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


def plistlib_over_expat(size):
    """plistlib.load's time over expat's, timed in turn in one process."""
    r = plistlib_runs.get(size)
    return r["plistlib_load_ns"] / r["expat_ns"] if r else None


def cell(ns, size):
    floor, peer = t("ExpatBare", size), plistlib_over_expat(size)
    if ns is None:
        return f"{'-':>26}"
    x = ns / floor if floor else None
    a = f"{x:.2f}" if x is not None else "-"
    b = f"{x / peer:.3f}" if x is not None and peer else "-"
    return f"{fmt_time(ns):>10} {a:>7}x {b:>6}p"


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


if names:
    width = 20
    print("the store's steps, each benchmark apart (fastest repetition)")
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
    print("x: ratio to expat's bare parse (no handlers) of the same bytes, benchmarks apart; "
          "p: that over\nplistlib.load's ratio to expat, timed in turn in one Python process")
    print("CPU time, but wall-clock for the saves and the writing calls; informative only: "
          "the targets\nbelow are judged on figures timed in turn")

# The paired benchmark, in its own lines: its time is the sum of the parses.
if paired:
    print()
    print("load paired with its floor and its peer (parsed in turn in every iteration; "
          "median of the repetitions)")
    for s in SIZES:
        pair = paired.get(s, [])
        if not pair:
            continue
        lib = median([y for _, y in pair])
        lib_text = f"{lib:.2f}x libplist" if lib is not None else "no libplist"
        print(f"  {s:>6} records: load {median([x for x, _ in pair]):.2f}x expat bare, {lib_text}")
if plistlib_runs:
    print()
    print("plistlib in one Python process with the library's load and expat, in turn "
          "(ctypes)")
    for s in sorted(plistlib_runs):
        r = plistlib_runs[s]
        print(f"  {s:>6} records: plistlib.load {r['plistlib_load_ns'] / r['expat_ns']:.2f}x "
              f"expat, {r['plistlib_load_ns'] / r['load_ns']:.2f}x the load; the load "
              f"{r['load_ns'] / r['expat_ns']:.2f}x expat; plistlib.dump "
              f"{r['plistlib_dump_ns'] / 1e6:.2f} ms")

# The targets, each a ratio of figures timed in turn (or counted).
print()
print("targets")

shape_rows = shapes_report.timed(args.shapes) if args.shapes else {}
shape_cg = (shapes_report.callgrind(args.callgrind)
            if args.callgrind and os.path.isdir(args.callgrind) else {})
for s in SIZES:
    pair = paired.get(s, [])
    check(f"load / expat bare ({s})", median([a for a, _ in pair]), 1.5)
    check(f"load / libplist parse ({s})", median([b for _, b in pair]), 1.0)
    r = plistlib_runs.get(s)
    if r:
        check(f"plistlib.load / load ({s})", r["plistlib_load_ns"] / r["load_ns"], 7.0,
              below=False)
    renders = all_renders.get(s, [])
    if renders:
        check(f"load / render ({s})", median(renders), 3.0, below=False)
for call, label in (("ZAVRecRead last", "ZAVRecRead (last) / load"),
                    ("ZAVRecRead first", "ZAVRecRead (first) / load")):
    row = shape_rows.get(("benchmark-10000", call))
    if row:
        # A read builds only its application's list: it may take less than
        # the whole load.
        value = row["call_ns"] / row["load_ns"]
        c, l = shape_cg.get(("benchmark-10000", call)), shape_cg.get(("benchmark-10000", "load"))
        check(label + " (10,000)", value, 1.2, apart=c / l if c and l else None)
# Beside it, the same ratio of instructions (callgrind, benchmark-10000 at
# the run's scale): what the library's own code adds, without the kernel's
# bundle checks, which only the timed figure holds.
c, a = (shape_cg.get(("benchmark-10000", call)) for call in ("ZAVRecAllRead", "ZAVRecArrayRead"))
check("ZAVRecAllRead / ZAVRecArrayRead (1,000 apps)", median(all_paired.get(10000, [])), 3.0,
      apart=c / a if c and a else None)

peak = []
if args.peak:
    with open(args.peak) as f:
        peak = json.load(f)
for p in peak:
    limit = {1000: 2.5, 10000: 2.0, 100000: 2.0}.get(p["records"])
    if limit:
        check(f"peak heap of ZAVRecAllRead / file size ({p['records']})",
              p["allread_peak"] / p["file_bytes"], limit,
              apart=p["allread_rss"] / p["file_bytes"] if p.get("allread_rss") else None)

for label, value, limit, below, apart in checks:
    if value is None:
        print(f"  {label:<62} {'-':>8}")
        continue
    ok = value <= limit if below else value >= limit
    rel = "<=" if below else ">="
    beside = f"   ({apart:.2f})" if apart is not None else ""
    print(f"  {label:<62} {value:>8.2f}   target {rel} {limit:<4} {'met' if ok else 'MISSED'}"
          f"{beside}")
print("  every figure is a ratio of operations timed in turn within one process (the shape "
      "table,\n  the paired benchmarks, plistlib with the load in one Python process) or a "
      "count; in\n  parentheses: the call's ratio to expat alone for the floors' cells, "
      "callgrind's ratio for the\n  other reads, the resident size's for the peak heap")
missed = sum(1 for label, value, limit, below, _ in checks
             if value is not None and not (value <= limit if below else value >= limit))
print(f"  {len(checks) - missed} of {len(checks)} targets met")

save, render = t("Save", 10000), t("Render", 10000)
if save and render:
    c = counters.get(("SaveSteps", 10000), {})
    parts = sum(c.get(k + "_ns", 0) for k in ("write", "fsync", "rename", "dirsync"))
    print(f"  save - render (10,000): {fmt_time(save - render)}; its steps measured apart: "
          f"{fmt_time(parts)}")

# The all-applications read over 10, 100, 1,000 applications of 10 records.
if t("AllRead", 10000):
    print()
    print("all-applications read, ten records per application")
    print(f"  {'applications':>12} {'ArrayRead':>11} {'AllRead':>11} {'paired':>7} "
          f"{'without snapshot':>17} {'ratio':>8}")
    for s in SIZES:
        arr, new, old = t("ArrayRead", s), t("AllRead", s), t("AllReadNoSnapshot", s)
        if not (arr and new):
            continue
        old_s = fmt_time(old) if old else "-"
        old_r = f"{old / arr:.1f}x" if old else "-"
        pair = median(all_paired.get(s, []))
        pair_s = f"{pair:.2f}x" if pair is not None else "-"
        print(f"  {s // 10:>12} {fmt_time(arr):>11} {fmt_time(new):>11} {pair_s:>7} "
              f"{old_s:>17} {old_r:>8}")

if peak:
    print()
    print("peak of whole-store reads (ZAVRecAllRead; WithApp: ZAVRecAllReadWithApp): heap by the "
          "counting\nallocator; resident size of ZAVRecAllRead's process less that of an idle one")
    print(f"  {'records':>8} {'file':>10} {'load':>10} {'ratio':>6} {'AllRead':>10} {'ratio':>6} "
          f"{'WithApp':>10} {'ratio':>6} {'RSS':>10} {'ratio':>6}")
    for p in peak:
        fb = p["file_bytes"]
        rss = p.get("allread_rss")
        rss_s = f"{rss / 1024:>8.0f}KB {rss / fb:>5.2f}x" if rss else f"{'-':>10} {'-':>6}"
        print(f"  {p['records']:>8} {fb / 1024:>8.0f}KB {p['load_peak'] / 1024:>8.0f}KB "
              f"{p['load_peak'] / fb:>5.2f}x {p['allread_peak'] / 1024:>8.0f}KB "
              f"{p['allread_peak'] / fb:>5.2f}x {p.get('withapp_peak', 0) / 1024:>8.0f}KB "
              f"{p.get('withapp_peak', 0) / fb:>5.2f}x {rss_s}")
