#!/usr/bin/env bash
# Builds and runs the download queue's benchmark (bench/queue_bench.cpp) in BUILD_DIR (build/
# unless told otherwise). Extra arguments go to the benchmark, e.g. --cap 0 for no cap.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
scripts/install-deps.sh
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" --target queue_bench -j2 >/dev/null
"$build/bench/queue_bench" "$@"
