#!/usr/bin/env bash
# Builds and runs the download queue's benchmark (bench/queue_bench.cpp) in BUILD_DIR (build/
# unless told otherwise). Extra arguments go to the benchmark, e.g. --cap 0 for no cap, and
# --many-vs-curl TURNS for only the 200 small songs, in turns with curl given the same 200
# addresses in one process.
set -euo pipefail
source "$(dirname "$0")/run-bench-target.sh"
"$(dirname "$0")/../scripts/install-deps.sh" curl  # the peer of --many-vs-curl
run_bench_target queue_bench "$@"
