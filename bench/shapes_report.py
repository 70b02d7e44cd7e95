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
         "ZAVRecWrite", "ZAVRecItemWrite", "ZAVRecDelete", "ZAVRecAllDelete",
         "ZAVRecWriteAppInfo"]
SHORT = {"ZAVRecRead first": "Read first", "ZAVRecRead last": "Read last",
         "ZAVRecReadWithApp": "ReadWithApp", "ZAVRecArrayRead": "ArrayRead",
         "ZAVRecGetCount": "GetCount", "ZAVRecGetAllCount": "GetAllCount",
         "ZAVRecAllRead": "AllRead", "ZAVRecAllReadWithApp": "AllReadWithApp",
         "ZAVRecWrite": "Write", "ZAVRecItemWrite": "ItemWrite", "ZAVRecDelete": "Delete",
         "ZAVRecAllDelete": "AllDelete", "ZAVRecWriteAppInfo": "WriteAppInfo"}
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
WRITES = ["ZAVRecWrite", "ZAVRecItemWrite", "ZAVRecDelete", "ZAVRecAllDelete",
          "ZAVRecWriteAppInfo"]
# Shapes where almost every record has a bundle of its own.
OWN_BUNDLES = {"10000apps-1"}
# Shapes whose application names are 1,000 characters long.
LONG_NAMES = {"1000apps-10-longnames"}
# What each call is judged against (the floor: expat's bare parse of the
# store and the least work the kernel and expat must do for the call, timed
# in turn with it in every round) and its limit.
FLOOR_LEGEND = ("floors: expat's bare parse of the store, plus for the reads the least look at "
                "each bundle\nthe call checks (stat; open, read, close of Contents/PkgInfo), "
                "plus for the WithApp reads\neach bundle's Info.plist read so and parsed bare by "
                "a parser of its own, plus for the\nwrites the bare durable replace of the "
                "store's bytes (mkstemp, write, fsync, close, rename,\nthe folder's fsync) in "
                "the store's folder")


def floor_limit(shape, call):
    """The limit of the call's ratio to its floor on that shape."""
    if call == "ZAVRecAllReadWithApp" and shape in OWN_BUNDLES:
        return 1.2
    if call in ("ZAVRecReadWithApp", "ZAVRecAllReadWithApp"):
        return 1.5
    if call in ("ZAVRecAllRead", "ZAVRecGetAllCount"):
        return 1.4
    if call in WRITES:
        return 1.2
    return 1.3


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
OPEN = re.compile(r'^(?:\d+ +)?open(?:at)?\((?:AT_FDCWD, |\d+, )?"([^"]*)"')


def traces(path):
    """(shape, call) -> (system calls, [(path, times asked)] for the paths
    asked about (stat and its kin) more than once, (bundles whose PkgInfo
    and Info.plist were opened)), from strace's log of zavrec_shapes
    --trace."""
    out = {}
    label = None
    calls = 0
    asked = Counter()
    opened = (set(), set())
    with open(path) as f:
        for line in f:
            if "/zavrec-mark/begin/" in line:
                label = line.split("/zavrec-mark/begin/", 1)[1].split('"', 1)[0]
                calls, asked, opened = 0, Counter(), (set(), set())
                continue
            if "/zavrec-mark/end/" in line:
                if label:
                    shape, call = label.split("|", 1)
                    out[(shape, call)] = (calls, sorted((p, n) for p, n in asked.items() if n > 1),
                                          (len(opened[0]), len(opened[1])))
                label = None
                continue
            if label is None or not ANY.match(line):
                continue
            calls += 1
            m = LINE.match(line)
            if m and m.group(1) in ASKS and m.group(2):
                asked[m.group(2)] += 1
            o = OPEN.match(line)
            if o and o.group(1).endswith("/Contents/PkgInfo"):
                opened[0].add(o.group(1))
            elif o and o.group(1).endswith("/Contents/Info.plist"):
                opened[1].add(o.group(1))
    return out


def floor_counts(what):
    """(bundles, Info.plists) a floor's work holds, from its description
    ("bundles 100 + Info.plist 100")."""
    words = what.split()
    count = lambda name: int(words[words.index(name) + 1]) if name in words else 0
    return count("bundles"), count("Info.plist")


def floor_agreement(trace_rows, tr):
    """Lines telling where a call opened another number of bundles' PkgInfo
    or Info.plist files than its floor holds (strace, the same scale)."""
    lines = []
    for (shape, call), row in sorted(trace_rows.items()):
        v = tr.get((shape, call))
        # A call that refused its arguments (a name that cannot fit) opened nothing.
        if not v or call not in CALLS or row["result"] <= 0:
            continue
        want = floor_counts(row.get("floor", ""))
        if tuple(v[2]) != want:
            lines.append(f"  {SHORT[call]} on {shape}: the floor holds {want[0]} PkgInfo and "
                         f"{want[1]} Info.plist, the call opened {v[2][0]} and {v[2][1]}")
    return lines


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


def over_floor(row):
    """The call's time over its floor's, the median of the rounds' ratios."""
    if not row or "call_over_floor" not in row:
        return None
    return row["call_over_floor"]


def refused(row):
    """Whether the call refused its arguments (a name that cannot fit), so
    that it never loaded the store: its result, not its time, tells, since
    a call that loads the store may well take less than half of expat's
    parse of it."""
    return row["result"] <= 0


