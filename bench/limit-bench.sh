#!/usr/bin/env bash
# Bandwidth limit benchmark: how close `tunebasket-fetch --limit-rate RATE` keeps to RATE over
# about 30 s, fetching from nginx on 127.0.0.1 (no limit of its own), for one download and for
# three at once (-j 3, sharing the one limit). Peers in the same run: curl --limit-rate (one
# download) and aria2c --max-overall-download-limit (one, and three at once). Every file's
# sha256 is checked. Prints each client's achieved rate against RATE, its CPU time and, for
# three at once, when the first and the last file finished (a fair share ends them together).
#
#   bench/limit-bench.sh [BUILD_DIR]        (default: build; tunebasket-fetch is built there)
#
# Environment: BENCH_RATE (2m: k, m 1024-based), BENCH_SECONDS (30).
# Takes about three minutes; writes nothing outside a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${TUNEBASKET_BUILD_DIR:-build}}
rate_text=${BENCH_RATE:-2m}
seconds=${BENCH_SECONDS:-30}

case "$rate_text" in
  *k|*K) rate=$((${rate_text%?} * 1024)) ;;
  *m|*M) rate=$((${rate_text%?} * 1024 * 1024)) ;;
  *) rate=$rate_text ;;
esac

source bench/download-common.sh
bench_install curl:curl aria2c:aria2 nginx:nginx-light python3:python3
bench_build_fetch "$build"
bench_work limit-bench

# The files: one of RATE x SECONDS bytes, and three of a third of that each.
one_size=$((rate * seconds))
part_size=$((one_size / 3))
echo "== preparing files: one of $one_size bytes, three of $part_size"
head -c "$one_size" /dev/urandom > "$work/files/song.m4a"
for i in 1 2 3; do head -c "$part_size" /dev/urandom > "$work/files/part$i.m4a"; done
declare -A expected
for name in song part1 part2 part3; do
  expected[$name]=$(sha256sum "$work/files/$name.m4a" | cut -d' ' -f1)
done
port=$(free_port)
bench_nginx "" "server { listen 127.0.0.1:$port; root $work/files; }" "$port"
base="http://127.0.0.1:$port"

now() { date +%s.%N; }
check() {
  [ "$(sha256sum "$1" | cut -d' ' -f1)" = "${expected[$2]}" ] || { echo "checksum mismatch: $1" >&2; exit 1; }
}
# report LABEL BYTES SECONDS CPU [EXTRA]
report() {
  awk -v label="$1" -v bytes="$2" -v t="$3" -v cpu="$4" -v rate="$rate" -v extra="${5:-}" 'BEGIN {
    got = bytes / t
    printf "| %s | %.1f | %.3f | %+.1f %% | %.2f | %s |\n", label, t, got / 1048576, (got / rate - 1) * 100, cpu, extra }'
}
# timed OUT_PREFIX COMMAND...: runs it under time(1); sets $elapsed and $cpu.
timed() {
  local log="$work/time.txt"
  local start; start=$(now)
  /usr/bin/time -f '%U %S' -o "$log" "$@" >/dev/null 2>&1
  elapsed=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
  cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$log")
}
# The seconds from `start` to each file's modification time: first and last.
finish_spread() {
  local start=$1; shift
  stat -c %.3Y "$@" | sort -n | awk -v s="$start" 'NR == 1 { first = $1 } { last = $1 } END { printf "first %.1f s, last %.1f s", first - s, last - s }'
}

rows="$work/rows.txt"
: > "$rows"

echo "== one download at $rate_text/s"
rm -rf "$work/out"/*
timed "$fetch" --limit-rate "$rate_text" "$base/song.m4a" "$work/out/song.m4a"
check "$work/out/song.m4a" song
report "tunebasket-fetch (one)" "$one_size" "$elapsed" "$cpu" >> "$rows"
rm -rf "$work/out"/*
timed curl -sf --limit-rate "$rate_text" -o "$work/out/song.m4a" "$base/song.m4a"
check "$work/out/song.m4a" song
report "curl (one)" "$one_size" "$elapsed" "$cpu" >> "$rows"
rm -rf "$work/out"/*
timed aria2c -q -x5 -s5 --max-overall-download-limit="$rate_text" -d "$work/out" -o song.m4a "$base/song.m4a"
check "$work/out/song.m4a" song
report "aria2c -x5 -s5 (one)" "$one_size" "$elapsed" "$cpu" >> "$rows"

echo "== three downloads at once, $rate_text/s together"
list="$work/list.txt"
: > "$list"
for i in 1 2 3; do echo "$base/part$i.m4a $work/out/part$i.m4a" >> "$list"; done
rm -rf "$work/out"/*
start=$(date +%s.%N)
timed "$fetch" --limit-rate "$rate_text" -j 3 -i "$list"
for i in 1 2 3; do check "$work/out/part$i.m4a" "part$i"; done
report "tunebasket-fetch -j 3" "$((part_size * 3))" "$elapsed" "$cpu" \
  "$(finish_spread "$start" "$work/out"/part*.m4a)" >> "$rows"
rm -rf "$work/out"/*
: > "$work/aria-list.txt"
for i in 1 2 3; do printf '%s\n  out=part%s.m4a\n' "$base/part$i.m4a" "$i" >> "$work/aria-list.txt"; done
start=$(date +%s.%N)
timed aria2c -q -j 3 -x5 -s5 --max-overall-download-limit="$rate_text" -d "$work/out" -i "$work/aria-list.txt"
for i in 1 2 3; do check "$work/out/part$i.m4a" "part$i"; done
report "aria2c -j 3 -x5 -s5" "$((part_size * 3))" "$elapsed" "$cpu" \
  "$(finish_spread "$start" "$work/out"/part*.m4a)" >> "$rows"

echo
echo "Limit $rate_text/s ($rate bytes/s), $seconds s of it:"
echo
echo "| client | time s | MiB/s | vs limit | CPU s | files finished |"
echo "|---|---:|---:|---:|---:|---|"
cat "$rows"
