#!/bin/sh
# Builds the module and runs the main job: the example resamples an image
# (the optional argument, read with Pillow) or a built-in test pattern, and
# writes the graph JSON and the PNG results to build/example-output.
# Tests are left out of this build; scripts/test.sh builds and runs them.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh main
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILVENOR_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target quilvenor_python
PYTHONPATH="$PWD/build/python" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 examples/resample.py --output build/example-output "$@"
