#!/bin/sh
# Builds everything and runs the main job: the example resamples an image
# (the optional argument, read with Pillow) or a built-in test pattern, and
# writes the graph JSON and the PNG results to build/example-output.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
PYTHONPATH="$PWD/build/python" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 examples/resample.py --output build/example-output "$@"
