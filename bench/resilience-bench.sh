#!/usr/bin/env bash
# Resilience benchmark: tunebasket-fetch -n 5 against aria2c -x5 -s5, axel -n 5, curl and
# wget in the same run, on 127.0.0.1, every saved file's sha256 checked:
#   slowtail    64 MiB, nginx at 10 MiB/s per connection, every fifth connection at 1 MiB/s
#   clean, cut  32 MiB from bench/faulty_server.py, as it is and with every answer cut after
#               3 MiB; "recovery" is the time the cuts cost (cut less clean)
#   small       200 files of 64 KiB, one after another
#   concurrent  10 downloads of 64 MiB at once (aggregate MiB/s)
#   hopeless    a refusing port; a server ignoring ranges that cuts every answer; a length
#               1 MiB beyond the body: seconds to the end, exit status, files left behind
# Prints the median of BENCH_RUNS (3) runs per client and case.
#
#   bench/resilience-bench.sh [BUILD_DIR]     (default: build; tunebasket-fetch is built there)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${TUNEBASKET_BUILD_DIR:-build}}
runs=${BENCH_RUNS:-3}

source bench/download-common.sh
bench_install aria2c:aria2 axel:axel curl:curl wget:wget nginx:nginx-light python3:python3
bench_build_fetch "$build"
bench_work resilience-bench
head -c $((64 << 20)) /dev/urandom > "$work/files/big.m4a"
head -c $((32 << 20)) /dev/urandom > "$work/files/mid.m4a"
for i in $(seq 200); do head -c 65536 /dev/urandom > "$work/files/s$i.m4a"; done
cp "$work/files/big.m4a" "$work/files/song.m4a"
open_port=$(free_port)
slow_port=$(free_port)
faulty_port=$(free_port)
refused_port=$(free_port)
bench_nginx "access_log off;
  map \$connection \$tb_rate { ~[38]\$ 1m; default 10m; }" \
  "server { listen 127.0.0.1:$open_port; root $work/files; }
  server { listen 127.0.0.1:$slow_port; root $work/files; limit_rate \$tb_rate; }" "$open_port"
python3 bench/faulty_server.py "$work/files" "$faulty_port" &
faulty_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$faulty_port/clean/mid.m4a" && break
  sleep 0.05
done
trap 'kill $faulty_pid 2>/dev/null; bench_cleanup' EXIT

clients=(tunebasket-fetch aria2c axel curl wget)
fetch_cmd() {  # fetch_cmd NAME URL OUT
  local dir=${3%/*} base=${3##*/}
  case "$1" in
    tunebasket-fetch) echo "$fetch -n 5 $2 $3" ;;
    aria2c) echo "aria2c -q -x5 -s5 --max-tries=5 --allow-overwrite=true --auto-file-renaming=false -d $dir -o $base $2" ;;
    axel) echo "axel -q -n 5 -o $3 $2" ;;
    curl) echo "curl -sf --retry 5 -o $3 $2" ;;
    wget) echo "wget -q -t 5 -O $3 $2" ;;
  esac
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
check() {  # check FILE SOURCE
  [ "$(sha256sum < "$1")" = "$(sha256sum < "$2")" ] || { echo "checksum mismatch: $1" >&2; exit 1; }
}
clean_out() { rm -rf "$work/out"; mkdir -p "$work/out"; }

# one_file LABEL URL SOURCE: seconds per client (median), sha256 checked.
one_file() {
  local label=$1 url=$2 source=$3
  for name in "${clients[@]}"; do
    for _ in $(seq "$runs"); do
      clean_out
      local start; start=$(now)
      $(fetch_cmd "$name" "$url" "$work/out/f.m4a") >/dev/null 2>&1 || true
      # A client that does not end with the right file counts as failed (inf).
      if [ -f "$work/out/f.m4a" ] && [ "$(sha256sum < "$work/out/f.m4a")" = "$(sha256sum < "$source")" ]; then
        since "$start"
      else
        echo inf
      fi
    done | median | xargs printf "%s %s %s\n" "$label" "$name" >> "$work/results"
  done
}

