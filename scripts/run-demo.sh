#!/usr/bin/env bash
# Starts the demo site on 127.0.0.1 and opens Tunebasket pointed at it; stops the site when
# the program ends.
#   scripts/run-demo.sh BUILD_DIR
# The site takes port 8610 (the program's built-in address) or, when that port is busy, a
# free port that the program is told through its TUNEBASKET_* environment variables.
# Without a display the program runs on a private Xvfb server, which is said plainly.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/run-demo.sh BUILD_DIR}" && pwd)
program="$build/app/tunebasket"
[[ -x $program ]] || { echo "No program at $program: build first (./run does)." >&2; exit 1; }

workdir=$(mktemp -d)
site_pid=""
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [[ -n $site_pid ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the site on the given port and prints the port it listens on; fails when it
# could not start there.
start_site() {
  : >"$workdir/site.out"
  python3 "$root/site/fixture_site.py" --demo --port "$1" >"$workdir/site.out" 2>"$workdir/site.err" &
  site_pid=$!
  for _ in $(seq 100); do
    if grep -q '^PORT ' "$workdir/site.out"; then
      sed -n 's/^PORT \([0-9]*\).*/\1/p' "$workdir/site.out" | head -n 1
      return 0
    fi
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=""
  return 1
}

if ! port=$(start_site 8610); then
  echo "Port 8610 is busy; starting the demo site on a free port instead."
  port=$(start_site 0) || { cat "$workdir/site.err" >&2; echo "The demo site did not start." >&2; exit 1; }
fi
echo "Demo site: http://127.0.0.1:$port/"
export TUNEBASKET_CATALOGUE_HOST="127.0.0.1:$port"
export TUNEBASKET_FILE_HOST="127.0.0.1:$port"
export TUNEBASKET_AUTHOR_URL="http://127.0.0.1:$port/author/"
export TUNEBASKET_AUTHOR_LABEL="作者博客 127.0.0.1:$port/author"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [[ -s $workdir/display ]] && break
    sleep 0.05
  done
  [[ -s $workdir/display ]] || { cat "$workdir/xvfb.log" >&2; echo "Xvfb did not start." >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$workdir/display")"
  echo "No display found: Tunebasket runs on a virtual X server (Xvfb, DISPLAY=$DISPLAY) that"
  echo "nobody can see. Run ./run from a desktop session to use the window; Ctrl-C ends it."
fi

# The program writes its skin files into its working directory: keep them in the build.
cd "$build"
echo "Starting Tunebasket; click 获取 to list the newest uploads."
"$program" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
