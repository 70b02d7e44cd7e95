#!/usr/bin/env python3
"""The memory `zavrec load` holds beside the size of its file: the peak
resident size of each zavrec process (wait4's maximum resident set) for a
dump of about 100 MB, loaded as a dry run and for real into an empty domain,
again over the store it made (nothing differs), and with every record
changed over that store. The target: at most about six times the file.

usage: load_memory.py ZAVREC [MEGABYTES]
"""
import os
import subprocess
import sys
import tempfile

zavrec = os.path.abspath(sys.argv[1])
megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 100
TARGET = 6.0
APPS = 100


def code(text):
    return '{"$code": "%s"}' % text


def dump_text(per_app, information):
    """The typed JSON `zavrec dump` writes for APPS applications of per_app
    records each: keys in byte order, two spaces of indentation."""
    out = ["{\n"]
    for a in range(APPS):
        out.append('  "App%04d": [\n' % a)
        records = []
        for i in range(per_app):
            records.append(
                '    {\n'
                '      "information": %d,\n'
                '      "language": %s,\n'
                '      "name": "Record%07d",\n'
                '      "region": %s,\n'
                '      "version": %s\n'
                '    }' % (information(i), code("en  "), i, code("US  "), code("420 ")))
        out.append(",\n".join(records))
        out.append("\n  ]" + (",\n" if a + 1 < APPS else "\n"))
    out.append("}\n")
    return "".join(out)


def run(args, root):
    """Runs zavrec in the domain; its exit status and peak resident bytes."""
    env = dict(os.environ, ZAV_LOCAL_DOMAIN_ROOT=root)
    proc = subprocess.Popen([zavrec] + args, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if err:
        sys.stderr.write(err.decode(errors="replace"))
    return code, usage.ru_maxrss * 1024


with tempfile.TemporaryDirectory(prefix="zavrec-load-memory-") as tmp:
    # The generator writes what dump writes: checked on a small store.
    check_root = os.path.join(tmp, "check")
    small = dump_text(3, lambda i: i % 7)
    with open(os.path.join(tmp, "small.json"), "w") as f:
        f.write(small)
    subprocess.run([zavrec, "load", os.path.join(tmp, "small.json")], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, ZAV_LOCAL_DOMAIN_ROOT=check_root))
    dumped = subprocess.run([zavrec, "dump"], check=True, capture_output=True, text=True,
                            env=dict(os.environ, ZAV_LOCAL_DOMAIN_ROOT=check_root)).stdout
    if dumped != small:
        sys.exit("load_memory.py: the generated file is not what zavrec dump writes")

    per_app = max(1, int(megabytes * 1e6 / 175 / APPS))
    first = os.path.join(tmp, "first.json")
    changed = os.path.join(tmp, "changed.json")
    with open(first, "w") as f:
        f.write(dump_text(per_app, lambda i: i % 7))
    with open(changed, "w") as f:
        f.write(dump_text(per_app, lambda i: 100 + i % 7))
    size = os.path.getsize(first)
    root = os.path.join(tmp, "domain")
    store = os.path.join(root, "Library", "Preferences")
    steps = [
        ("dry run into an empty domain", ["load", "--dry-run", first], 3),
        ("into an empty domain", ["load", first], 0),
        ("again: nothing differs", ["load", first], 0),
        ("every record changed", ["load", changed], 0),
        ("dry run of the first file again", ["load", "--dry-run", first], 3),
    ]
    results = []
    for name, args, expected in steps:
        status, peak = run(args, root)
        if status != expected:
            sys.exit("load_memory.py: '%s' gave exit status %d, not %d" % (name, status, expected))
        store_bytes = sum(os.path.getsize(os.path.join(store, e))
                          for e in os.listdir(store)) if os.path.isdir(store) else 0
        results.append({"step": name, "file_bytes": size, "store_bytes": store_bytes,
                        "peak_rss": peak, "ratio": peak / size})

print("zavrec load: peak resident size beside the file (%d records, %.0f MB of JSON)"
      % (per_app * APPS, size / 1e6))
print("  %-32s %10s %10s %8s" % ("", "store MB", "peak MB", "x file"))
for r in results:
    print("  %-32s %10.0f %10.0f %8.2f" % (r["step"], r["store_bytes"] / 1e6, r["peak_rss"] / 1e6,
                                          r["ratio"]))
worst = max(r["ratio"] for r in results)
print("  target: at most about %.0f times the file: %s (worst %.2f)"
      % (TARGET, "met" if worst <= TARGET * 1.05 else "NOT MET", worst))
