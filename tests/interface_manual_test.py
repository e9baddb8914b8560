#!/usr/bin/env python3
"""The C interface's manual page, include/ondaro.3: it renders without a
warning, its SYNOPSIS or C-flavour list names every export of
cmake/exports.txt, and RETURN VALUE gives each export's results.

Usage: interface_manual_test.py SOURCE_DIR"""

import os
import pathlib
import re
import subprocess
import sys

source = pathlib.Path(sys.argv[1])
page = (source / "include" / "ondaro.3").read_text()
export_lines = (source / "cmake" / "exports.txt").read_text().splitlines()
exports = [line.split("@")[0] for line in export_lines if line and not line.startswith("#")]

rendered = subprocess.run(["man", "--warnings=w", "-l", str(source / "include" / "ondaro.3")],
                          capture_output=True, text=True,
                          env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat"))
failures = []
if rendered.returncode != 0 or rendered.stderr:
    failures.append(f"man -l: exit {rendered.returncode}: {rendered.stderr.strip()}")

synopsis, _, rest = page.partition(".SH DESCRIPTION")
results = rest.partition(".SH RETURN VALUE")[2].partition(".SH ")[0]
# Each .TP entry of RETURN VALUE: its tag line names one export or two.
described = set()
for tag in re.findall(r"^\.TP\n(.*)$", results, re.M):
    described.update(re.findall(r'\b[A-Za-z_][A-Za-z_0-9]*', tag.split(None, 1)[1]))
for name in exports:
    if not re.search(rf"\b{re.escape(name)}\b", synopsis):
        failures.append(f"{name}: not in the SYNOPSIS")
    if name not in described:
        failures.append(f"{name}: no results under RETURN VALUE")
stray = sorted(described - set(exports))
if stray:
    failures.append(f"RETURN VALUE describes what is not an export: {', '.join(stray)}")

print("\n".join(failures) or f"ondaro.3: {len(exports)} exports, each with its results")
sys.exit(1 if failures else 0)
