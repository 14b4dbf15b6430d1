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

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
ours=()
theirs=()
oursCpu=()
theirsCpu=()
for _ in $(seq "$runs"); do
  line=$("$build/bench/matcher_bench" --rows "$rows" --iterations "$iterations")
  echo "$line"
  ours+=("$(field rows_per_s "$line")")
  oursCpu+=("$(field cpu_ms "$line")")
  line=$(node "$root/bench/matcher_bench.js" "$page" "$iterations")
  echo "$line"
  theirs+=("$(field rows_per_s "$line")")
  theirsCpu+=("$(field cpu_ms "$line")")
done
python3 - "${ours[*]}" "${theirs[*]}" "${oursCpu[*]}" "${theirsCpu[*]}" <<'PY'
import statistics, sys
ours, node, ours_cpu, node_cpu = ([float(x) for x in arg.split()] for arg in sys.argv[1:5])
o, n = statistics.median(ours), statistics.median(node)
print(f"median rows/s: c++ {o:.0f}, node {n:.0f}; ratio c++/node = {o / n:.2f}")
oc, nc = statistics.median(ours_cpu), statistics.median(node_cpu)
print(f"median cpu ms per page: c++ {oc:.2f}, node {nc:.2f}; speed ratio c++/node = {nc / oc:.2f}")
PY
