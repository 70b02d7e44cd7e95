"""The shape table: every call family on every store shape, as ratios to
expat's bare parse of the same bytes, from zavrec_shapes' timed run (the
call, the load and expat timed in turn in one process), its callgrind run
and its strace run. Used by report.py."""
import glob
import json
import os
import re
from collections import Counter, defaultdict

CALLS = ["ZAVRecRead first", "ZAVRecRead last", "ZAVRecReadWithApp", "ZAVRecArrayRead",
         "ZAVRecGetCount", "ZAVRecGetAllCount", "ZAVRecAllRead", "ZAVRecAllReadWithApp",
         "ZAVRecWrite", "ZAVRecItemWrite", "ZAVRecDelete"]
SHORT = {"ZAVRecRead first": "Read first", "ZAVRecRead last": "Read last",
         "ZAVRecReadWithApp": "ReadWithApp", "ZAVRecArrayRead": "ArrayRead",
         "ZAVRecGetCount": "GetCount", "ZAVRecGetAllCount": "GetAllCount",
         "ZAVRecAllRead": "AllRead", "ZAVRecAllReadWithApp": "AllReadWithApp",
         "ZAVRecWrite": "Write", "ZAVRecItemWrite": "ItemWrite", "ZAVRecDelete": "Delete"}
# The shapes of the table, in its order, with a short column name.
SHAPES = [("benchmark-100", "b100"), ("benchmark-1000", "b1k"), ("benchmark-10000", "b10k"),
          ("benchmark-100000", "b100k"), ("1app-10000-appinfo", "1app-ai"),
          ("1app-10000-plain", "1app-no"), ("1000apps-10-appinfo", "1k×10-ai"),
          ("10000apps-1", "10k×1"), ("1000apps-10-longnames", "long")]
LEGEND = ("b100 … b100k: the benchmark's shape (10 records per application, a third with "
          "\"appinfo\") at 100 to 100,000 records (b100k: 37 MB); 1app-ai / 1app-no: one "
          "application of 10,000 records, each with / none with \"appinfo\"; 1k×10-ai: 1,000 "
          "applications of 10, each with \"appinfo\"; 10k×1: 10,000 applications of one record "
          "(a bundle of its own each); long: 1,000 applications of 10 with names of 1,000 "
          "characters (which ZAVRecReadWithApp refuses at once: 0.00)")
ONE_APP = ["ZAVRecRead first", "ZAVRecRead last", "ZAVRecReadWithApp", "ZAVRecArrayRead",
           "ZAVRecGetCount"]
WRITES = ["ZAVRecWrite", "ZAVRecItemWrite", "ZAVRecDelete"]
# Shapes where almost every record has a bundle of its own.
OWN_BUNDLES = {"10000apps-1"}


def read_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def timed(path):
    """(shape, call) -> the row of the timed run."""
    return {(r["shape"], r["call"]): r for r in read_lines(path)}


def callgrind(folder):
    """(shape, call) -> instructions, from the dumps of zavrec_shapes --callgrind."""
    counts = {}
    for path in glob.glob(os.path.join(folder, "callgrind.out.*")):
        label = total = None
        with open(path) as f:
            for line in f:
                prefix = "desc: Trigger: Client Request: "
                if line.startswith(prefix):
                    label = line[len(prefix):].strip()
                elif line.startswith("totals:") or line.startswith("summary:"):
                    total = int(line.split()[1])
                if label and total is not None:
                    break
        if label and "|" in label and total is not None:
            shape, call = label.split("|", 1)
            counts[(shape, call)] = total
    return counts


# The calls that ask the file system about a path (rather than open it),
# with the path their first quoted argument.
ASKS = {"stat", "lstat", "newfstatat", "statx", "access", "faccessat", "readlink",
        "getxattr", "lgetxattr"}
LINE = re.compile(r'^(?:\d+ +)?(\w+)\((?:AT_FDCWD, |\d+, )?"([^"]*)"')
ANY = re.compile(r'^(?:\d+ +)?(\w+)\(')


def traces(path):
    """(shape, call) -> (system calls, [(path, times asked)] for the paths
    asked about (stat and its kin) more than once), from strace's log of
    zavrec_shapes --trace."""
    out = {}
    label = None
    calls = 0
    asked = Counter()
    with open(path) as f:
        for line in f:
            if "/zavrec-mark/begin/" in line:
                label = line.split("/zavrec-mark/begin/", 1)[1].split('"', 1)[0]
                calls, asked = 0, Counter()
                continue
            if "/zavrec-mark/end/" in line:
                if label:
                    shape, call = label.split("|", 1)
                    out[(shape, call)] = (calls, sorted((p, n) for p, n in asked.items() if n > 1))
                label = None
                continue
            if label is None or not ANY.match(line):
                continue
            calls += 1
            m = LINE.match(line)
            if m and m.group(1) in ASKS and m.group(2):
                asked[m.group(2)] += 1
    return out


