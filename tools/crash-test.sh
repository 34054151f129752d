#!/usr/bin/env bash
# The console killed with SIGKILL at random moments of batches and started
# again on the same data.db and simulated line, seed after seed until the
# number of kills is reached. Needs root (a killed console's exclusive lock on
# the pseudo-terminal is only broken by root).
#   bash tools/crash-test.sh [kills, default 50] [first seed, default 1]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
m42_install_missing
m42_build tst_batchcrash consoledriver
wanted="${1:-50}"
seed="${2:-1}"
kills=0
seeds=0
while [ "$kills" -lt "$wanted" ]; do
    out="$(M42_CRASH_SEED="$seed" M42_CRASH_KILLS=$((wanted - kills)) M42_BINARY_DIR="$M42_BUILD" \
           QT_QPA_PLATFORM=offscreen "$M42_BUILD/tests/tst_batchcrash" killedAtRandomMoments 2>/dev/null || true)"
    echo "$out" | grep -E "^(QINFO|FAIL|   Loc|SKIP)" || true
    if echo "$out" | grep -qE "^(FAIL|SKIP)"; then
        echo "seed $seed failed after $kills kills"
        exit 1
    fi
    n="$(echo "$out" | sed -n 's/.*seed [0-9]*: \([0-9]*\) kills.*/\1/p')"
    kills=$((kills + ${n:-0}))
    seeds=$((seeds + 1))
    seed=$((seed + 1))
done
echo "kills $kills over $seeds seeds: every batch restored and finished, nothing discharged left uncounted"
