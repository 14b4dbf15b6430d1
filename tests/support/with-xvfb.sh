#!/usr/bin/env bash
# Runs a command under a private Xvfb display, for window tests that need a real X server
# (the embedded browser, screenshots). The display number is chosen by Xvfb itself, so
# parallel runs never collide; the server ends with the command.
#   tests/support/with-xvfb.sh <command> [arguments...]
set -euo pipefail

workdir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

for _ in $(seq 600); do  # up to half a minute on a loaded machine
  [[ -s $workdir/display ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$workdir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display=$(head -n 1 "$workdir/display")
[[ -n $display ]] || { echo "Xvfb did not start" >&2; exit 1; }

status=0
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
