#!/usr/bin/env bash
# Builds and runs the follow checks' benchmark (bench/follow_bench.cpp) in BUILD_DIR (build/
# unless told otherwise). Extra arguments go to the benchmark: the number of checks.
set -euo pipefail
source "$(dirname "$0")/run-bench-target.sh"
run_bench_target follow_bench "$@"
