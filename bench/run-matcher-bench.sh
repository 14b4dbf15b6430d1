#!/usr/bin/env bash
# Builds the matcher benchmark, times it and node's RegExp on the same page, prints both
# and the ratio (ours / node, rows per second; above 1 means ours is faster).
#   bench/run-matcher-bench.sh [ROWS] [ITERATIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${TUNEBASKET_BENCH_BUILD_DIR:-$root/build-bench}
rows=${1:-10000}
iterations=${2:-21}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNEBASKET_WITH_GUI=OFF >/dev/null
cmake --build "$build" --target matcher_bench -j "$(nproc)" >/dev/null

page=$(mktemp --suffix=.html)
trap 'rm -f "$page"' EXIT
ours=$("$build/bench/matcher_bench" --rows "$rows" --iterations "$iterations" --write-page "$page")
theirs=$(node "$root/bench/matcher_bench.js" "$page" "$iterations")
echo "$ours"
echo "$theirs"
rate() { sed -n 's/.*rows_per_s=\([0-9.]*\).*/\1/p' <<<"$1"; }
python3 -c "import sys; print('ratio c++/node = %.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" \
  "$(rate "$ours")" "$(rate "$theirs")"
