#!/usr/bin/env python3
"""The C interface's manual page, include/ondaro.3: it renders without a
warning, its NAME and SYNOPSIS name every export of cmake/exports.txt, its two
flavour lists hold exactly the list's Visual Basic and C names, RETURN VALUE
gives each export's results, it shows every field of ondaro.h's records and
every constant with its value, and it has the limits, permissions and SEE ALSO
that users look for.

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

header = (source / "include" / "ondaro.h").read_text()
plain_page = page.replace("\\-", "-").replace("\\~", " ")
name_section = page.partition(".SH NAME")[2].partition(".SH ")[0]
for name in exports:
    if not re.search(rf"(?<![\w]){re.escape(name)}\b", name_section):
        failures.append(f"{name}: not in NAME, where man 3 {name} and apropos look")

# The flavour lists: "The Visual Basic flavour ...:" and "The C flavour ...:",
# each a run of .BR lines up to the sentence's end.
visual_basic = [line.split("@")[0] for line in export_lines
                if line and not line.startswith("#") and "@" in line]
c_names = [name for name in exports if name.startswith("_")]
for flavour, expected in [("Visual Basic", visual_basic), ("C", c_names)]:
    listed = re.search(rf"^The {flavour} flavour [^:]*:\n((?:\.BR? \S+ ?[,.]?\n)+)", page, re.M)
    names = re.findall(r"^\.BR? (\S+)", listed.group(1), re.M) if listed else []
    if sorted(names) != sorted(expected):
        failures.append(f"the {flavour} flavour's list is {names}, not {expected}")

# Every field of the records, and every constant with its value.
for record in ("DATA_GENERATEUR", "ondaro_instrument", "ondaro_link_state"):
    body = re.search(rf"typedef struct {record} {{(.*?)}} {record};", header, re.S).group(1)
    for field in re.findall(r"(\w+)(?:\[\w+\])?;", body):
        if not re.search(rf"\b{field}\b", plain_page):
            failures.append(f"{record}.{field}: not in the page")
for constant, value in re.findall(r"^#define (ONDARO_(?!H\b|EXPORT\b)\w+) (\d+)", header, re.M):
    if not re.search(rf"{constant}\n{value}:", plain_page.replace(".B ", "")):
        failures.append(f"{constant}: not given with its value {value}")

for what, pattern in [("the transfer time limit", r"after 1 s"),
                      ("the 64 handles", r"\n64 ports open at once"),
                      ("SetPortOpen's 51 bytes", r"at most 51 bytes"),
                      ("SendBOOT's 49 bytes", r"\n49 bytes of each string"),
                      ("the extensions that lift them", r"ondaro_open\nand\n\.B ondaro_boot\ntake"),
                      ("the udev rule", r"/lib/udev/rules.d/60-ondaro.rules"),
                      ("ONDARO_DEBUG", r"\.B ONDARO_DEBUG"),
                      ("SEE ALSO", r"\.SH SEE ALSO\n\.BR ondactl \(1\),\n\.BR fxload \(1\),\n"
                                   r"\.BR tshark \(1\)")]:
    if not re.search(pattern, plain_page):
        failures.append(f"the page does not give {what}")

print("\n".join(failures) or f"ondaro.3: {len(exports)} exports, each with its results")
sys.exit(1 if failures else 0)
