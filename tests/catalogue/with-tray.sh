#!/usr/bin/env bash
# Runs a window test with a tray: a private session bus with a StatusNotifierWatcher on it
# (tray_host), so the program's tray icon has a panel to show in. The test finds the bus in
# TB_TEST_SESSION_BUS, the icons registered in TB_TRAY_LOG and the host in TB_TRAY_HOST.
#   tests/catalogue/with-tray.sh <tray_host> <command> [arguments...]
set -euo pipefail

host=$1
shift
workdir=$(mktemp -d)
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$workdir/bus"
address=$(sed -n 1p "$workdir/bus")
pid=$(sed -n 2p "$workdir/bus")
[[ -n $address && -n $pid ]] || { echo "no private session bus" >&2; exit 1; }
cleanup() {
  [[ -n ${watcher_pid:-} ]] && kill "$watcher_pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

export DBUS_SESSION_BUS_ADDRESS=$address
: >"$workdir/tray.log"
"$host" watch "$workdir/tray.log" >"$workdir/watcher.out" &
watcher_pid=$!
for _ in $(seq 600); do  # up to half a minute on a loaded machine
  grep -q ready "$workdir/watcher.out" 2>/dev/null && break
  kill -0 "$watcher_pid" 2>/dev/null || { echo "tray host did not start" >&2; exit 1; }
  sleep 0.05
done

status=0
TB_TEST_SESSION_BUS=$address TB_TRAY_LOG="$workdir/tray.log" TB_TRAY_HOST=$host "$@" || status=$?
exit "$status"
