#!/usr/bin/env bash
# The sanitizer stages, each in a build directory of its own:
#   AddressSanitizer + UndefinedBehaviorSanitizer (and LeakSanitizer): every test,
#     in build-asan/;
#   ThreadSanitizer: the tests in tests/device and tests/sim, where the link's
#     worker and the simulator's serving thread run beside the test's thread,
#     in build-tsan/.
# A sanitizer report, in a test or in a program a test starts, fails the run.
#
# Arguments go to ctest in both stages. M42_ASAN_BUILD and M42_TSAN_BUILD move
# their build directories (default: the build directory + -asan / -tsan).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
trap m42_summary EXIT

# The CTest names of a configured build directory (each is also its target).
m42_tests_of() {
    (cd "$1" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: *//p'
}

# The CTest names of the tests in the given tests/ subdirectories.
m42_tests_in() {
    local dir src
    for dir in "$@"; do
        for src in "$M42_ROOT/tests/$dir"/tst_*.cpp; do
            [ -e "$src" ] && basename "$src" .cpp
        done
    done
}

# m42_sanitized_ctest <dir> [ctest arguments]. ASan and TSan write their reports
# to files under <dir>/sanitizer-reports, so that those of the programs a test
# starts (the simulator, the console) count even when the test drops their
# output. UBSan beside ASan writes to stderr whatever its options say, so the
# tests' whole output (CTest's LastTest.log) is searched too. Any report fails.
m42_sanitized_ctest() {
    local dir="$1" rc=0 report
    shift
    local reports="$dir/sanitizer-reports" log="$dir/Testing/Temporary/LastTest.log"
    rm -rf "$reports"
    mkdir -p "$reports"
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$M42_ROOT/tools/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$M42_ROOT/tools/ubsan.supp:log_path=$reports/ubsan" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$M42_ROOT/tools/tsan.supp:log_path=$reports/tsan" \
        m42_ctest "$dir" "$@" || rc=$?
    for report in "$reports"/*; do
        [ -e "$report" ] || continue
        echo "=== sanitizer report $report"
        cat "$report"
        rc=1
    done
    if [ -f "$log" ] && grep -qE 'runtime error:|ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer' "$log"; then
        echo "=== sanitizer reports in the tests' output ($log):"
        grep -E -A40 'runtime error:|ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer' "$log"
        rc=1
    fi
    return $rc
}

m42_install_missing

asan_build="${M42_ASAN_BUILD:-$M42_BUILD-asan}"
m42_configure_sanitized "$asan_build" address,undefined
mapfile -t asan_tests < <(m42_tests_of "$asan_build")
m42_timed "asan build" m42_build_sanitized "$asan_build" address,undefined "${asan_tests[@]}"
m42_timed "asan tests" m42_sanitized_ctest "$asan_build" "$@"

tsan_build="${M42_TSAN_BUILD:-$M42_BUILD-tsan}"
mapfile -t tsan_tests < <(m42_tests_in device sim)
m42_timed "tsan build" m42_build_sanitized "$tsan_build" thread "${tsan_tests[@]}"
tsan_only="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
m42_timed "tsan tests" m42_sanitized_ctest "$tsan_build" -R "$tsan_only" "$@"
