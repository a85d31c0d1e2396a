#!/bin/sh
# Installs from Debian 12's own packages what a command needs:
#   scripts/install-deps.sh main   the build of the module and the example
#   scripts/install-deps.sh        also the tests, sanitizers, fuzzers and benchmarks
# Idempotent: apt-get update runs only when a package is missing.
set -eu

main_packages="cmake g++ make python3-dev librust-blake3-dev python3-pil"
# clang-16 builds the sanitizer and fuzz stages: clang 14 cannot compile
# libstdc++ 12's std::expected (see scripts/clang-asan.cmake); llvm-16 brings
# the symbolizer that puts file and line into sanitizer reports.
test_packages="libgtest-dev libbenchmark-dev python3-pytest python3-numpy clang libclang-rt-14-dev \
clang-16 libclang-rt-16-dev llvm-16"

case "${1:-all}" in
    main) packages=$main_packages ;;
    all) packages="$main_packages $test_packages" ;;
    *) echo "usage: $0 [main]" >&2; exit 2 ;;
esac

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