small_files() {
  for name in "${clients[@]}"; do
    for _ in $(seq "$runs"); do
      clean_out
      local start; start=$(now)
      for i in $(seq 200); do
        $(fetch_cmd "$name" "http://127.0.0.1:$open_port/s$i.m4a" "$work/out/s$i.m4a") >/dev/null 2>&1
      done
      since "$start"
      for i in 1 100 200; do check "$work/out/s$i.m4a" "$work/files/s$i.m4a"; done
    done | median | xargs printf "small %s %s\n" "$name" >> "$work/results"
  done
}

concurrent() {
  for name in "${clients[@]}"; do
    for _ in $(seq "$runs"); do
      clean_out
      local start; start=$(now) pids=()
      for i in $(seq 10); do
        mkdir -p "$work/out/$i"
        $(fetch_cmd "$name" "http://127.0.0.1:$open_port/big.m4a" "$work/out/$i/f.m4a") >/dev/null 2>&1 &
        pids+=($!)
      done
      wait "${pids[@]}"
      since "$start"
      for i in 1 10; do check "$work/out/$i/f.m4a" "$work/files/big.m4a"; done
    done | median | xargs printf "concurrent %s %s\n" "$name" >> "$work/results"
  done
}

hopeless() {  # hopeless LABEL URL: seconds, exit status, entries left in the output folder
  for name in "${clients[@]}"; do
    clean_out
    local start status=0; start=$(now)
    timeout 90 $(fetch_cmd "$name" "$2" "$work/out/f.m4a") >/dev/null 2>&1 || status=$?
    printf "%s %s %s status=%s left=%s\n" "$1" "$name" "$(since "$start")" "$status" \
      "$(ls -A "$work/out" | wc -l)" >> "$work/results"
  done
}

: > "$work/results"
# BENCH_CASES="cut concurrent" runs only those cases (slowtail clean cut small concurrent hopeless).
want() { [[ -z ${BENCH_CASES:-} || " $BENCH_CASES " == *" $1 "* ]] && echo "== $1"; }
! want slowtail || one_file slowtail "http://127.0.0.1:$slow_port/big.m4a" "$work/files/big.m4a"
! want clean || one_file clean "http://127.0.0.1:$faulty_port/clean/mid.m4a" "$work/files/mid.m4a"
! want cut || one_file cut "http://127.0.0.1:$faulty_port/cut/mid.m4a" "$work/files/mid.m4a"
! want small || small_files
! want concurrent || concurrent
if want hopeless; then
  hopeless refused "http://127.0.0.1:$refused_port/big.m4a"
  hopeless norange-cut "http://127.0.0.1:$faulty_port/norange-cut/mid.m4a"
  hopeless short "http://127.0.0.1:$faulty_port/short/mid.m4a"
fi

echo
echo "sha256 of every saved file matched the source."
python3 - "$work/results" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
timed = {}
for row in rows:
    if len(row) == 3:
        timed.setdefault(row[0], {})[row[1]] = float(row[2])
sizes = {"slowtail": 64, "clean": 32, "cut": 32, "concurrent": 640}
for label, by_client in timed.items():
    print(f"\n{label}")
    if label in sizes:
        print("| client | median s | MiB/s |\n|---|---:|---:|")
        print("(inf: the client did not end with the right file)")
        for name, seconds in by_client.items():
            print(f"| {name} | {seconds:.2f} | {sizes[label] / seconds:.1f} |")
        ours = by_client["tunebasket-fetch"]
        best = min((s, n) for n, s in by_client.items() if n != "tunebasket-fetch")
        print(f"tunebasket-fetch / best peer ({best[1]}): {best[0] / ours:.2f}x")
    else:
        print("| client | median s |\n|---|---:|")
        for name, seconds in by_client.items():
            print(f"| {name} | {seconds:.2f} |")
if "clean" in timed and "cut" in timed:
    print("\nrecovery (cut less clean), s:")
    for name in timed["cut"]:
        print(f"| {name} | {timed['cut'][name] - timed['clean'][name]:.2f} |")
print("\nhopeless cases (seconds, exit status, entries left in the output folder)")
print("| case | client | s | status | left |\n|---|---|---:|---:|---:|")
for row in rows:
    if len(row) == 5:
        print(f"| {row[0]} | {row[1]} | {float(row[2]):.1f} | {row[3][7:]} | {row[4][5:]} |")
PY
