#!/usr/bin/env python3
"""Prints the benchmark results as one table of ratios to the floor."""
import json
import sys

with open(sys.argv[1]) as f:
    data = json.load(f)

times = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name", "median") != "median":
        continue
    name, _, arg = b["run_name"].partition("/")
    times[(name.removeprefix("BM_"), int(arg))] = b["real_time"] if b["time_unit"] == "ns" else None

sizes = sorted({a for (_, a) in times})
names = []
for (n, _) in times:
    if n not in names:
        names.append(n)

print(f"{'benchmark':<16}" + "".join(f"{str(s)+' recs':>22}" for s in sizes))
for n in names:
    row = f"{n:<16}"
    for s in sizes:
        t = times.get((n, s))
        floor = times.get(("ExpatBare", s))
        if t is None:
            row += f"{'-':>22}"
            continue
        row += f"{t/1e3:>12.1f}us {t/floor:>6.2f}x" if floor else f"{t/1e3:>20.1f}us"
    print(row)
print("ratios are to expat's bare parse (no handlers) of the same bytes")
