#!/usr/bin/env bash
# Discovery as lxi-tools does it, between two network namespaces that this test
# makes, joined by a veth pair: the server's, with its own rpcbind (and dbus
# with avahi-daemon for mDNS), and the client's (with its own for mDNS).
#   discovery_test.sh vxi11|mdns SERVER-PROGRAM [ARGUMENT...]
# The server program is started with --listen and the server side's address.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/private_network.sh"

server_address=10.77.0.1
client_address=10.77.0.2

# The client side: waits for its end of the pair, then looks for the server.
client_side() {
  local how=$1 found
  private_run_and_loopback
  trap stop_private_daemons EXIT
  wait_until ip link show veth-client
  ip addr add "$client_address/24" broadcast + dev veth-client
  ip link set veth-client up
  # The server is up once its rpcbind knows the VXI-11 core channel.
  wait_until bash -c "rpcinfo -p $server_address | grep -q '^ *395183 '"
  if [ "$how" = vxi11 ]; then
    # The server's rpcbind answers the broadcast; lxi asks each answer *IDN? over VXI-11.
    found=$(lxi discover -t 2)
    echo "$found"
    grep -q "Found \"ONDARO,.*\" on address $server_address" <<<"$found"
  else
    start_avahi
    # Each instrument's three services, as lxi-tools and avahi-browse find them.
    wait_until bash -c "avahi-browse -ptr _scpi-raw._tcp | grep -q '^=.*$server_address'"
    found=$(avahi-browse -ptr _scpi-raw._tcp; avahi-browse -ptr _vxi-11._tcp; avahi-browse -ptr _lxi._tcp)
    echo "$found"
    for service in _scpi-raw._tcp _vxi-11._tcp _lxi._tcp; do
      grep -q "^=;veth-client;IPv4;.*;$service;local;.*;$server_address;" <<<"$found"
    done
    found=$(lxi discover -m -t 3)
    echo "$found"
    for service in lxi vxi-11 scpi-raw; do
      grep -q "$service service on port" <<<"$found"
    done
    # The server's avahi-daemon is started again: the server announces again.
    touch "$sync/found"
    wait_seconds=30 wait_until test -e "$sync/announced-again"
    wait_until bash -c "avahi-browse -ptr _scpi-raw._tcp | grep -q '^=.*$server_address'"
  fi
}

announced_twice() {
  [ "$(grep -c 'mdns: announced' "$sync/server.log")" -ge 2 ]
}

in_namespace_of_its_own() {
  [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]
}

server_side() {
  local how=$1 client
  shift
  private_run_and_loopback
  trap stop_private_daemons EXIT
  start_rpcbind
  [ "$how" = vxi11 ] || start_avahi
  # Where the two sides tell each other how far they are.
  sync=$(mktemp -d)
  trap 'stop_private_daemons; rm -rf "$sync"' EXIT
  unshare --net --mount --propagation private \
    env ONDARO_PRIVATE_NAMESPACES=inside ONDARO_DISCOVERY_SYNC="$sync" bash "$0" client-side "$how" &
  client=$!
  # Once the client has its own namespace, its end of the pair goes there.
  wait_until in_namespace_of_its_own "$client"
  ip link add veth-server type veth peer name veth-client netns "$client"
  ip addr add "$server_address/24" broadcast + dev veth-server
  ip link set veth-server up
  "$@" --listen "$server_address" 2> >(tee "$sync/server.log" >&2) &
  private_daemons+=($!)
  if [ "$how" = mdns ]; then
    wait_seconds=60 wait_until test -e "$sync/found"
    kill "$avahi_pid"
    wait "$avahi_pid" || true
    start_avahi_daemon
    wait_seconds=20 wait_until announced_twice
    touch "$sync/announced-again"
  fi
  wait "$client"
}

case "${1:-}" in
  client-side)
    sync=$ONDARO_DISCOVERY_SYNC
    client_side "$2"
    ;;
  vxi11 | mdns)
    enter_private_namespaces "$0" "$@"
    server_side "$@"
    ;;
  *)
    echo "usage: $0 vxi11|mdns SERVER-PROGRAM [ARGUMENT...]" >&2
    exit 2
    ;;
esac
