#!/usr/bin/env bash
# Many files in one process, and many downloads at once: tunebasket-fetch against curl, wget
# and aria2c in the same run, on 127.0.0.1 (nginx, one worker), every saved file's sha256
# checked:
#   list        200 files of 64 KiB in one process: `tunebasket-fetch -i LIST`, `wget -i`,
#               `aria2c -i` and curl given the 200 addresses (seconds for all 200)
#   concurrent  10 downloads of the same 64 MiB at once, one process each, every tool at its
#               default connection count (aggregate MiB/s); and tunebasket-fetch -j 10 -i
#   engine      one 256 MiB file uncapped, one with nginx's limit_rate 20m per connection, and
#               64 MiB at 10 MiB/s per connection with every fifth connection at 1 MiB/s
#               (MiB/s; against BENCH_BASELINE only)
# BENCH_BASELINE: another tunebasket-fetch (an earlier build) timed beside this one.
# Prints the median of BENCH_RUNS runs (7 for list, 3 for the others) per client and case.
#
#   bench/list-bench.sh [BUILD_DIR]     (default: build; tunebasket-fetch is built there)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${TUNEBASKET_BUILD_DIR:-build}}
list_runs=${BENCH_RUNS:-7}
runs=${BENCH_RUNS:-3}
baseline=${BENCH_BASELINE:-}

source bench/download-common.sh
bench_install aria2c:aria2 curl:curl wget:wget nginx:nginx-light python3:python3
bench_build_fetch "$build"
bench_work list-bench
for i in $(seq 200); do head -c 65536 /dev/urandom > "$work/files/s$i.m4a"; done
head -c $((64 << 20)) /dev/urandom > "$work/files/big.m4a"
head -c $((256 << 20)) /dev/urandom > "$work/files/song.m4a"
open_port=$(free_port)
capped_port=$(free_port)
slow_port=$(free_port)
bench_nginx "access_log off;
  map \$connection \$tb_rate { ~[38]\$ 1m; default 10m; }" \
  "server { listen 127.0.0.1:$open_port; root $work/files; }
  server { listen 127.0.0.1:$capped_port; root $work/files; limit_rate 20m; }
  server { listen 127.0.0.1:$slow_port; root $work/files; limit_rate \$tb_rate; }" "$open_port"

fetchers=(tunebasket-fetch)
[ -n "$baseline" ] && fetchers+=(baseline)
binary_of() { [ "$1" = baseline ] && echo "$baseline" || echo "$fetch"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
same() { [ "$(sha256sum < "$1")" = "$(sha256sum < "$2")" ] || { echo "checksum mismatch: $1" >&2; exit 1; }; }
clean_out() { rm -rf "$work/out"; mkdir -p "$work/out"; }
: > "$work/results"

url() { echo "http://127.0.0.1:$open_port/$1"; }
for i in $(seq 200); do echo "$(url "s$i.m4a") $work/out/s$i.m4a"; done > "$work/list.txt"
for i in $(seq 200); do url "s$i.m4a"; done > "$work/urls.txt"
curl_pairs=()
for i in $(seq 200); do curl_pairs+=(-o "$work/out/s$i.m4a" "$(url "s$i.m4a")"); done

list_once() {  # list_once CLIENT
  case "$1" in
    tunebasket-fetch | baseline) "$(binary_of "$1")" -i "$work/list.txt" ;;
    curl) curl -sf "${curl_pairs[@]}" ;;
    wget) wget -q -P "$work/out" -i "$work/urls.txt" ;;
    aria2c) aria2c -q --allow-overwrite=true --auto-file-renaming=false -d "$work/out" -i "$work/urls.txt" ;;
  esac >/dev/null 2>&1
}

# timed LABEL RUNS ONCE CHECK CLIENT...: runs `ONCE CLIENT` RUNS times per client, the clients
# taking turns run by run so that a busy moment of the machine is shared among them; `CHECK`
# looks at the files after each run; the median seconds per client go to the results.
timed() {
  local label=$1 count=$2 once=$3 check=$4
  shift 4
  declare -A seconds
  for _ in $(seq "$count"); do
    for name in "$@"; do
      clean_out
      local start; start=$(now)
      "$once" "$name"
      seconds[$name]+="$(since "$start") "
      "$check"
    done
  done
  for name in "$@"; do
    echo "$label ${name// /_} $(tr ' ' '\n' <<< "${seconds[$name]}" | grep . | median)" >> "$work/results"
  done
}

