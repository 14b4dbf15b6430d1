#!/usr/bin/env bash
# Runs every fuzz target of a build for SECONDS each and fails when any of them finds a
# crash, a leak, a sanitizer report or an input that runs too long.
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
#
# Each target starts from a copy of its seed corpus (tests/fuzz/corpus/<target>/), so the
# corpus in the repository stays small; what the run found is dropped with the copy. Inputs
# that fail are kept in BUILD_DIR/fuzz-findings/ to be replayed: BUILD_DIR/tests/fuzz/<target> FILE
set -uo pipefail

build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
findings="$build/fuzz-findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

targets=("$build"/tests/fuzz/fuzz_*)
if [ ! -x "${targets[0]}" ]; then
  echo "no fuzz targets in $build/tests/fuzz (configure with -DTUNEBASKET_FUZZ=ON)" >&2
  exit 2
fi

failed=0
printf '%-22s %12s %8s  %s\n' target executions seconds result
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$name/"* "$corpus/" 2>/dev/null || true
  log="$work/$name.log"
  # halt_on_error keeps UBSan reports fatal; leaks are reported at the end of each input.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$name-" >"$log" 2>&1
  status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $status)"
    failed=1
  fi
  printf '%-22s %12s %8s  %s\n' "$name" "${executions:-?}" "$seconds" "$result"
  if [ "$status" -ne 0 ]; then
    grep -E "ERROR|SUMMARY|runtime error|broken promise|Test unit written|==[0-9]+==" "$log" | head -20 | sed 's/^/    /'
    cp "$log" "$findings/$name.log"
  fi
done
exit "$failed"
