#!/usr/bin/env python3
"""The benchmark report's judgement of the shape table (bench/shapes_report.py)
on rows made up here: every call that loaded the store is judged against its
floor however far below expat's parse it runs, a call that refused its
arguments is not judged, and each cell is marked past its own limit.

    check_report.py SOURCE_DIR
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
import shapes_report  # noqa: E402


def row(shape, call, result, expat, load, call_ns, over_floor):
    return {"shape": shape, "call": call, "result": result, "records": 10000,
            "file_bytes": 3_700_000, "rounds": 5, "expat_ns": expat, "load_ns": load,
            "call_ns": call_ns, "floor": "bundles 1", "floor_ns": expat,
            "call_over_floor": over_floor}


# (row, the cell the floors' table shows, the judged value or None for no target)
CASES = [
    # A read far below expat's parse (the library's own tokeniser) is judged.
    (row("benchmark-10000", "ZAVRecRead first", 1, 25e6, 5.5e6, 4.5e6, 0.18), "0.18", 0.18),
    (row("benchmark-10000", "ZAVRecWrite", 1, 25e6, 5.5e6, 9e6, 0.33), "0.33", 0.33),
    # A name that fits no field: refused before any load, never judged.
    (row("1000apps-10-longnames", "ZAVRecReadWithApp", 0, 25e6, 5.5e6, 1.2e3, 0.0), "-", None),
    (row("1000apps-10-longnames", "ZAVRecReadWithApp", -1, 25e6, 5.5e6, 1.2e3, 0.0), "-", None),
    # Past the limit: marked, and judged on the same value.
    (row("benchmark-10000", "ZAVRecAllRead", 1000, 25e6, 5.5e6, 40e6, 1.45), "1.45*", 1.45),
    (row("benchmark-10000", "ZAVRecGetCount", 10, 25e6, 5.5e6, 33e6, 1.31), "1.31*", 1.31),
    # Every application with a bundle of its own: 1.2, not the WithApp reads' 1.5.
    (row("10000apps-1", "ZAVRecAllReadWithApp", 10000, 25e6, 6e6, 150e6, 1.25), "1.25*", 1.25),
    (row("benchmark-10000", "ZAVRecAllReadWithApp", 1000, 25e6, 5.5e6, 30e6, 1.25), "1.25", 1.25),
]

problems = []
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "shapes.json")
    # Each row alone, as the only cell of its run.
    for r, want_cell, want_value in CASES:
        with open(path, "w") as f:
            f.write(json.dumps(r) + "\n")
        t = shapes_report.timed(path)
        shape, call = r["shape"], r["call"]
        shapes = [(s, short) for s, short in shapes_report.SHAPES if s == shape]
        judged = {label: (value, limit)
                  for label, value, limit, _ in shapes_report.targets(t, shapes)}
        cell = shapes_report.floor_cell(t, shape, call)
        if cell != want_cell:
            problems.append(f"{call} on {shape}: cell {cell!r}, expected {want_cell!r}")
        label = f"{shapes_report.SHORT[call]} / floor on {shape}"
        got = judged.get(label)
        if want_value is None and got is not None:
            problems.append(f"{label}: judged ({got[0]}) though the call refused its arguments")
        elif want_value is not None and (got is None or abs(got[0] - want_value) > 1e-9):
            problems.append(f"{label}: judged {got}, expected {want_value}")
        elif got is not None and (got[0] > got[1]) != want_cell.endswith("*"):
            problems.append(f"{label}: {got[0]} against {got[1]} disagrees with its cell")

for p in problems:
    print(p)
print(f"{len(CASES)} rows, {len(problems)} problems")
sys.exit(1 if problems else 0)
