#!/usr/bin/env bash
# Fails when an ELF file under any FOLDER has a RUNPATH or RPATH entry that is
# empty or relative: the loader reads those against the working folder, so a
# program run from a folder holding a library of that name would load it.
# Entries are absolute or start with $ORIGIN. Files that readelf cannot read
# (being written meanwhile, not ELF) are passed over; the target roots of the
# cross-builds hold other projects' files and are left out.
#
#   runpaths.sh FOLDER...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: runpaths.sh FOLDER..." >&2; exit 2; }
checked=0 bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  dynamic=$(readelf -d "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    IFS=: read -r -a entries <<<"$path"
    [[ "$path" == *: || "$path" == :* || "$path" == *::* || -z "$path" ]] && {
      echo "$file: empty entry in [$path]"
      bad=$((bad + 1))
      continue
    }
    for entry in "${entries[@]}"; do
      if [[ "$entry" != /* && "$entry" != '$ORIGIN'* && "$entry" != '${ORIGIN}'* ]]; then
        echo "$file: relative entry '$entry' in [$path]"
        bad=$((bad + 1))
      fi
    done
  done < <(sed -n 's/.*(R\(UN\)\{0,1\}PATH) *Library r[a-z]*path: \[\(.*\)\]$/\2/p' <<<"$dynamic")
done < <(find "$@" -path '*/target-root' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
echo "runpaths: $checked ELF files, $bad bad entries"
[ "$bad" -eq 0 ]
