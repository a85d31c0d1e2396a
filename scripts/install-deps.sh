#!/bin/sh
# Installs everything the build, the tests, the example and the benchmarks need
# on Debian 12, from Debian's own packages. Idempotent: apt-get update runs only
# when a package is missing.
set -eu

# clang-16 builds the sanitizer and fuzz stages: clang 14 cannot compile
# libstdc++ 12's std::expected (see scripts/clang-asan.cmake); llvm-16 brings
# the symbolizer that puts file and line into sanitizer reports.
packages="cmake g++ make libgtest-dev libbenchmark-dev python3-dev python3-pytest \
python3-numpy python3-pil librust-blake3-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev llvm-16"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: missing packages:$missing (run as root)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi
