#!/usr/bin/env bash
# Builds the matcher benchmark and times it and node's RegExp on the same page, several runs
# taken in turn so that both see the same machine load. Prints every run, the medians and
# their ratio (ours / node, rows per second; above 1 means ours is faster).
#   bench/run-matcher-bench.sh [ROWS] [ITERATIONS] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${TUNEBASKET_BENCH_BUILD_DIR:-$root/build-bench}
rows=${1:-10000}
iterations=${2:-21}
runs=${3:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNEBASKET_WITH_GUI=OFF >/dev/null
cmake --build "$build" --target matcher_bench -j "$(nproc)" >/dev/null

page=$(mktemp --suffix=.html)
trap 'rm -f "$page"' EXIT
"$build/bench/matcher_bench" --rows "$rows" --iterations 1 --write-page "$page" >/dev/null

rate() { sed -n 's/.*rows_per_s=\([0-9.]*\).*/\1/p' <<<"$1"; }
ours=()
theirs=()
for _ in $(seq "$runs"); do
  line=$("$build/bench/matcher_bench" --rows "$rows" --iterations "$iterations")
  echo "$line"
  ours+=("$(rate "$line")")
  line=$(node "$root/bench/matcher_bench.js" "$page" "$iterations")
  echo "$line"
  theirs+=("$(rate "$line")")
done
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
node = [float(x) for x in sys.argv[2].split()]
o, n = statistics.median(ours), statistics.median(node)
print(f"median rows/s: c++ {o:.0f}, node {n:.0f}; ratio c++/node = {o / n:.2f}")
PY
