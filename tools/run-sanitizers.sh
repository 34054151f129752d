#!/usr/bin/env bash
# The sanitizer stages, each in a build directory of its own:
#   AddressSanitizer + UndefinedBehaviorSanitizer (and LeakSanitizer): every test,
#     in build-asan/;
#   ThreadSanitizer: every test too, in build-tsan/. A test may start a thread
#     of ours without saying so (the link's worker, the simulator's serving
#     thread, the backup keeper's copy, the publisher's thread, libmosquitto's
#     network thread under the MQTT client, the support code's lock holder), in
#     itself or in a program it starts, and the tests without one cost seconds:
#     so none is picked out, and a test added is under TSan without a list to
#     keep. Qt, libmosquitto and libpq are not instrumented: tools/tsan.supp
#     names the reports that are their own synchronisation, out of TSan's sight.
# A sanitizer report, in a test or in a program a test starts, fails the run.
#
# Arguments go to ctest in both stages. M42_SANITIZERS picks the stages
# ("address", "thread" or both, the default, as CI runs them). M42_ASAN_BUILD and
# M42_TSAN_BUILD move their build directories (default: the build directory +
# -asan / -tsan).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
trap m42_summary EXIT

# The CTest names of a configured build directory (each is also its target).
m42_tests_of() {
    (cd "$1" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: *//p'
}

# m42_sanitized_ctest <dir> [ctest arguments]. ASan and TSan write their reports
# to files under <dir>/sanitizer-reports, so that those of the programs a test
# starts (the simulator, the console, the collector) count even when the test
# drops their output. The backup keeper's test forks a child (chattr) while the
# copy's thread runs, which TSan would end: die_after_fork=0. UBSan beside ASan
# writes to stderr whatever its options say, so the tests' whole output
# (CTest's LastTest.log) is searched too. Any report fails.
m42_sanitized_ctest() {
    local dir="$1" rc=0 report
    shift
    local reports="$dir/sanitizer-reports" log="$dir/Testing/Temporary/LastTest.log"
    rm -rf "$reports"
    mkdir -p "$reports"
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$M42_ROOT/tools/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$M42_ROOT/tools/ubsan.supp:log_path=$reports/ubsan" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$M42_ROOT/tools/tsan.supp:log_path=$reports/tsan" \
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

# m42_sanitizer_stage <label> <dir> <sanitizers> [ctest arguments]: configures
# <dir>, builds every test (and the programs they start), runs them.
m42_sanitizer_stage() {
    local label="$1" dir="$2" sanitize="$3" tests
    shift 3
    m42_configure_sanitized "$dir" "$sanitize"
    mapfile -t tests < <(m42_tests_of "$dir")
    m42_timed "$label build" m42_build_sanitized "$dir" "$sanitize" "${tests[@]}"
    m42_timed "$label tests" m42_sanitized_ctest "$dir" "$@"
}

stages="${M42_SANITIZERS:-address thread}"
stages="${stages//,/ }"
for stage in $stages; do
    case "$stage" in
        address|thread) ;;
        *) echo "M42_SANITIZERS: unknown stage '$stage' (address, thread)" >&2; exit 2 ;;
    esac
done

m42_install_missing
for stage in $stages; do
    case "$stage" in
        address) m42_sanitizer_stage asan "${M42_ASAN_BUILD:-$M42_BUILD-asan}" address,undefined "$@" ;;
        thread) m42_sanitizer_stage tsan "${M42_TSAN_BUILD:-$M42_BUILD-tsan}" thread "$@" ;;
    esac
done
