#!/usr/bin/env python3
"""The reference manual in man/man3: every exported function has a page (its
own, or a .so link to the page it shares), every page has its sections and
renders without a groff warning, and every diagnostic line a page cites
(function:number with GOTO or CONTINUE) is one that the library's code
writes.

    check_manual.py SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys

src = sys.argv[1]
man = os.path.join(src, "man")
problems = []


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sections(text):
    """The section headings of a page and the text of each."""
    parts = re.split(r"^\.SH +(.*)$", text, flags=re.M)
    return {parts[i].strip('"'): parts[i + 1] for i in range(1, len(parts), 2)}


# The eighteen, from the version script that the export test pins.
exported = re.findall(r"^\s*(ZAVRec\w+);", read(os.path.join(src, "src", "ZAVRecLib.map")), re.M)
if len(exported) != 18:
    problems.append(f"src/ZAVRecLib.map lists {len(exported)} functions, not 18")

# Every function resolves to a page whose NAME and SYNOPSIS name it.
for name in exported + ["ZAVRecLib"]:
    path = os.path.join(man, "man3", name + ".3")
    if not os.path.exists(path):
        problems.append(f"no page man/man3/{name}.3")
        continue
    text = read(path)
    link = re.fullmatch(r"\.so (\S+)\s*", text)
    if link:
        target = os.path.join(man, link.group(1))
        if not os.path.exists(target):
            problems.append(f"{name}.3 links to {link.group(1)}, which does not exist")
            continue
        text = read(target)
    parts = sections(text)
    if not re.search(r"(^|[ ,])" + name + r"(,| \\-)", parts.get("NAME", ""), re.M):
        problems.append(f"the page of {name} does not name it in NAME")
    if name != "ZAVRecLib" and not re.search(r"\b" + name + r"\(", parts.get("SYNOPSIS", "")):
        problems.append(f"the page of {name} has no prototype of it in SYNOPSIS")

# Every page (not the links) has its sections and renders cleanly, as
# lintian renders it.
pages = sorted(glob.glob(os.path.join(man, "man3", "*.3")))
for page in pages:
    base = os.path.basename(page)
    text = read(page)
    if text.startswith(".so "):
        continue
    wanted = ["NAME", "SYNOPSIS", "DESCRIPTION", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"]
    if base != "ZAVRecLib.3":
        wanted.append("RETURN VALUE")
    for section in wanted:
        if section not in sections(text):
            problems.append(f"{base} has no {section} section")
for page in pages:
    run = subprocess.run(
        ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", os.path.relpath(page, man)],
        cwd=man, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0 or run.stderr.strip():
        problems.append(f"{os.path.basename(page)} does not render cleanly:\n{run.stderr.strip()}")

# The lines the code writes: (function, number) -> GOTO or CONTINUE.
written = {}
definition = re.compile(r"^[A-Za-z][^;]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")
for path in glob.glob(os.path.join(src, "src", "**", "*.cpp"), recursive=True):
    function = None
    for line in read(path).splitlines():
        m = definition.match(line)
        if m and not line.startswith(("namespace", "extern", "using", "return")):
            function = m.group(1)
        for kind, number in re.findall(r"ZAV_(GOTO|CONTINUE)\((\d+)\)", line):
            written[(function, int(number))] = kind

# What the pages cite: "Function:number", and ":number" for the function
# named last on the line; a GOTO or CONTINUE right after it is its kind.
cited = 0
token = re.compile(r"(?:\b([A-Za-z][A-Za-z0-9]*)|(?<![\w:])):(\d+)(?:\s+(GOTO|CONTINUE))?")
for page in pages:
    base = os.path.basename(page)
    for line in read(page).splitlines():
        function = None
        for name, number, kind in token.findall(line):
            if name:
                function = name
            if function is None or function == "ZAVRecLib":
                continue
            cited += 1
            key = (function, int(number))
            if key not in written:
                problems.append(f"{base} cites {function}:{number}, which the code never writes")
            elif kind and written[key] != kind:
                problems.append(f"{base} cites {function}:{number} as {kind}; the code writes "
                                f"{written[key]}")
if cited < 50:
    problems.append(f"only {cited} diagnostic lines cited: the pattern no longer matches the pages")

for p in problems:
    print("manual:", p)
if problems:
    sys.exit(1)
print(f"manual: {len(exported)} functions, {len(pages)} pages, {cited} cited lines checked")
