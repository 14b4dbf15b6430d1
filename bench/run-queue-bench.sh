#!/usr/bin/env bash
# Builds and runs the download queue's benchmark (bench/queue_bench.cpp) in BUILD_DIR (build/
# unless told otherwise). Extra arguments go to the benchmark, e.g. --cap 0 for no cap.
set -euo pipefail
source "$(dirname "$0")/run-bench-target.sh"
run_bench_target queue_bench "$@"
