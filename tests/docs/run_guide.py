#!/usr/bin/env python3
"""Runs every command of a Markdown guide and compares what it prints.

Each fenced block opened with ```sh is run by bash (-e) in a scratch
directory holding a copy of the repository's examples/, with the
programs' build directories first on PATH; each block starts in the scratch
directory (a `cd` inside a block lasts to its end). A block opened with
```output right after it (nothing but blank lines between) is what the
commands must print on standard output, exactly. A guide with no ```sh
block fails: it would test nothing.

Usage: run_guide.py [--update] GUIDE.md SOURCE_DIR SCRATCH_DIR BIN_DIR [BIN_DIR ...]
--update writes what the commands print into the guide's output blocks (for
the guide's author, who then reads the text around them again).
"""
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^```(\w*)\s*$")


def blocks(text):
    """The fenced blocks: (language, body, line number), in order, with the
    text between each block and the one before it."""
    out = []
    lines = text.split("\n")
    i = 0
    gap_start = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m and m.group(1):
            start = i
            j = i + 1
            while j < len(lines) and lines[j].rstrip() != "```":
                j += 1
            if j == len(lines):
                raise SystemExit("FAIL: line %d: a block that does not end" % (start + 1))
            between = "\n".join(lines[gap_start:start])
            out.append((m.group(1), "\n".join(lines[start + 1:j]) + "\n", start + 1, between))
            i = j + 1
            gap_start = i
        else:
            i += 1
    return out


def main():
    args = sys.argv[1:]
    update = bool(args) and args[0] == "--update"
    if update:
        args = args[1:]
    if len(args) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    guide, source, scratch = args[:3]
    bins = [os.path.abspath(b) for b in args[3:]]
    with open(guide) as f:
        text = f.read()
    found = blocks(text)
    printed = {}
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(scratch, "examples"))
    env = dict(os.environ, PATH=os.pathsep.join(bins + [os.environ.get("PATH", "")]), LC_ALL="C")
    ran = 0
    failures = []
    for k, (lang, body, line, _) in enumerate(found):
        if lang != "sh":
            continue
        expected = None
        if k + 1 < len(found) and found[k + 1][0] == "output" and found[k + 1][3].strip() == "":
            expected = found[k + 1][1]
        r = subprocess.run(["bash", "-e", "-c", body], cwd=scratch, env=env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=600)
        ran += 1
        if expected is not None:
            printed[found[k + 1][2]] = r.stdout
        where = "%s:%d" % (guide, line)
        if r.returncode != 0:
            failures.append("%s: exit status %d\n%s%s" % (where, r.returncode, r.stdout, r.stderr))
        elif expected is not None and r.stdout != expected:
            failures.append("%s: printed\n%s\ninstead of\n%s" % (where, r.stdout, expected))
    for k, (lang, _, line, between) in enumerate(found):
        if lang == "output" and (k == 0 or found[k - 1][0] != "sh" or between.strip() != ""):
            failures.append("%s:%d: an output block after no command" % (guide, line))
    if ran == 0:
        failures.append("%s: no ```sh block" % guide)
    if update:
        lines = text.split("\n")
        for start in sorted(printed, reverse=True):  # the output block opening on line `start`
            end = start
            while lines[end].rstrip() != "```":
                end += 1
            out = printed[start]
            lines[start:end] = (out[:-1] if out.endswith("\n") else out).split("\n") if out else []
        with open(guide, "w") as f:
            f.write("\n".join(lines))
        print("updated the output blocks of " + guide)
        return 0
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    print("%d passed, %d failed" % (ran - len([f for f in failures if "exit status" in f or "printed" in f]),
                                     len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
