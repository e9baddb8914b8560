#!/usr/bin/env python3
"""debian/ against the facts it cannot read by itself: a runtime package per
library, named after the library and its SONAME version (libondaro1), holding
that library's files, its description giving the model's sample size and
limit; the -dev package, ondactl, ondaro-server and python3-ondaro depending on each; the
packages' upstream version the project's.

Usage: debian_control_test.py SOURCE_DIR MODELS_PY
MODELS_PY: the _models.py that the build generated from models/*.h."""

import pathlib
import re
import runpy
import sys

source = pathlib.Path(sys.argv[1])
models = runpy.run_path(sys.argv[2])["MODELS"]
debian = source / "debian"
stanzas = [dict(re.findall(r"^([\w-]+):\s*(.*(?:\n .*)*)", stanza, re.M))
           for stanza in (debian / "control").read_text().split("\n\n") if stanza.strip()]
packages = {stanza["Package"]: stanza for stanza in stanzas[1:]}


def installs(package):
    path = debian / f"{package}.install"
    return path.read_text().split() if path.exists() else []


def depends(package):
    return [item.strip() for item in packages[package].get("Depends", "").split(",")]


failures = []
for model in models.values():
    library, major = model["library"], model["file_version_major"]
    runtime = f"lib{library}{major}"
    if runtime not in packages:
        failures.append(f"no package {runtime} for lib{library}.so.{major}")
        continue
    facts = f"{model['bytes_per_sample'] * 8}-bit samples, up"
    described = " ".join(packages[runtime]["Description"].split())
    if facts not in described or f"to {model['max_samples']} per waveform" not in described:
        failures.append(f"{runtime}'s description does not say {facts} to {model['max_samples']}")
    if installs(runtime) != [f"usr/lib/*/lib{library}.so.*"]:
        failures.append(f"{runtime}.install: {installs(runtime)}")
    if f"usr/lib/*/lib{library}.so" not in installs("libondaro-dev"):
        failures.append(f"libondaro-dev.install: no lib{library}.so")
    for package, dependency in [("libondaro-dev", f"{runtime} (= ${{binary:Version}})"),
                                ("ondactl", f"{runtime} (= ${{binary:Version}})"),
                                ("ondaro-server", f"{runtime} (= ${{binary:Version}})"),
                                ("python3-ondaro", runtime)]:
        if dependency not in depends(package):
            failures.append(f"{package} does not depend on {dependency}")
runtimes = {name for name in packages if re.fullmatch(r"lib[a-z]+\d+", name)}
stray = runtimes - {f"lib{model['library']}{model['file_version_major']}"
                    for model in models.values()}
if stray:
    failures.append(f"runtime packages of no library: {', '.join(sorted(stray))}")

project = re.search(r"project\(ondaro VERSION ([\d.]+)", (source / "CMakeLists.txt").read_text())
packaged = re.match(r"ondaro \(([\d.]+)-\d+\)", (debian / "changelog").read_text())
if not packaged or packaged.group(1) != project.group(1):
    failures.append(f"debian/changelog's version {packaged and packaged.group(1)} is not the "
                    f"project's {project.group(1)}")

print("\n".join(failures)
      or f"debian/: {len(runtimes)} runtime packages, version {project.group(1)}")
sys.exit(1 if failures else 0)
