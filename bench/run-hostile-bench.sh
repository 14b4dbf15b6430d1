#!/usr/bin/env bash
# Builds the hostile-site benchmark and runs every case in a process of its own (so each
# peak resident size is that case's), each under a private Xvfb.
#   bench/run-hostile-bench.sh [CASE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${TUNEBASKET_BENCH_BUILD_DIR:-$root/build}
cases=("$@")
[ "${#cases[@]}" -gt 0 ] || cases=(normal unfinished-rows unfinished-links many-rows endless stall)

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target hostile_site_bench >/dev/null
for name in "${cases[@]}"; do
  "$root/tests/support/with-xvfb.sh" "$build/bench/hostile_site_bench" "$name" 2>/dev/null || echo "$name: threads or descriptors left over (exit $?)"
done
