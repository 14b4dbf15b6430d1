#!/usr/bin/env bash
# Continuing benchmark: tunebasket-fetch -n 5 fetches one file from nginx on 127.0.0.1 (with
# limit_rate on every connection, so a run lasts long enough to be cut), first whole, then
# cut half-way by SIGKILL or SIGINT and finished with -c. Every saved file's sha256 is
# checked. Prints, per way of stopping: the median time of a fresh run and of the continuing
# run, the bytes the continuing run fetched, and the bytes the server sent for the stopped
# run and its continuation together, against the file's size.
#
#   bench/continue-bench.sh [BUILD_DIR]        (default: build; tunebasket-fetch is built there)
#
# Environment: BENCH_SIZE_MIB (256), BENCH_CAP (20m per connection), BENCH_RUNS (3).
# Takes about a minute; writes nothing outside a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${TUNEBASKET_BUILD_DIR:-build}}
size_mib=${BENCH_SIZE_MIB:-256}
cap=${BENCH_CAP:-20m}
runs=${BENCH_RUNS:-3}

source bench/download-common.sh
bench_install curl:curl nginx:nginx-light python3:python3
bench_build_fetch "$build"
bench_work continue-bench
bench_song "$size_mib"
size=$((size_mib * 1024 * 1024))
port=$(free_port)
bench_nginx "log_format sent '\$body_bytes_sent';
  access_log $work/access.log sent;" "server { listen 127.0.0.1:$port; root $work/files; limit_rate $cap; }" "$port"
url="http://127.0.0.1:$port/song.m4a"

out="$work/out/song.m4a"
now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
log_lines() { wc -l < "$work/access.log"; }
sent_since() { tail -n +"$(($1 + 1))" "$work/access.log" | awk '{ s += $1 } END { print s + 0 }'; }
check_file() {
  [ "$(sha256sum "$out" | cut -d' ' -f1)" = "$expected" ] || { echo "checksum mismatch ($1)" >&2; exit 1; }
  [ ! -e "$out.tbrecord" ] || { echo "record left behind ($1)" >&2; exit 1; }
}
# Waits until nginx has logged every request of a stopped run (it notices the closed
# connections at its next write).
settle() { sleep 1; }

results="$work/results.txt"
: > "$results"
echo "== fresh runs: $runs"
for _ in $(seq "$runs"); do
  rm -f "$out"*
  start=$(now)
  "$fetch" -n 5 "$url" "$out" 2>/dev/null
  echo "fresh $(since "$start") $size $size" >> "$results"
  check_file fresh
done
fresh_median=$(awk '$1 == "fresh" { print $2 }' "$results" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
cut_after=$(awk -v t="$fresh_median" 'BEGIN { printf "%.2f", t / 2 }')

for signal in KILL INT; do
  echo "== SIG$signal after $cut_after s, then -c: $runs runs"
  for _ in $(seq "$runs"); do
    rm -f "$out"*
    before=$(log_lines)
    "$fetch" -n 5 "$url" "$out" 2>"$work/stopped.err" &
    pid=$!
    sleep "$cut_after"
    kill -"$signal" "$pid"
    wait "$pid" 2>/dev/null || true
    settle
    stopped_sent=$(sent_since "$before")
    before=$(log_lines)
    start=$(now)
    "$fetch" -n 5 -c "$url" "$out" 2>/dev/null
    elapsed=$(since "$start")
    settle
    continued_sent=$(sent_since "$before")
    echo "$signal $elapsed $continued_sent $((stopped_sent + continued_sent))" >> "$results"
    check_file "SIG$signal"
  done
done

echo
echo "sha256 of every saved file matched the source; no record was left behind."
python3 - "$results" "$size" "$cap" <<'PY'
import statistics, sys
path, size, cap = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = {}
for line in open(path):
    kind, seconds, fetched, total = line.split()
    rows.setdefault(kind, []).append((float(seconds), int(fetched), int(total)))
fresh = statistics.median(r[0] for r in rows["fresh"])
mib = 1024 * 1024
print(f"\n{size / mib:.0f} MiB file, nginx limit_rate {cap} per connection, 5 connections, medians of {len(rows['fresh'])} runs")
print("| run | time s | vs fresh | fetched by this run MiB | sent in all (stopped + continued) / size |")
print("|---|---:|---:|---:|---:|")
print(f"| fresh | {fresh:.2f} | 1.00x | {size / mib:.1f} | 1.000 |")
for kind, label in (("KILL", "-c after SIGKILL at half time"), ("INT", "-c after SIGINT at half time")):
    data = rows[kind]
    seconds = statistics.median(r[0] for r in data)
    fetched = statistics.median(r[1] for r in data)
    total = statistics.median(r[2] for r in data)
    worst = max(r[2] for r in data)
    print(f"| {label} | {seconds:.2f} | {seconds / fresh:.2f}x | {fetched / mib:.1f} | {total / size:.3f} (worst {worst / size:.3f}) |")
PY
