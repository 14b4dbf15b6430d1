#!/usr/bin/env bash
# Builds the matcher benchmark and times it and node's RegExp on the same pages, runs taken
# in turn so that both see the same machine load. Pages: the catalogue and the search page
# of 10,000 rows, and a search page written as one line of 600 rows without a red part.
# Prints every run, then per page the median CPU time of each and their ratio (ours / node;
# below 1 means ours is faster), and the same for the fastest iteration of all runs, the
# figure least disturbed by other load on the machine.
#   bench/run-matcher-bench.sh [RUNS]          (default 5)
# MATCHER_BENCH_PAGES picks pages (default "catalogue search one-line").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${TUNEBASKET_BENCH_BUILD_DIR:-$root/build-bench}
runs=${1:-5}
pages=${MATCHER_BENCH_PAGES:-catalogue search one-line}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNEBASKET_WITH_GUI=OFF >/dev/null
cmake --build "$build" --target matcher_bench -j 2 >/dev/null

page=$(mktemp --suffix=.html)
trap 'rm -f "$page"' EXIT
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }

summary=()
for kind in $pages; do
  if [ "$kind" = one-line ]; then rows=600 iterations=1; else rows=10000 iterations=21; fi
  "$build/bench/matcher_bench" --page "$kind" --rows "$rows" --iterations 1 --write-page "$page" >/dev/null
  ours=()
  theirs=()
  oursMin=()
  theirsMin=()
  echo "== $kind ($rows rows)"
  for _ in $(seq "$runs"); do
    line=$("$build/bench/matcher_bench" --page "$kind" --rows "$rows" --iterations "$iterations")
    echo "$line"
    ours+=("$(field cpu_ms "$line")")
    oursMin+=("$(field min_cpu_ms "$line")")
    line=$(node "$root/bench/matcher_bench.js" "$page" "$kind" "$iterations")
    echo "$line"
    theirs+=("$(field cpu_ms "$line")")
    theirsMin+=("$(field min_cpu_ms "$line")")
  done
  summary+=("$(python3 - "$kind" "${ours[*]}" "${theirs[*]}" "${oursMin[*]}" "${theirsMin[*]}" <<'PY'
import statistics, sys
kind = sys.argv[1]
ours, node, ours_min, node_min = ([float(x) for x in arg.split()] for arg in sys.argv[2:6])
o, n = statistics.median(ours), statistics.median(node)
om, nm = min(ours_min), min(node_min)
print(f"{kind}: cpu ms per page, median: ours {o:.3f}, node {n:.3f}, ours / node = {o / n:.3f}; "
      f"fastest: ours {om:.3f}, node {nm:.3f}, ours / node = {om / nm:.3f}")
PY
)")
done
printf '%s\n' "${summary[@]}"