check_list() { for i in $(seq 200); do same "$work/out/s$i.m4a" "$work/files/s$i.m4a"; done; }
check_big() { for i in 1 10; do same "$work/out/$i.m4a" "$work/files/big.m4a"; done; }

concurrent_once() {  # concurrent_once CLIENT
  local pids=()
  if [ "$1" = "tunebasket-fetch -j 10 -i" ]; then
    for i in $(seq 10); do echo "$(url big.m4a) $work/out/$i.m4a"; done > "$work/big-list.txt"
    "$fetch" -j 10 -i "$work/big-list.txt" >/dev/null 2>&1
    return
  fi
  for i in $(seq 10); do
    case "$1" in
      tunebasket-fetch | baseline) "$(binary_of "$1")" "$(url big.m4a)" "$work/out/$i.m4a" ;;
      curl) curl -sf -o "$work/out/$i.m4a" "$(url big.m4a)" ;;
      wget) wget -q -O "$work/out/$i.m4a" "$(url big.m4a)" ;;
      aria2c) aria2c -q --allow-overwrite=true -d "$work/out" -o "$i.m4a" "$(url big.m4a)" ;;
    esac >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
}

# engine_case LABEL PORT FILE: one file, this build against the baseline.
engine_case() {
  engine_url="http://127.0.0.1:$2/$3" engine_file=$3
  timed "$1" "$runs" engine_once check_engine "${fetchers[@]}"
}
engine_once() { "$(binary_of "$1")" "$engine_url" "$work/out/f.m4a" >/dev/null 2>&1; }
check_engine() { same "$work/out/f.m4a" "$work/files/$engine_file"; }

want() { [[ -z ${BENCH_CASES:-} || " $BENCH_CASES " == *" $1 "* ]] && echo "== $1"; }
! want list || timed list "$list_runs" list_once check_list "${fetchers[@]}" curl wget aria2c
! want concurrent || timed concurrent "$runs" concurrent_once check_big "${fetchers[@]}" "tunebasket-fetch -j 10 -i" curl wget aria2c
if want engine; then
  engine_case uncapped "$open_port" song.m4a
  engine_case capped "$capped_port" song.m4a
  engine_case slowtail "$slow_port" big.m4a
fi

echo
echo "sha256 of every saved file matched the source."
python3 - "$work/results" <<'PY'
import sys
timed = {}
for label, name, seconds in (line.split() for line in open(sys.argv[1])):
    timed.setdefault(label, {})[name.replace("_", " ")] = float(seconds)
sizes = {"concurrent": 640, "uncapped": 256, "capped": 256, "slowtail": 64}
for label, by_client in timed.items():
    print(f"\n{label}")
    ours = by_client["tunebasket-fetch"]
    peers = {n: s for n, s in by_client.items() if not n.startswith("tunebasket-fetch") and n != "baseline"}
    if label in sizes:
        print("| client | median s | MiB/s |\n|---|---:|---:|")
        for name, seconds in by_client.items():
            print(f"| {name} | {seconds:.3f} | {sizes[label] / seconds:.1f} |")
    else:
        print("| client | median s for 200 files |\n|---|---:|")
        for name, seconds in by_client.items():
            print(f"| {name} | {seconds:.3f} |")
    if peers:
        best = min((s, n) for n, s in peers.items())
        print(f"tunebasket-fetch against the best peer ({best[1]}): {best[0] / ours:.2f}x its speed")
        if "tunebasket-fetch -j 10 -i" in by_client:
            print(f"tunebasket-fetch -j 10 -i against it: {best[0] / by_client['tunebasket-fetch -j 10 -i']:.2f}x")
    if "baseline" in by_client:
        print(f"against the baseline build: {by_client['baseline'] / ours:.2f}x its speed")
PY
