#!/usr/bin/env python3
"""Runs the shell blocks of README.md and of the docs pages that a comment marks,
as a newcomer types them at the top of a fresh clone, compares what they print
where marked, and checks that the pages' links to files and anchors resolve.

Usage: readme_test.py SOURCE_DIR BUILD_DIR PAGE...

PAGE is a page's path in SOURCE_DIR, in the order a reader meets them; every
page of docs/ must be among them.

A marker comment stands on the line before a fenced block:
  <!-- run -->          runs the block's commands; each must succeed.
  <!-- run: compare --> runs them and compares what they print (standard output
                        and error together) with the lines the block shows.
The commands of a block are its lines that start with "$ ", or, in a block
without such lines, every line; a line that ends with a backslash goes on in the
next. A compared line "..." stands for any lines; durations and timestamps
(numbers with two decimals or more) and runs of dots match any such.

Each page runs on its own: its blocks run in order in one shell session, whose variables and folder carry
from one command to the next, in a new folder that holds the entries of the
source tree (linked, so that what the commands write stays out of it) and
`build` standing for BUILD_DIR."""

import difflib
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- run(: compare)? -->$")
FENCE = re.compile(r"^```")
VARYING = [(re.compile(r"\d+\.\d{2,}"), "#.##"), (re.compile(r"\.{2,}"), "..")]


def marked_blocks(name, lines):
    """(line number, compare, lines) of every marked block, in order."""
    blocks = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line.strip())
        if not marker:
            continue
        if number + 1 >= len(lines) or not FENCE.match(lines[number + 1]):
            sys.exit(f"{name}:{number + 1}: a run marker must stand right before a fence")
        end = number + 2
        while end < len(lines) and not FENCE.match(lines[end]):
            end += 1
        blocks.append((number + 3, marker.group(1) is not None, lines[number + 2:end]))
    return blocks


def steps(lines):
    """(command, expected output lines) of a block's lines."""
    transcript = any(line.startswith("$ ") for line in lines)
    result = []
    pending = None
    for line in lines:
        if pending is not None:
            pending += "\n" + line
        elif transcript and line.startswith("$ "):
            pending = line[2:]
        elif not transcript and line.strip():
            pending = line
        else:
            if result and transcript:
                result[-1][1].append(line)
            continue
        if not pending.endswith("\\"):
            result.append((pending, []))
            pending = None
    # A blank line between two commands only sets them apart.
    for _, expected in result:
        while expected and not expected[-1].strip():
            expected.pop()
    return result


def normalised(line):
    for pattern, replacement in VARYING:
        line = pattern.sub(replacement, line)
    return line.rstrip()


def matches(expected, actual):
    """Whether the printed lines are those shown, "..." standing for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[skip:]) for skip in range(len(actual) + 1))
    return bool(actual) and normalised(expected[0]) == normalised(actual[0]) and matches(
        expected[1:], actual[1:])


class Session:
    """A shell session whose variables and folder outlive each command."""

    def __init__(self, folder):
        self.state = os.path.join(folder, ".session")
        with open(self.state, "w") as state:
            state.write(f"cd {shlex.quote(folder)}\n")

    def run(self, command):
        script = (f"source {shlex.quote(self.state)}\n{command}\nstatus=$?\n"
                  f"{{ export -p; echo \"cd $(printf %q \"$PWD\")\"; }} >{shlex.quote(self.state)}\n"
                  "exit $status\n")
        done = subprocess.run(["bash", "-c", script], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$")


def anchor(heading):
    """The anchor a Markdown renderer gives a heading."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(lines):
    found = set()
    fenced = False
    for line in lines:
        if FENCE.match(line.strip()):
            fenced = not fenced
        elif not fenced and HEADING.match(line):
            found.add(anchor(HEADING.match(line).group(1)))
    return found


def broken_links(source, name, lines):
    """The links of a page to a file or anchor that is not there."""
    broken = []
    folder = os.path.dirname(os.path.join(source, name))
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            file = os.path.normpath(os.path.join(folder, path)) if path else os.path.join(source, name)
            if not os.path.exists(file):
                broken.append(f"{name}:{number}: no file {path}")
            elif fragment and file.endswith(".md"):
                with open(file, encoding="utf-8") as text:
                    if fragment not in anchors(text.read().splitlines()):
                        broken.append(f"{name}:{number}: no heading #{fragment} in {path or name}")
    return broken


def run_page(source, build, name, blocks):
    """Runs a page's blocks in a session of its own; the number of failures."""
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ondaro-readme-") as folder:
        for entry in os.listdir(source):
            if not entry.startswith(("build", ".git")):
                os.symlink(os.path.join(source, entry), os.path.join(folder, entry))
        os.symlink(build, os.path.join(folder, "build"))
        session = Session(folder)
        for line_number, compare, lines in blocks:
            for command, expected in steps(lines):
                status, printed = session.run(command)
                if compare and not matches(expected, printed):
                    failures += 1
                    print(f"{name}:{line_number}: `{command}` printed, against what is shown:")
                    sys.stdout.writelines(
                        line + "\n" for line in difflib.unified_diff(
                            expected, printed, "shown", "printed", lineterm=""))
                elif not compare and status != 0:
                    failures += 1
                    print(f"{name}:{line_number}: `{command}` failed ({status}):")
                    sys.stdout.writelines(line + "\n" for line in printed[-20:])
                else:
                    print(f"ok: {name}: {command}")
    return failures


def main():
    source, build = (os.path.abspath(argument) for argument in sys.argv[1:3])
    names = sys.argv[3:]
    missing = sorted(set(os.path.relpath(page, source)
                         for page in glob.glob(os.path.join(source, "docs", "*.md"))) - set(names))
    if missing:
        sys.exit(f"pages not given to the test: {', '.join(missing)}")
    pages = []
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as text:
            lines = text.read().splitlines()
        pages.append((name, lines, marked_blocks(name, lines)))
    if not any(blocks for _, _, blocks in pages):
        sys.exit("no page marks a block to run")
    broken = [link for name, lines, _ in pages for link in broken_links(source, name, lines)]
    for link in broken:
        print(link)
    failures = len(broken)
    for name, _, blocks in pages:
        if blocks:
            failures += run_page(source, build, name, blocks)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
