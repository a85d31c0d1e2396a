#!/bin/sh
# Builds everything and runs every test; ctest's summary is the last output.
# Before the main suite: the AddressSanitizer + UndefinedBehaviorSanitizer
# stage (sanitized native and Python tests, a leak check, a minute of each
# fuzz target) and the ThreadSanitizer stage, in builds of their own under
# build/.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILVENOR_WERROR=ON -DQUILVENOR_BUILD_TESTS=ON
cmake --build build -j "$(nproc)"
./scripts/sanitizers.sh
./scripts/tsan.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
