#!/bin/sh
# The project's tracked C and C++ files as clang-format, with the repository's
# .clang-format, lays them out: a file it would change fails the test. Outside
# a git checkout there is no list of the project's own files: skipped (77).
set -eu
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 77
# One word a file: no tracked name holds a space.
# shellcheck disable=SC2046
clang-format --dry-run --Werror $(git ls-files '*.c' '*.cpp' '*.h')
