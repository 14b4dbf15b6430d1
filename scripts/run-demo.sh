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
program_pid=""
cleanup() {
  set +e  # a failed kill or a killed child's status must not cut the cleanup short
  # The program (with its Xvfb, when there is one) runs in a session of its own: end it whole.
  [[ -n $program_pid ]] && kill -- "-$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [[ -n $site_pid ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the site on the given port and sets `port` to the port it listens on; fails when
# it could not start there. Runs in this shell (not a subshell) so cleanup knows site_pid.
start_site() {
  : >"$workdir/site.out"
  python3 "$root/site/fixture_site.py" --demo --port "$1" >"$workdir/site.out" 2>"$workdir/site.err" &
  site_pid=$!
  for _ in $(seq 100); do
    if grep -q '^PORT ' "$workdir/site.out"; then
      port=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$workdir/site.out" | head -n 1)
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

if ! start_site 8610; then
  echo "Port 8610 is busy; starting the demo site on a free port instead."
  start_site 0 || { cat "$workdir/site.err" >&2; echo "The demo site did not start." >&2; exit 1; }
fi
echo "Demo site: http://127.0.0.1:$port/"
export TUNEBASKET_CATALOGUE_HOST="127.0.0.1:$port"
export TUNEBASKET_FILE_HOST="127.0.0.1:$port"
export TUNEBASKET_AUTHOR_URL="http://127.0.0.1:$port/author/"
export TUNEBASKET_AUTHOR_LABEL="博客 127.0.0.1:$port"

launcher=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display found: Tunebasket runs on a virtual X server (Xvfb) that nobody can see."
  echo "Run ./run from a desktop session to use the window; Ctrl-C ends it."
  launcher=("$root/tests/support/with-xvfb.sh")
fi

# The program writes its skin files into its working directory: keep them in the build.
cd "$build"
echo "Starting Tunebasket; click 获取 to list the newest uploads."
setsid "${launcher[@]}" "$program" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
exit "$status"
