#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test without a display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
m42_install_missing
m42_build
cd "$M42_BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@"
