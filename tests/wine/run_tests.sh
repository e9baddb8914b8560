#!/usr/bin/env bash
# Runs the Windows test programs under Wine.
#   run_tests.sh PREFIX_DIR TESTS_EXE ONDARO_DLL ONDARINO_DLL C_CALLER_EXE...
set -euo pipefail
source "$(dirname "$0")/wine_prefix.sh"

prefix=$1
tests=$2
ondaro=$3
ondarino=$4
shift 4

wine_prefix_start "$prefix"

status=0
for caller in "$@"; do
  if timeout 120 wine "$caller"; then
    echo "$(basename "$caller"): every call answered as expected"
  else
    echo "$(basename "$caller"): FAILED" >&2
    status=1
  fi
done
timeout 120 wine "$tests" "$(wine_path "$ondaro")" "$(wine_path "$ondarino")" || status=1
exit $status
