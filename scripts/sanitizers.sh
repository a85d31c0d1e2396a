#!/bin/sh
# The AddressSanitizer + UndefinedBehaviorSanitizer stage of the test command:
# one clang build (build/asan) serves the native and Python tests, a leak
# check of the module in the interpreter, and a bounded run of each fuzz
# target (QUILVENOR_FUZZ_SECONDS, 60 by default). Any finding fails.
set -eu
cd "$(dirname "$0")/.."
build=build/asan
. scripts/sanitizer-env.sh

cmake -C scripts/clang-asan.cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Native tests (with leak detection), the Python tests with the runtime
# preloaded, and a replay of every fuzz corpus.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The interpreter's own allocations go through malloc too, so that a leak of
# an object the module owns is seen as well.
env LD_PRELOAD="$asan_runtime" PYTHONMALLOC=malloc PYTHONPATH="$build/python" \
    ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
    /usr/bin/python3 tests/python/leak_check.py

for target in $fuzz_targets; do
    run_fuzzer "$target" "${QUILVENOR_FUZZ_SECONDS:-60}"
done
