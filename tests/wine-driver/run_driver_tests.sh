#!/usr/bin/env bash
# Runs the Windows DLLs against the relay driver under Wine, in a prefix of
# their own with the driver installed as a kernel service: first the test
# program, then the tour of every export of each DLL, through the relay driver,
# through WinUSB and on the DLL's own simulated instrument, whose transcripts
# and captures must match those of the same tour of the Linux library; last
# the dissector reads the captures of the DLLs' own simulated instruments.
#   run_driver_tests.sh PREFIX_DIR DRIVER_SYS TESTS_EXE TOUR_EXE LINUX_TOUR WINUSB_TESTS_EXE
#                       WINUSB_TOUR_EXE ONDACTL_EXE STAND_INS_DIR LINUX_LIBRARY...
# Each LINUX_LIBRARY, libNAME.so, is toured as it is and as NAME.dll. The
# stand-ins of winusb.dll and setupapi.dll in STAND_INS_DIR (tests/wine-winusb/)
# go into the prefix's system32, where the DLLs load them from; the WinUSB
# programs prefer them to Wine's own (WINEDLLOVERRIDES), and only they.
set -euo pipefail
source "$(dirname "$0")/../wine/wine_prefix.sh"

prefix=$1
driver=$2
tests=$3
tour=$4
linux_tour=$5
winusb_tests=$6
winusb_tour=$7
ondactl=$8
stand_ins_dir=$9
shift 9
stand_ins="winusb,setupapi=n"
service=ezusbrelay

fail() {
  echo "error: $*" >&2
  exit 1
}

for file in "$linux_tour" "$@"; do
  [ -e "$file" ] || fail "$file is missing: the Linux build that the DLLs are compared with" \
    "(ONDARO_LINUX_BUILD, set when this tree is configured) comes first: build it there, or" \
    "configure with -DONDARO_LINUX_BUILD=FOLDER of a built Linux tree (scripts/test builds one)"
done

wine_prefix_start "$prefix"
for stand_in in winusb setupapi; do
  cp "$stand_ins_dir/$stand_in.dll" "$WINEPREFIX/drive_c/windows/system32/$stand_in.dll"
done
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

winusb_status=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$stand_ins" timeout 240 wine "$winusb_tests" || winusb_status=$?
[ "$winusb_status" -ne 124 ] || echo "error: $(basename "$winusb_tests") did not finish within 240 s" >&2
[ "$winusb_status" -eq 0 ] || status=1

# ondactl.exe: its commands on the simulated instrument and a failed open
# explained, from its own folder beside the DLLs; then from the stand-ins'
# folder, through WinUSB, on an instrument that serve_instrument.exe serves to
# the relay driver's first device.
winusb_folder=$(dirname "$winusb_tests")
ondactl_folder=$(dirname "$ondactl")
ondactl_overrides=$WINEDLLOVERRIDES
ondactl_output=$prefix.ondactl.log
: >"$ondactl_output"
# Runs ondactl.exe with `expected` its exit status and `pattern` in its output.
ondactl_expects() {
  local expected=$1 pattern=$2 output exit_status=0
  shift 2
  output=$(cd "$ondactl_folder" && WINEDLLOVERRIDES=$ondactl_overrides \
    timeout 60 wine "$ondactl_folder/ondactl.exe" "$@" 2>&1) || exit_status=$?
  printf '$ ondactl %s\n%s\n' "$*" "$output" >>"$ondactl_output"
  if [ "$exit_status" -ne "$expected" ] || ! grep -q -- "$pattern" <<<"$output"; then
    echo "error: ondactl.exe $* exited with $exit_status (not $expected) or does not print" \
      "'$pattern'; see $ondactl_output" >&2
    status=1
  fi
}
printf ':0400000001020304F2\n:00000001FF\n' >"$ondactl_folder/ondactl-firmware.hex"
ondactl_expects 0 "version:     OndaSim FX2 1.0" --device sim info
ondactl_expects 0 "upload:      complete: 16000 samples" --device sim play --samples 16000
ondactl_expects 0 "upload:      complete: 10240 samples" --model compact --device sim play --samples 10240
ondactl_expects 0 "" --device sim restart stop
ondactl_expects 0 "4f 6e 64 61" --device sim send --pipe 1 11 receive --pipe 2
ondactl_expects 0 "" --device sim boot ondactl-firmware.hex
rm -f "$ondactl_folder/ondactl-firmware.hex"
ondactl_expects 1 "no device with ids 1234:5678" --device usb:1234:5678 info
ondactl_folder=$winusb_folder
ondactl_overrides="$WINEDLLOVERRIDES;$stand_ins"
ready=$winusb_folder/served.ready
stop=$winusb_folder/served.stop
rm -f "$ready" "$stop"
(cd "$winusb_folder" && timeout 90 wine "$winusb_folder/serve_instrument.exe" sim served.ready \
  served.stop) &