def ratio_cell(row, floor=True):
    """The call's time over expat's. A call that loads the whole store
    (floor) is never shown below that load: timed a little below it (noise),
    it shows the load's figure, marked. A read of one application builds
    only that application's list, so it may be timed below the whole load:
    it is shown as timed."""
    if not row:
        return None, ""
    call, load, expat = row["call_ns"], row["load_ns"], row["expat_ns"]
    # A call far below the load never loaded the store (it refused its
    # arguments): it is shown as it is.
    if floor and load / 2 <= call < load:
        return load / expat, "="
    return call / expat, ""


def fmt(value, mark=""):
    return "-" if value is None else f"{value:.2f}{mark}"


def targets(t, shapes):
    """Every target of the shape table: (label, value, limit). A call that
    refused its arguments without loading the store has none: it costs far
    less than expat's parse of the file, which every load runs in full (a
    read of one application too, though it may well cost less than the
    whole load)."""
    out = []
    t = {k: r for k, r in t.items() if r["call_ns"] >= r["expat_ns"] / 2}
    for shape, _ in shapes:
        for call in ONE_APP:
            value, _ = ratio_cell(t.get((shape, call)), floor=False)
            if value is not None:
                out.append((f"{SHORT[call]} on {shape}", value, 1.4))
        has_appinfo = "plain" not in shape
        for call in ("ZAVRecAllRead", "ZAVRecGetAllCount"):
            value, _ = ratio_cell(t.get((shape, call)))
            if value is not None:
                limit = 3.0 if shape in OWN_BUNDLES and has_appinfo else 2.0
                out.append((f"{SHORT[call]} on {shape}", value, limit))
        value, _ = ratio_cell(t.get((shape, "ZAVRecAllReadWithApp")))
        if value is not None:
            out.append((f"AllReadWithApp on {shape}", value, 3.0))
        for call in WRITES:
            value, _ = ratio_cell(t.get((shape, call)))
            if value is not None:
                out.append((f"{SHORT[call]} (CPU) on {shape}", value, 1.6))
    return out


