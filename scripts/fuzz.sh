#!/bin/sh
# Longer fuzzing than the test command's minute per target:
#   scripts/fuzz.sh [seconds] [target...]
# (default one hour each; targets graph_json, buffer_packing, engine_evaluate).
# Builds build/asan as the test command does, then runs each target over its
# committed corpus with one worker per core. New inputs stay in
# build/asan/fuzz/work/<target>; findings go to build/asan/fuzz/findings.
# To keep a new input as a seed or a regression case, copy it into
# fuzz/corpus/<target>/ (merge first: fuzz_<target> -merge=1 fuzz/corpus/<target> <dir>).
set -eu
cd "$(dirname "$0")/.."
build=build/asan
. scripts/sanitizer-env.sh
seconds=${1:-3600}
[ $# -gt 0 ] && shift
targets=${*:-$fuzz_targets}

cmake -C scripts/clang-asan.cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)
for target in $targets; do
    run_fuzzer "$target" "$seconds" -fork="$(nproc)" -ignore_crashes=0
done
