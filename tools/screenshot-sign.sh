#!/usr/bin/env bash
# The sign dialog of a batch report as the console draws it, for the
# operator's guide. Usage: tools/screenshot-sign.sh [out.png]
# (default: docs/images/sign.png). No display needed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
out="$(realpath -m "${1:-$M42_ROOT/docs/images/sign.png}")"
m42_install_missing
# Configured again: the target is built on request only.
cmake -S "$M42_ROOT" -B "$M42_BUILD" >/dev/null
m42_build shot_signreport
QT_QPA_PLATFORM=offscreen "$M42_BUILD/tools/shots/shot_signreport" "$out"
echo "$out"
