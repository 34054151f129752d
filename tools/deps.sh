#!/usr/bin/env bash
# Installs the Debian packages the console needs, only those that are missing,
# then configures and builds it into build/. Sourced by run-console.sh and run-tests.sh.
set -euo pipefail

M42_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
M42_BUILD="${M42_BUILD:-$M42_ROOT/build}"

m42_packages=(g++ cmake make pkg-config qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
              qt6-5compat-dev libsqlite3-dev sqlite3 xvfb xauth fonts-dejavu-core fonts-dejavu-extra)

m42_install_missing() {
    local missing=()
    for p in "${m42_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

m42_build() {
    if [ ! -f "$M42_BUILD/CMakeCache.txt" ]; then
        cmake -S "$M42_ROOT" -B "$M42_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$M42_BUILD" -j"$(nproc)" -- --no-print-directory "$@"
}
