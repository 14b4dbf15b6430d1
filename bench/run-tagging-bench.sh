#!/usr/bin/env bash
# Builds and runs the tagging benchmark (bench/tagging_bench.cpp) in BUILD_DIR (build/ unless
# told otherwise): 100 songs of 5 MiB, each a fresh M4A copy tagged as the queue tags a
# finished song. Extra arguments go to the benchmark, e.g. --songs 300 --mib 10.
set -euo pipefail
source "$(dirname "$0")/run-bench-target.sh"
run_bench_target tagging_bench "$@"
