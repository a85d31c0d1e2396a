# Sourced by the sanitizer scripts: options shared by every sanitized run.
# shellcheck shell=sh
root=$(pwd)
# Stack traces with file and line; the sanitizers want the symbolizer under
# its own name, not a versioned link.
symbolizer=""
for s in llvm-symbolizer-16 llvm-symbolizer-14 llvm-symbolizer; do
    if command -v "$s" >/dev/null 2>&1; then
        symbolizer=":external_symbolizer_path=$(readlink -f "$(command -v "$s")")"
        break
    fi
done
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1$symbolizer"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan.supp$symbolizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp$symbolizer"
asan_runtime=$(clang++-16 -print-file-name=libclang_rt.asan-x86_64.so)
fuzz_targets="graph_json buffer_packing engine_evaluate"

# Runs one fuzz target for $2 seconds over its committed corpus, keeping what
# it finds new in the build tree; a finding fails with the end of its log.
run_fuzzer() {
    target=$1
    seconds=$2
    shift 2
    work="$build/fuzz/work/$target"
    findings="$build/fuzz/findings"
    log="$build/fuzz/$target.log"
    mkdir -p "$work" "$findings"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
        -artifact_prefix="$findings/$target-" "$@" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo "fuzz $target: $(grep -E '^(Done |#[0-9]+:? )' "$log" | tail -n 1)"
    else
        tail -n 60 "$log"
        echo "fuzz $target: finding, input kept in $findings" >&2
        return 1
    fi
}
