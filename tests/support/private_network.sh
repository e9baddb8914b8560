# Sourced by the tests that need daemons on fixed ports and sockets (rpcbind;
# dbus and avahi-daemon) or that broadcast and multicast: each runs in network
# and mount namespaces of its own, with its own /run, so that parallel tests and
# the machine's own daemons never meet and no packet leaves the machine.

# Runs "$@" again in new namespaces, unless it runs in them already.
enter_private_namespaces() {
  if [ "${ONDARO_PRIVATE_NAMESPACES:-}" != inside ]; then
    exec unshare --net --mount --propagation private \
      env ONDARO_PRIVATE_NAMESPACES=inside bash "$@"
  fi
}

# In the new namespaces: a /run of their own, and loopback up.
private_run_and_loopback() {
  mount -t tmpfs -o mode=755 private-run /run
  ip link set lo up
}

private_daemons=()
# Stops what was started, the last first: a server before the daemons it uses.
stop_private_daemons() {
  local i pid
  for ((i = ${#private_daemons[@]} - 1; i >= 0; i--)); do
    pid=${private_daemons[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  private_daemons=()
}

# Waits up to 10 s (or $wait_seconds) for a command to succeed.
wait_until() {
  local tries=0 most=$((${wait_seconds:-10} * 10))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge "$most" ]; then
      echo "not ready after ${wait_seconds:-10} s: $*" >&2
      return 1
    fi
    sleep 0.1
  done
}

start_rpcbind() {
  mkdir -p /run/rpcbind
  rpcbind -f -w &
  private_daemons+=($!)
  wait_until rpcinfo -p 127.0.0.1
}

# The system bus and avahi-daemon, as root and without a chroot: the
# namespaces are the confinement here.
start_avahi() {
  mkdir -p /run/dbus /run/avahi-daemon
  dbus-daemon --system --nofork --nopidfile &
  private_daemons+=($!)
  wait_until test -S /run/dbus/system_bus_socket
  start_avahi_daemon
}

# avahi-daemon alone, on the running system bus; its process in avahi_pid.
start_avahi_daemon() {
  avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -s &
  avahi_pid=$!
  private_daemons+=($avahi_pid)
  wait_until avahi-daemon --check
}
