#!/usr/bin/env bash
# Runs upload_bench_win32.exe in a Wine prefix of its own (32-bit, or 64-bit
# when ONDARO_WINE_ARCH is win64), from its folder, beside the DLLs.
#   run_upload_bench.sh PREFIX_DIR BENCH_EXE [ARGS...]
set -euo pipefail
source "$(dirname "$0")/../../tests/wine/wine_prefix.sh"
prefix=$1
bench=$2
shift 2
wine_prefix_start "$prefix"
cd "$(dirname "$bench")"
timeout 300 wine "$bench" "$@"
