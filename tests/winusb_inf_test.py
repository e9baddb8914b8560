#!/usr/bin/env python3
"""drivers/winusb/ondaro-winusb.inf installs on every Windows that runs programs
using the DLLs: its [Manufacturer] line names a model section for x86, x64 and
64-bit ARM (where Windows 11 on ARM runs x64 programs), each section exists and
binds the same hardware ids to the same install section.

Usage: winusb_inf_test.py SOURCE_DIR"""

import pathlib
import re
import sys

EXPECTED_PLATFORMS = {"NTx86", "NTamd64", "NTarm64"}

inf = pathlib.Path(sys.argv[1]) / "drivers" / "winusb" / "ondaro-winusb.inf"
sections = {}
current = None
for raw in inf.read_text().splitlines():
    line = raw.split(";", 1)[0].strip()
    if not line:
        continue
    heading = re.fullmatch(r"\[(.+)\]", line)
    if heading:
        current = sections.setdefault(heading.group(1).lower(), [])
    elif current is not None:
        current.append(line)

failures = []
manufacturer = sections.get("manufacturer", [])
if len(manufacturer) != 1:
    failures.append(f"[Manufacturer] holds {len(manufacturer)} lines, not one")
else:
    models, _, platforms = manufacturer[0].partition("=")[2].partition(",")
    models = models.strip()
    named = {platform.strip() for platform in platforms.split(",") if platform.strip()}
    if named != EXPECTED_PLATFORMS:
        failures.append(f"[Manufacturer] names {sorted(named)}, not {sorted(EXPECTED_PLATFORMS)}")
    entries = {}
    for platform in sorted(named | EXPECTED_PLATFORMS):
        section = f"{models}.{platform}".lower()
        if section not in sections:
            failures.append(f"no model section [{models}.{platform}]")
        else:
            entries[platform] = sections[section]
    if len({tuple(lines) for lines in entries.values()}) > 1:
        failures.append(f"the model sections differ: {entries}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{inf.name}: model sections for {', '.join(sorted(EXPECTED_PLATFORMS))}")
