#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own, with loopback and
# an rpcbind of its own, which it stops after.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/private_network.sh"
enter_private_namespaces "$0" "$@"
private_run_and_loopback
trap stop_private_daemons EXIT
start_rpcbind
"$@"
