#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each one in turn on a scratch copy of its seed corpus.
#
#   tools/run-fuzz.sh [seconds-per-target] [target...]
#
# Default: 60 seconds each, every target. M42_FUZZ_RUNS=N runs N inputs per
# target instead of a time (the time still bounds it). M42_FUZZ_BUILD moves the
# build directory. M42_FUZZ_KEEP_GOING=1 runs each target in libFuzzer's fork
# mode and goes on past crashes and timeouts, so that one run collects all it
# finds. Prints per target the executions, the coverage (cov/ft) and the
# crashes; exits non-zero when any target found one (the inputs are kept and
# their paths printed).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${M42_FUZZ_BUILD:-$root/build-fuzz}"
all_targets=(fuzz_frame fuzz_linestream fuzz_recipefile fuzz_control)

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [seconds-per-target] [target...]" >&2
    exit 2
fi
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t (${all_targets[*]})" >&2; exit 2; }
done

# The console's own packages, and the compiler with its sanitizer and fuzzer runtimes.
source "$root/tools/deps.sh"
m42_packages+=(clang libclang-rt-14-dev)
m42_install_missing

if ! grep -qx "M42_FUZZ:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM42_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory

scratch="$(mktemp -d "${TMPDIR:-/tmp}/m42fuzz.XXXXXX")"
[ -n "${ASAN_OPTIONS:-}" ] && M42_ASAN_SET=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

failed=0
summary=()
for t in "${targets[@]}"; do
    corpus="$scratch/$t/corpus"
    artifacts="$scratch/$t/artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -r "$root/tests/fuzz/corpus/$t/." "$corpus/"
    limits=(-max_total_time="$seconds")
    # Longer inputs only repeat the same frames or lines, at a fraction of the speed.
    case "$t" in
        fuzz_frame | fuzz_linestream | fuzz_control) limits+=(-max_len=256) ;;
        # The target checks each read's time itself; this only ends a hang.
        fuzz_recipefile) limits+=(-timeout=10) ;;
    esac
    [ -n "${M42_FUZZ_RUNS:-}" ] && limits+=(-runs="$M42_FUZZ_RUNS")
    [ -n "${M42_FUZZ_KEEP_GOING:-}" ] && limits+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    log="$scratch/$t/log"
    echo "== $t: ${M42_FUZZ_RUNS:+$M42_FUZZ_RUNS runs, }at most $seconds s"
    start=$SECONDS
    # The code under test traces to stdout and stderr; libFuzzer keeps its own
    # output and the sanitizer reports.
    asan="$ASAN_OPTIONS"
    # Each recipe run frees whole SQLite connections; a smaller quarantine
    # keeps it from being mostly page faults.
    [ "$t" = fuzz_recipefile ] && [ -z "${M42_ASAN_SET:-}" ] && asan="$asan:quarantine_size_mb=16"
    set +e
    ASAN_OPTIONS="$asan" "$build/tests/fuzz/$t" "${limits[@]}" -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
    rc=$?
    set -e
    elapsed=$((SECONDS - start))
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    # Fork mode prints no final stats: its status lines start with the total, "#N: cov: ...".
    [ -n "$execs" ] || execs="$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)"
    # The last status line carries the final coverage: "#N ... cov: C ft: F ...".
    cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)"
    crashes=("$artifacts"/*)
    [ -e "${crashes[0]}" ] || crashes=()
    line="$t: executions ${execs:-?}, ${cov:-cov: ? ft: ?}, crashes ${#crashes[@]}, ${elapsed} s"
    if [ $rc -ne 0 ] || [ ${#crashes[@]} -gt 0 ]; then
        failed=1
        line="$line, FAILED (exit $rc)"
        tail -n 60 "$log"
        for c in "${crashes[@]}"; do echo "  input: $c"; done
    fi
    echo "$line"
    summary+=("$line")
done

echo
echo "== summary (logs and inputs in $scratch)"
printf '%s\n' "${summary[@]}"
exit $failed
