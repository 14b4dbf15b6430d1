#!/usr/bin/env bash
# Download benchmark: tunebasket-fetch -n 5 against aria2c -x5 -s5, axel -n 5 and curl, all
# fetching one 256 MiB file from nginx on 127.0.0.1, first uncapped, then with nginx's
# limit_rate capping each connection. Every saved file's sha256 is checked. Prints median
# MiB/s, CPU seconds and peak RSS per client, and tunebasket-fetch's ratio to the best peer.
#
#   bench/download-bench.sh [BUILD_DIR]        (default: build; tunebasket-fetch is built there)
#
# Environment: BENCH_SIZE_MIB (256), BENCH_CAP (20m per connection), BENCH_RUNS (5),
# BENCH_CAPPED_RUNS (3). Takes a few minutes; writes nothing outside a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${TUNEBASKET_BUILD_DIR:-build}}
size_mib=${BENCH_SIZE_MIB:-256}
cap=${BENCH_CAP:-20m}
runs=${BENCH_RUNS:-5}
capped_runs=${BENCH_CAPPED_RUNS:-3}

source bench/download-common.sh
bench_install aria2c:aria2 axel:axel hyperfine:hyperfine curl:curl nginx:nginx-light /usr/bin/time:time python3:python3
bench_build_fetch "$build"
bench_work download-bench
bench_song "$size_mib"
open_port=$(free_port)
capped_port=$(free_port)
bench_nginx "access_log off;" "server { listen 127.0.0.1:$open_port; root $work/files; }
  server { listen 127.0.0.1:$capped_port; root $work/files; limit_rate $cap; }" "$open_port"

out="$work/out/song.m4a"
client_names=(tunebasket-fetch aria2c axel curl)
client_command() {  # client_command NAME URL
  case "$1" in
    tunebasket-fetch) echo "$fetch -n 5 $2 $out" ;;
    aria2c) echo "aria2c -q -x5 -s5 --allow-overwrite=true --auto-file-renaming=false -d $work/out -o song.m4a $2" ;;
    axel) echo "axel -q -n 5 -o $out $2" ;;
    curl) echo "curl -s -o $out $2" ;;
  esac
}

results="$work/results.txt"
: > "$results"
bench_case() {  # bench_case LABEL PORT RUNS
  local label=$1 url="http://127.0.0.1:$2/song.m4a" count=$3
  echo "== $label: $count runs per client"
  local commands=()
  for name in "${client_names[@]}"; do commands+=("$(client_command "$name" "$url")"); done
  hyperfine -N --style basic --runs "$count" --prepare "rm -f $out $out.aria2 $out.st" \
    --export-json "$work/$label.json" "${commands[@]}" >/dev/null
  for name in "${client_names[@]}"; do
    rm -f "$out" "$out.aria2" "$out.st"
    # One more run under time(1) for the peak resident size, and the file's checksum.
    /usr/bin/time -f "%M" -o "$work/rss" $(client_command "$name" "$url") >/dev/null 2>&1
    local sum
    sum=$(sha256sum "$out" | cut -d' ' -f1)
    [ "$sum" = "$expected" ] || { echo "checksum mismatch for $name ($label)" >&2; exit 1; }
    echo "$label $name $(cat "$work/rss")" >> "$results"
  done
}

bench_case uncapped "$open_port" "$runs"
bench_case capped "$capped_port" "$capped_runs"

echo
echo "sha256 of every saved file matched the source."
python3 - "$work" "$size_mib" "$cap" <<'PY'
import json, sys
work, size_mib, cap = sys.argv[1], float(sys.argv[2]), sys.argv[3]
names = ["tunebasket-fetch", "aria2c", "axel", "curl"]
rss = {}
for line in open(f"{work}/results.txt"):
    label, name, kib = line.split()
    rss[(label, name)] = int(kib) / 1024
for label in ("uncapped", "capped"):
    data = json.load(open(f"{work}/{label}.json"))["results"]
    rows = []
    for name, result in zip(names, data):
        speed = size_mib / result["median"]
        cpu = result["user"] + result["system"]
        rows.append((name, speed, cpu, rss[(label, name)]))
    title = "uncapped" if label == "uncapped" else f"nginx limit_rate {cap} per connection"
    print(f"\n{label} ({title}), {size_mib:.0f} MiB file")
    print(f"| client | median MiB/s | CPU s (user+sys, mean) | peak RSS MiB |")
    print(f"|---|---:|---:|---:|")
    for name, speed, cpu, mem in rows:
        print(f"| {name} | {speed:.1f} | {cpu:.2f} | {mem:.1f} |")
    ours = rows[0]
    best = max(rows[1:], key=lambda row: row[1])
    print(f"tunebasket-fetch / best peer ({best[0]}): throughput {ours[1] / best[1]:.2f}x, "
          f"CPU {ours[2] / best[2]:.2f}x, RSS {ours[3] / best[3]:.2f}x")
PY