def load_targets(t, cg, shapes, cg_scale=1):
    """The load's instructions over expat's bare parse of the same bytes
    (callgrind), on every shape whose callgrind run has 1,000 records or
    more: below that the fixed costs of a call weigh in. zavrec_shapes
    divides each shape's records by the scale, as here."""
    out = []
    for shape, short in shapes:
        e, c = cg.get((shape, "expat bare")), cg.get((shape, "load"))
        row = t.get((shape, "ZAVRecRead first"))
        if not (e and c and row):
            continue
        records = max(1, row["records"] // cg_scale)
        if records < 1000:
            continue
        at = f" at 1/{cg_scale}" if cg_scale > 1 else ""
        out.append((f"load (callgrind) / expat bare, {short}{at}: {records:,} records", c / e,
                    1.15))
    return out


def per_megabyte(t):
    """The load's and one read's cost per megabyte, as ratios to expat's,
    along the benchmark's shape from 1,000 to 100,000 records."""
    rows = []
    for records in (1000, 10000, 42000, 46000, 100000):
        r = t.get((f"benchmark-{records}", "ZAVRecRead first"))
        if r:
            rows.append((records, r["file_bytes"], r["load_ns"] / r["expat_ns"],
                         ratio_cell(r, floor=False)[0],
                         r["expat_ns"] / (r["file_bytes"] / 1e6)))
    return rows


def report(timed_path, cg_folder=None, trace_path=None, cg_scale=1):
    t = timed(timed_path)
    cg = callgrind(cg_folder) if cg_folder and os.path.isdir(cg_folder) else {}
    tr = traces(trace_path) if trace_path and os.path.exists(trace_path) else {}
    shapes = [(s, short) for s, short in SHAPES if any(k[0] == s for k in t)]
    width = 15
    cw = 10
    print("shape table: each call's CPU time over expat's bare parse of the same bytes, timed "
          "in turn\nin one process (call, load, expat; the order turning every round): the "
          "median over the rounds\nof each round's ratio")
    print(f"  {'':<{width}}" + "".join(f"{short:>{cw}}" for _, short in shapes))
    sizes = []
    for s, _ in shapes:
        r = t.get((s, "ZAVRecRead first"))
        sizes.append(f"{r['file_bytes'] / 1e6:.1f}MB" if r else "-")
    print(f"  {'file':<{width}}" + "".join(f"{x:>{cw}}" for x in sizes))
    row = []
    for s, _ in shapes:
        r = t.get((s, "ZAVRecRead first"))
        row.append(fmt(r["load_ns"] / r["expat_ns"]) if r else "-")
    print(f"  {'load':<{width}}" + "".join(f"{x:>{cw}}" for x in row))
    for call in CALLS:
        cells = []
        for s, _ in shapes:
            value, mark = ratio_cell(t.get((s, call)), floor=call not in ONE_APP)
            cells.append(fmt(value, mark))
        print(f"  {SHORT[call]:<{width}}" + "".join(f"{x:>{cw}}" for x in cells))
    print("  '=': a call that loads the whole store timed below that load (noise), shown at "
          "the load's figure")
    print("  " + LEGEND)

    if cg:
        scale = f", at 1/{cg_scale} of the records" if cg_scale > 1 else ""
        print()
        print(f"callgrind: instructions of each call over expat's bare parse of the same "
              f"bytes{scale}")
        print(f"  {'':<{width}}" + "".join(f"{short:>{cw}}" for _, short in shapes))
        for call in ["load"] + CALLS:
            cells = []
            for s, _ in shapes:
                e, c = cg.get((s, "expat bare")), cg.get((s, call))
                cells.append(fmt(c / e) if e and c else "-")
            name = SHORT.get(call, call)
            print(f"  {name:<{width}}" + "".join(f"{x:>{cw}}" for x in cells))

    if tr:
        scale = f", at 1/{cg_scale} of the records" if cg_scale > 1 else ""
        print()
        print(f"system calls of each call (strace{scale}); below, the paths a write asks "
              "about (stat and its kin)\nmore than once")
        print(f"  {'':<{width}}" + "".join(f"{short:>{cw}}" for _, short in shapes))
        for call in ["load"] + CALLS:
            cells = []
            for s, _ in shapes:
                v = tr.get((s, call))
                cells.append(str(v[0]) if v else "-")
            name = SHORT.get(call, call)
            print(f"  {name:<{width}}" + "".join(f"{x:>{cw}}" for x in cells))
        repeats = defaultdict(list)
        for (s, call), (_, asked) in tr.items():
            if call in WRITES and s == "benchmark-1000":
                for p, n in asked:
                    repeats[call].append(f"{os.path.basename(p) or p} ×{n}")
        for call in WRITES:
            listed = ", ".join(repeats.get(call, [])) or "none"
            print(f"  {SHORT[call]} (b1k), paths asked more than once: {listed}")

    rows = per_megabyte(t)
    if rows:
        print()
        print("cost per megabyte along the benchmark's shape (the file goes to the parser in "
              "one call, two just above a power of two)")
        print(f"  {'records':>8} {'file':>8} {'load/expat':>11} {'read/expat':>11} "
              f"{'expat ms/MB':>12}")
        for records, size, load, read, per_mb in rows:
            print(f"  {records:>8} {size / 1e6:>6.1f}MB {load:>11.2f} {read:>11.2f} "
                  f"{per_mb / 1e6:>12.2f}")

    checks = targets(t, shapes) + load_targets(t, cg, shapes, cg_scale)
    by_size = {r[0]: r for r in rows}
    if 42000 in by_size and 46000 in by_size:
        below, above = by_size[42000][2], by_size[46000][2]
        checks.append(("load per MB above 16 MB / below (46,000 / 42,000 records)",
                       above / below, 1.10))
    if 10000 in by_size and 100000 in by_size:
        checks.append(("load per MB at 37 MB / at 3.7 MB", by_size[100000][2] / by_size[10000][2],
                       1.10))
    return checks


def markdown(timed_path, cg_folder=None, cg_scale=1):
    """The shape table as Markdown, for the README: timed ratio, and the
    callgrind ratio in parentheses."""
    t = timed(timed_path)
    cg = callgrind(cg_folder) if cg_folder and os.path.isdir(cg_folder) else {}
    shapes = [(s, short) for s, short in SHAPES if any(k[0] == s for k in t)]
    lines = ["| call | " + " | ".join(short for _, short in shapes) + " |",
             "|---|" + "---|" * len(shapes)]
    for call in ["load"] + CALLS:
        cells = []
        for s, _ in shapes:
            if call == "load":
                r = t.get((s, "ZAVRecRead first"))
                value, mark = (r["load_ns"] / r["expat_ns"], "") if r else (None, "")
            else:
                value, mark = ratio_cell(t.get((s, call)), floor=call not in ONE_APP)
            e, c = cg.get((s, "expat bare")), cg.get((s, call))
            beside = f" ({c / e:.2f})" if e and c else ""
            cells.append(fmt(value, mark) + beside)
        lines.append(f"| {SHORT.get(call, call)} | " + " | ".join(cells) + " |")
    return "\n".join(lines)
