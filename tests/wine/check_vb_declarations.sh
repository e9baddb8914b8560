#!/usr/bin/env bash
# Checks a Visual Basic declarations module against a DLL's export list: one
# Declare line for each standard-call export, with as many arguments as the
# export's @N says (each argument takes 4 bytes), and none for anything else.
#   check_vb_declarations.sh MODULE.bas LIBRARY.def
set -euo pipefail
bas=$1
def=$2
library=$(awk '$1 == "LIBRARY" { print $2 }' "$def")

failed=0
declared=$(grep -c '^Public Declare ' "$bas" || true)
expected=0
while read -r name bytes; do
  expected=$((expected + 1))
  line=$(grep -E "^Public Declare Function $name Lib \"$library\" \(" "$bas" || true)
  if [ -z "$line" ]; then
    echo "FAILED: no Declare for $name from $library"
    failed=1
    continue
  fi
  arguments=$(sed -E 's/^[^(]*\((.*)\) As Long$/\1/' <<<"$line" | tr -cd ',' | wc -c)
  arguments=$((arguments + 1))
  if [ $((arguments * 4)) -ne "$bytes" ]; then
    echo "FAILED: $name declares $arguments arguments, the export takes $bytes bytes"
    failed=1
  fi
done < <(sed -nE 's/^ *([A-Za-z][A-Za-z0-9]*)@([0-9]+) @[0-9]+$/\1 \2/p' "$def")

if [ "$declared" -ne "$expected" ] || [ "$expected" -eq 0 ]; then
  echo "FAILED: $declared Declare lines for $expected standard-call exports"
  failed=1
fi
[ $failed -eq 0 ] && echo "$expected Declare lines match the exports of $library"
exit $failed
