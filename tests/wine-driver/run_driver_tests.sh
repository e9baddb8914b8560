#!/usr/bin/env bash
# Runs the Windows test programs against the relay driver under Wine, in a
# prefix of their own with the driver installed as a kernel service:
#   run_driver_tests.sh PREFIX_DIR DRIVER_SYS TESTS_EXE
set -euo pipefail
source "$(dirname "$0")/../wine/wine_prefix.sh"

prefix=$1
driver=$2
tests=$3
service=ezusbrelay

fail() {
  echo "error: $*" >&2
  exit 1
}

wine_prefix_start "$prefix"
# One session for the whole run: a driver lives as long as its session.
wineserver -p || fail "the wineserver of $WINEPREFIX does not start"

cp "$driver" "$WINEPREFIX/drive_c/windows/system32/drivers/$service.sys"
# The first program of a session lends its output to the services that it
# starts, for as long as they run: to a file, never to a pipe.
log=$prefix.driver.log
if ! wine sc query "$service" >"$log" 2>&1; then
  wine sc create "$service" type= kernel start= auto \
    binPath= "C:\\windows\\system32\\drivers\\$service.sys" >>"$log" 2>&1 ||
    fail "cannot install the relay driver as a service; see $log"
fi
wine sc start "$service" >>"$log" 2>&1 || true  # or it is running already
for _ in $(seq 100); do
  wine sc query "$service" 2>&1 | grep -q RUNNING && break
  sleep 0.1
done
wine sc query "$service" 2>&1 | grep -q RUNNING || fail "the relay driver does not start; see $log"

timeout 240 wine "$tests"
