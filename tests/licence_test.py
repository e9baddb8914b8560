#!/usr/bin/env python3
"""The licence where users and distributions look for it: LICENSE holds the
MIT licence of the ondaro developers; debian/copyright (machine-readable,
DEP-5) gives the same licence, word for word, and holder; the Windows version
resources take their LegalCopyright and CompanyName from LICENSE (the
pkg-config files and CMake packages are checked installed, by install_test.sh).

Usage: licence_test.py SOURCE_DIR"""

import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
licence = (source / "LICENSE").read_text()
failures = []

title, copyright_line, permission = (part.strip() for part in licence.split("\n\n", 2))
if title != "MIT License":
    failures.append(f"LICENSE: its first line is {title!r}, not 'MIT License'")
held = re.fullmatch(r"Copyright \(c\) ([0-9]{4}(?:-[0-9]{4})?) (.+)", copyright_line)
if not held or held.group(2) != "the ondaro developers":
    failures.append(f"LICENSE: {copyright_line!r} is not the ondaro developers' copyright")
for sentence in ("Permission is hereby granted, free of charge,",
                 "The above copyright notice and this permission notice shall be included",
                 'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND'):
    if sentence not in " ".join(permission.split()):
        failures.append(f"LICENSE: not the MIT licence (no {sentence!r})")

# DEP-5: paragraphs of fields; a continuation line starts with a space, an
# empty line within a field's text is " .".
paragraphs = []
for text in (source / "debian" / "copyright").read_text().split("\n\n"):
    fields = {}
    for name, value in re.findall(r"^([\w-]+):[ \t]*(.*(?:\n[ \t].*)*)", text, re.M):
        fields[name] = value
    if fields:
        paragraphs.append(fields)
header, *rest = paragraphs
if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    failures.append(f"debian/copyright: no DEP-5 Format line: {header.get('Format')!r}")
files = [p for p in rest if p.get("Files") == "*"]
standalone = [p for p in rest if "Files" not in p and "License" in p]
if not files or files[0].get("License") != "MIT":
    failures.append("debian/copyright: Files: * is not under License: MIT")
elif held and files[0].get("Copyright") != f"{held.group(1)} {held.group(2)}":
    failures.append(f"debian/copyright: Copyright: {files[0].get('Copyright')!r} is not LICENSE's")
texts = {p["License"].split("\n", 1)[0]: p["License"].partition("\n")[2] for p in standalone}
if "MIT" not in texts:
    failures.append("debian/copyright: no License: MIT paragraph with its text")
else:
    lines = [line[1:] if line != " ." else "" for line in texts["MIT"].split("\n")]
    if "\n".join(lines).strip() != permission:
        failures.append("debian/copyright: the MIT text is not LICENSE's word for word")

resource = (source / "cmake" / "version_info.rc.in").read_text()
for name, value in [("LegalCopyright", "@ONDARO_COPYRIGHT@"),
                    ("CompanyName", "@ONDARO_COPYRIGHT_HOLDER@")]:
    if not re.search(rf'VALUE "{name}", "{re.escape(value)}', resource):
        failures.append(f"version_info.rc.in: {name} is not taken from LICENSE ({value})")

print("\n".join(failures) or f"licence: {title}, {copyright_line}, in LICENSE and debian/copyright")
sys.exit(1 if failures else 0)