served=$!
deadline=$((SECONDS + 30))
until [ -e "$ready" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
ondactl_expects 0 "version:     OndaSim FX2 1.0" --device usb:04b4:8613 info
ondactl_expects 0 "usb:04b4:8613:0" list
touch "$stop"
wait "$served" || { echo "error: serve_instrument.exe failed" >&2; status=1; }
echo "ondactl.exe: every command answered as expected (transcript in $ondactl_output)"

# The largest upload of each DLL's own simulated instrument, as the dissector
# reads its capture.
declare -A largest_upload=([ondaro]=16000 [ondarino]=10240)
dissector=$(realpath "$(dirname "$0")/../../wireshark/ondaro.lua")
for linux_library in "$@"; do
  library=$(basename "$linux_library" .so)
  library=${library#lib}
  [ -n "${largest_upload[$library]:-}" ] ||
    fail "no largest upload of $library is known here: its case belongs in built_in_sim_test.cpp too"
  capture=built-in-$library.pcap
  samples=$(tshark -n -X "lua_script:$dissector" -r "$capture" -Y ondaro.upload.samples \
    -T fields -e ondaro.upload.samples 2>"$capture.log") || true
  if [ "$samples" != "${largest_upload[$library]}" ]; then
    echo "error: the dissector reads '$samples' from $capture, not an upload of" \
      "${largest_upload[$library]} samples; see $capture.log" >&2
    status=1
  else
    echo "$library: the dissector reads the upload of $samples samples in $capture"
  fi
done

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
# The tour of a DLL under Wine (`wine` through the relay driver, `winusb`
# through WinUSB to the same device, `built-in` on its own simulated
# instrument) against the Linux tour of its library.
compare_tour() {
  local library=$1 road=$2
  local tour_status=0 program=$tour options=() overrides=$WINEDLLOVERRIDES
  case $road in
    built-in) options=(--built-in) ;;
    winusb) options=(--winusb) program=$winusb_tour overrides="$overrides;$stand_ins" ;;
  esac
  WINEDLLOVERRIDES=$overrides timeout 60 wine "$program" "${options[@]}" "$library.dll" \
    "$library-$road.pcap" >"$library-$road.txt" || tour_status=$?
  [ "$tour_status" -ne 124 ] || fail "the $road tour of $library.dll did not finish within 60 s"
  [ "$tour_status" -eq 0 ] || fail "the $road tour of $library.dll failed (exit status $tour_status)"
  if ! diff -u "$library-linux.txt" "$library-$road.txt"; then
    echo "error: the exports of $library answer otherwise on Linux and under Wine ($road)" >&2
    status=1
  fi
  transfers "$library-$road.pcap" >"$library-$road.transfers" ||
    fail "tshark cannot read $tours/$library-$road.pcap"
  if ! diff -q "$library-linux.transfers" "$library-$road.transfers" >/dev/null; then
    echo "error: what reached the instrument differs between Linux and Wine ($road) for" \
      "$library: compare $tours/$library-linux.pcap and $library-$road.pcap" >&2
    status=1
  else
    echo "$library: the same $(wc -l <"$library-linux.transfers") records on Linux and under" \
      "Wine ($road)"
  fi
}

for linux_library in "$@"; do
  library=$(basename "$linux_library" .so)
  library=${library#lib}
  timeout 60 "$linux_tour" "$linux_library" "$library-linux.pcap" >"$library-linux.txt" ||
    fail "the tour of the Linux $library failed"
  transfers "$library-linux.pcap" >"$library-linux.transfers" ||
    fail "tshark cannot read $tours/$library-linux.pcap"
  [ -s "$library-linux.transfers" ] || fail "tshark reads no transfer from $tours/$library-linux.pcap"
  compare_tour "$library" wine
  compare_tour "$library" winusb
  compare_tour "$library" built-in
done
exit $status
