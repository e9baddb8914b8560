#!/usr/bin/env bash
# Runs the Windows DLLs against the relay driver under Wine, in a prefix of
# their own with the driver installed as a kernel service: first the test
# program, then the tour of every export of each DLL, whose transcript and
# capture must match those of the same tour of the Linux library.
#   run_driver_tests.sh PREFIX_DIR DRIVER_SYS TESTS_EXE TOUR_EXE LINUX_TOUR LINUX_LIBRARY...
# Each LINUX_LIBRARY, libNAME.so, is toured as it is and as NAME.dll.
set -euo pipefail
source "$(dirname "$0")/../wine/wine_prefix.sh"

prefix=$1
driver=$2
tests=$3
tour=$4
linux_tour=$5
shift 5
service=ezusbrelay

fail() {
  echo "error: $*" >&2
  exit 1
}

for file in "$linux_tour" "${linux_libraries[@]}"; do
  [ -e "$file" ] || fail "$file is missing: the Linux build that the DLLs are compared with" \
    "comes first (scripts/test builds it)"
done

wine_prefix_start "$prefix"
# One session for the whole run (a driver lives as long as its session), and
# none left over from an earlier run.
wineserver -k 2>/dev/null || true
timeout 30 wineserver -p || fail "the wineserver of $WINEPREFIX does not start within 30 s"

cp "$driver" "$WINEPREFIX/drive_c/windows/system32/drivers/$service.sys"
# The first program of a session lends its output to the services that it
# starts, for as long as they run: to a file, never to a pipe.
log=$prefix.driver.log
# Each step of the service's start is bounded, so that one that hangs says which.
service_control() {
  local status=0
  timeout 60 wine sc "$@" >>"$log" 2>&1 || status=$?
  [ "$status" -ne 124 ] || fail "'sc $1' did not finish within 60 s; see $log"
  return "$status"
}
: >"$log"
if ! service_control query "$service"; then
  service_control create "$service" type= kernel start= auto \
    binPath= "C:\\windows\\system32\\drivers\\$service.sys" ||
    fail "cannot install the relay driver as a service; see $log"
fi
service_control start "$service" || true # or it is running already
running() { [[ $(timeout 10 wine sc query "$service" 2>&1) == *RUNNING* ]]; }
deadline=$((SECONDS + 30))
until running; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the relay driver is not running 30 s after its start; see $log"
  sleep 0.1
done

status=0
timeout 240 wine "$tests" || status=$?
[ "$status" -ne 124 ] || echo "error: $(basename "$tests") did not finish within 240 s" >&2

# Each record of a capture as a line of hex bytes, without its URB id and its
# time stamps: what two captures of the same calls share.
transfers() {
  tshark -r "$1" -x 2>/dev/null | awk '
    /^[0-9a-f]+  / { count = split(substr($0, 7, 48), hex, " ")
                     for (i = 1; i <= count; i++) bytes[n++] = hex[i]
                     next }
    { flush() }
    END { flush() }
    function flush(  i, line) {
      if (n == 0) return
      for (i = 0; i < n; i++) if ((i >= 8 && i < 16) || i >= 28) line = line bytes[i]
      print line
      n = 0
    }'
}

tours=$(dirname "$prefix")/tours
rm -rf "$tours"
mkdir -p "$tours"
cd "$tours"
for linux_library in "$@"; do
  library=$(basename "$linux_library" .so)
  library=${library#lib}
  timeout 60 "$linux_tour" "$linux_library" "$library-linux.pcap" >"$library-linux.txt" ||
    fail "the tour of the Linux $library failed"
  tour_status=0
  timeout 60 wine "$tour" "$library.dll" "$library-wine.pcap" >"$library-wine.txt" ||
    tour_status=$?
  [ "$tour_status" -ne 124 ] || fail "the tour of $library.dll did not finish within 60 s"
  [ "$tour_status" -eq 0 ] || fail "the tour of $library.dll failed (exit status $tour_status)"
  if ! diff -u "$library-linux.txt" "$library-wine.txt"; then
    echo "error: the exports of $library answer otherwise on Linux and under Wine" >&2
    status=1
  fi
  transfers "$library-linux.pcap" >"$library-linux.transfers"
  transfers "$library-wine.pcap" >"$library-wine.transfers"
  [ -s "$library-linux.transfers" ] || fail "tshark reads no transfer from $tours/$library-linux.pcap"
  if ! diff -q "$library-linux.transfers" "$library-wine.transfers" >/dev/null; then
    echo "error: what reached the instrument differs between Linux and Wine for $library:" \
      "compare $tours/$library-linux.pcap and $library-wine.pcap" >&2
    status=1
  else
    echo "$library: the same $(wc -l <"$library-linux.transfers") records on Linux and under Wine"
  fi
done
exit $status
