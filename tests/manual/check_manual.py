#!/usr/bin/env python3
"""The reference manual in man/man3: every exported function has a page (its
own, or a .so link to the page it shares), every page has its sections and
renders without a groff warning (the pages of man/man1 too, and zavrec(1)
describes every command of the tool's table), and every diagnostic line a page cites
(function:number with GOTO or CONTINUE) is one that the library's code
writes, and every line the code writes is cited under the name it is
written with.

    check_manual.py SOURCE_DIR [ZAVREC]

Given the built tool, each command's --help names the options its entry in
zavrec(1) names, and no others.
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
def check_rendering(page):
    """The page renders without a groff warning, as lintian renders it."""
    run = subprocess.run(
        ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", os.path.relpath(page, man)],
        cwd=man, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0 or run.stderr.strip():
        problems.append(f"{os.path.basename(page)} does not render cleanly:\n{run.stderr.strip()}")


for page in pages:
    check_rendering(page)

# The tool's page: it renders as the library's do, and its COMMANDS section
# has an entry for every row of the command table (tools/main.cpp).
tool_pages = sorted(glob.glob(os.path.join(man, "man1", "*.1")))
if os.path.join(man, "man1", "zavrec.1") not in tool_pages:
    problems.append("no page man/man1/zavrec.1")
for page in tool_pages:
    check_rendering(page)
tool_main = os.path.join(src, "tools", "main.cpp")
commands = re.findall(r'\{"([a-z]+)", cmd[A-Za-z]+, k[A-Za-z]+Help\}', read(tool_main))
if len(commands) < 5:
    problems.append(f"only {len(commands)} commands found in tools/main.cpp's table")
if tool_pages:
    listed = sections(read(os.path.join(man, "man1", "zavrec.1"))).get("COMMANDS", "")
    for command in commands:
        if not re.search(r"^\.TP\n\.B[RI]? \"?" + command + r"\b", listed, re.M):
            problems.append(f"zavrec.1's COMMANDS has no entry for the command {command}")

# Each command's usage line (zavrec CMD --help) and its entry's first line
# in zavrec(1) name the same options.
if len(sys.argv) > 2 and tool_pages:
    for command in commands:
        entry = re.search(r"^\.TP\n(\.B[RI]? \"?" + command + r"\b.*)$", listed, re.M)
        if not entry:
            continue
        on_page = {o.replace("\\-", "-")
                   for o in re.findall(r"\\-\\-([a-z](?:[a-z]|\\-)*)", entry.group(1))}
        run = subprocess.run([sys.argv[2], command, "--help"], capture_output=True, text=True)
        usage = run.stdout.split("\n\n")[0]
        if run.returncode != 0 or not usage.startswith("usage: zavrec " + command):
            problems.append(f"zavrec {command} --help gives no usage line (status {run.returncode})")
            continue
        in_help = set(re.findall(r"--([a-z][a-z-]*)", usage))
        for option in sorted(on_page - in_help):
            problems.append(f"zavrec {command} --help's usage lacks --{option}, which zavrec(1) gives")
        for option in sorted(in_help - on_page):
            problems.append(f"zavrec(1)'s entry for {command} lacks --{option}, which its --help gives")

# The lines the code writes: (function, number) -> GOTO or CONTINUE. Every
# check names its function and number at the site: ZAV_GOTO(function, n) and
# ZAV_CONTINUE(function, n), or ZAV_GOTO_LINE(function, n) for a GOTO line
# that a shared step writes for its caller.
written = {}
site = re.compile(r"\bZAV_(GOTO|CONTINUE)(?:_LINE)?\(\s*([A-Za-z_]\w*)\s*,\s*(\d+)\s*\)")
for path in sorted(glob.glob(os.path.join(src, "src", "**", "*.[ch]pp"), recursive=True)):
    rel = os.path.relpath(path, src)
    text = read(path)
    for kind, function, number in site.findall(text):
        key = (function, int(number))
        if written.setdefault(key, kind) != kind:
            problems.append(f"{rel} writes {function}:{number} as both GOTO and CONTINUE")
    # A line that bypasses the macros would name nothing this check sees.
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//")[0]
        if re.search(r"\bZAV_(GOTO|CONTINUE)(_LINE)?\(\s*\d", code) or (
                re.search(r"\bZAVLog(Goto|Continue)\(", code) and not rel.startswith("src/frame/")):
            problems.append(f"{rel}:{number} writes a line without naming its function: {line.strip()}")
if len(written) < 80:
    problems.append(f"only {len(written)} lines found in src: the pattern no longer matches the code")

# What the pages cite: "Function:number", and ":number" for the function
# named last on the line; a GOTO or CONTINUE right after it is its kind.
cited = 0
citedKinds = {}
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
            citedKinds.setdefault(key, kind)
            if key not in written:
                problems.append(f"{base} cites {function}:{number}, which the code never writes")
            elif kind and written[key] != kind:
                problems.append(f"{base} cites {function}:{number} as {kind}; the code writes "
                                f"{written[key]}")
if cited < 50:
    problems.append(f"only {cited} diagnostic lines cited: the pattern no longer matches the pages")

# And from the code to the pages: every line the library can write is in the
# manual, under the name it is written with and as its kind.
for (function, number), kind in sorted(written.items()):
    if (function, number) not in citedKinds:
        problems.append(f"the code writes {function}:{number} ({kind}), which no page cites")

for p in problems:
    print("manual:", p)
if problems:
    sys.exit(1)
print(f"manual: {len(exported)} functions, {len(pages)} pages, {cited} cited lines checked, "
      f"{len(written)} lines of the code found cited; {len(commands)} commands in zavrec(1)")
