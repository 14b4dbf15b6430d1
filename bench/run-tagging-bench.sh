#!/usr/bin/env bash
# Builds and runs the tagging benchmark (bench/tagging_bench.cpp) in BUILD_DIR (build/ unless
# told otherwise): 100 songs of 5 MiB, each a fresh M4A copy tagged as the queue tags a
# finished song. Extra arguments go to the benchmark, e.g. --songs 300 --mib 10.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
scripts/install-deps.sh
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" --target tagging_bench -j2 >/dev/null
"$build/bench/tagging_bench" "$@"
