#!/bin/sh
# The ThreadSanitizer stage of the test command: threads evaluating on one
# engine while others compile, plan, read results, cancel and are refused
# source intake, natively and through the module (build/tsan).
set -eu
cd "$(dirname "$0")/.."
build=build/tsan
. scripts/sanitizer-env.sh

cmake -C scripts/clang-tsan.cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target engine_concurrency_hardening_test quilvenor_python
# Without address randomisation ThreadSanitizer's shadow layout always fits.
setarch "$(uname -m)" -R \
    ctest --test-dir "$build" --output-on-failure -R '^(engine\.concurrency_hardening|python\.(concurrency|threads))$'