def floor_cell(t, shape, call):
    """The floors' table's cell: the call's ratio to its floor, '*' past its
    target; '-' for a call that refused its arguments."""
    row = t.get((shape, call))
    value = over_floor(row)
    if value is None or refused(row):
        return "-"
    return fmt(value, "*" if value > floor_limit(shape, call) else "")


def targets(t, shapes):
    """Every target of the shape table: (label, value, limit, ratio to expat
    beside). Each call is judged on its median ratio to its floor (see
    FLOOR_LEGEND); the long names' whole-store read on its ratio to expat
    alone as well. A call that refused its arguments without loading the
    store has none."""
    out = []
    t = {k: r for k, r in t.items() if not refused(r)}
    for shape, _ in shapes:
        for call in CALLS:
            row = t.get((shape, call))
            value = over_floor(row)
            if value is None:
                continue
            beside = row["call_ns"] / row["expat_ns"]
            out.append((f"{SHORT[call]} / floor on {shape}", value, floor_limit(shape, call),
                        beside))
        row = t.get((shape, "ZAVRecAllRead"))
        if shape in LONG_NAMES and row:
            out.append((f"AllRead / expat on {shape}", row["call_ns"] / row["expat_ns"], 1.5,
                        None))
    return out


def load_targets(t, cg, shapes, cg_scale=1):
    """The instructions of the load (at most 0.6) and of a read of one
    record (ZAVRecRead, at most 0.7) over expat's bare parse of the same
    bytes (callgrind), on every shape whose callgrind run has 1,000 records
    or more: below that the fixed costs of a call weigh in. zavrec_shapes
    divides each shape's records by the scale, as here."""
    out = []
    for shape, short in shapes:
        e = cg.get((shape, "expat bare"))
        row = t.get((shape, "ZAVRecRead first"))
        if not (e and row):
            continue
        records = max(1, row["records"] // cg_scale)
        if records < 1000:
            continue
        at = f" at 1/{cg_scale}" if cg_scale > 1 else ""
        for call, label, limit in (("load", "load", 0.6), ("ZAVRecRead first", "Read first", 0.7)):
            c = cg.get((shape, call))
            if c:
                out.append((f"{label} (callgrind) / expat bare, {short}{at}: {records:,} records",
                            c / e, limit, None))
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


def report(timed_path, cg_folder=None, trace_path=None, cg_scale=1, trace_rows_path=None):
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

    if any("call_over_floor" in r for r in t.values()):
        print()
        print("the floors' table: each call's CPU time over its floor's, timed in turn in the "
              "same rounds\n(expat, load, call, the floor's work beyond expat): the median over "
              "the rounds of each\nround's ratio; '*' past its target (reads of one application "
              "and the counts 1.3,\nAllRead and GetAllCount 1.4, the WithApp reads 1.5 (1.2 for "
              "AllReadWithApp on 10k×1), the\nwrites 1.2)")
        print(f"  {'':<{width}}" + "".join(f"{short:>{cw}}" for _, short in shapes))
        for call in CALLS:
            cells = [floor_cell(t, s, call) for s, _ in shapes]
            print(f"  {SHORT[call]:<{width}}" + "".join(f"{x:>{cw}}" for x in cells))
        print("the floors over expat's bare parse (the same rounds' median)")
        print(f"  {'':<{width}}" + "".join(f"{short:>{cw}}" for _, short in shapes))
        for call in CALLS:
            cells = []
            for s, _ in shapes:
                row = t.get((s, call))
                cells.append(fmt(row["floor_ns"] / row["expat_ns"])
                             if row and "floor_ns" in row else "-")
            print(f"  {SHORT[call]:<{width}}" + "".join(f"{x:>{cw}}" for x in cells))
        print("  " + FLOOR_LEGEND)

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
        for (s, call), (_, asked, _) in tr.items():
            if call in WRITES and s == "benchmark-1000":
                for p, n in asked:
                    repeats[call].append(f"{os.path.basename(p) or p} ×{n}")
        for call in WRITES:
            listed = ", ".join(repeats.get(call, [])) or "none"
            print(f"  {SHORT[call]} (b1k), paths asked more than once: {listed}")
        if trace_rows_path and os.path.exists(trace_rows_path):
            disagree = floor_agreement(timed(trace_rows_path), tr)
            print("  bundles opened (PkgInfo, Info.plist) against the floors' counts: "
                  + ("the same in every call" if not disagree else "differ in"))
            for line in disagree:
                print(line)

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
                       above / below, 1.10, None))
    if 10000 in by_size and 100000 in by_size:
        checks.append(("load per MB at 37 MB / at 3.7 MB", by_size[100000][2] / by_size[10000][2],
                       1.10, None))
    return checks


def markdown(timed_path, cg_folder=None, cg_scale=1):
    """The shape table as Markdown, for the README: each call's ratio to its
    floor ('*' past its target), then the timed ratio to expat with
    callgrind's in parentheses."""
    t = timed(timed_path)
    cg = callgrind(cg_folder) if cg_folder and os.path.isdir(cg_folder) else {}
    shapes = [(s, short) for s, short in SHAPES if any(k[0] == s for k in t)]
    head = ["| call | " + " | ".join(short for _, short in shapes) + " |",
            "|---|" + "---|" * len(shapes)]
    lines = list(head)
    for call in CALLS:
        cells = [floor_cell(t, s, call) for s, _ in shapes]
        lines.append(f"| {SHORT[call]} | " + " | ".join(cells) + " |")
    lines += [""] + head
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
