#!/usr/bin/env python3
"""Runs the shell blocks of README.md that a comment marks, as a newcomer types
them at the top of a fresh clone, and compares what they print where marked.

Usage: readme_test.py README SOURCE_DIR BUILD_DIR

A marker comment stands on the line before a fenced block:
  <!-- run -->          runs the block's commands; each must succeed.
  <!-- run: compare --> runs them and compares what they print (standard output
                        and error together) with the lines the block shows.
The commands of a block are its lines that start with "$ ", or, in a block
without such lines, every line; a line that ends with a backslash goes on in the
next. A compared line "..." stands for any lines; durations and timestamps
(numbers with two decimals or more) and runs of dots match any such.

The blocks run in order in one shell session, whose variables and folder carry
from one command to the next, in a new folder that holds the entries of the
source tree (linked, so that what the commands write stays out of it) and
`build` standing for BUILD_DIR."""

import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- run(: compare)? -->$")
FENCE = re.compile(r"^```")
VARYING = [(re.compile(r"\d+\.\d{2,}"), "#.##"), (re.compile(r"\.{2,}"), "..")]


def marked_blocks(readme):
    """(line number, compare, lines) of every marked block, in order."""
    lines = readme.read().splitlines()
    blocks = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line.strip())
        if not marker:
            continue
        if number + 1 >= len(lines) or not FENCE.match(lines[number + 1]):
            sys.exit(f"README.md:{number + 1}: a run marker must stand right before a fence")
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


def main():
    readme, source, build = (os.path.abspath(argument) for argument in sys.argv[1:4])
    with open(readme, encoding="utf-8") as text:
        blocks = marked_blocks(text)
    if not blocks:
        sys.exit("README.md marks no block to run")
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
                    print(f"README.md:{line_number}: `{command}` printed, against what is shown:")
                    sys.stdout.writelines(
                        line + "\n" for line in difflib.unified_diff(
                            expected, printed, "shown", "printed", lineterm=""))
                elif not compare and status != 0:
                    failures += 1
                    print(f"README.md:{line_number}: `{command}` failed ({status}):")
                    sys.stdout.writelines(line + "\n" for line in printed[-20:])
                else:
                    print(f"ok: {command}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
