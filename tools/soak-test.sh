#!/usr/bin/env bash
# Batches on five simulated dosers under a seeded schedule of line and doser
# faults, many seeds: the long run of the suite's soak test.
#   bash tools/soak-test.sh [seeds, e.g. 1-50] [batches per seed]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
m42_install_missing
m42_build tst_batchsoak
seeds="${1:-1-20}"
batches="${2:-2}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
M42_SOAK_SEEDS="$seeds" M42_SOAK_BATCHES="$batches" QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=1800000 \
    "$M42_BUILD/tests/tst_batchsoak" batchesUnderLineFaults 2>/dev/null | tee "$log" | grep -E "^(QINFO|FAIL|   Loc|Totals)" || status=$?
grep -q "^FAIL" "$log" && status=1
awk '/soak seed/ {
        for (i = 1; i <= NF; ++i) {
            if ($(i+1) ~ /^batches;/) b += $i
            if ($(i+1) == "silenced,") f += $i
            if ($(i+1) == "damaged,") f += $i
            if ($(i+1) == "delayed,") f += $i
            if ($(i+1) == "garbled,") f += $i
            if ($(i+1) == "alarms;") f += $i
            if ($(i+1) == "discharge") l += $i
        }
        s += 1
     }
     END { printf "seeds %d, batches %d, faults injected %d, discharge replies lost on the line %d, all counted\n", s, b, f, l }' "$log"
exit "$status"
