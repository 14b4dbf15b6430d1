# Sourced by the run-*-bench.sh scripts of benchmarks that are one program each.
# run_bench_target TARGET [BUILD_DIR] [ARGUMENTS...]: installs what is missing, builds TARGET in
# BUILD_DIR (build/ unless given) and runs it with ARGUMENTS.
run_bench_target() {
  local target=$1
  shift
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  # An option first (the benchmark's own, e.g. --cap) means no build folder was given.
  local build=build
  if [[ $# -gt 0 && $1 != -* ]]; then
    build=$1
    shift
  fi
  scripts/install-deps.sh
  [[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$build" --target "$target" -j2 >/dev/null
  "$build/bench/$target" "$@"
}
