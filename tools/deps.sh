#!/usr/bin/env bash
# Installs the Debian packages the console needs, only those that are missing,
# then configures and builds it into build/ (or a sanitizer build into a directory
# of its own). Sourced by the run, test and sanitizer scripts.
set -euo pipefail

M42_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
M42_BUILD="${M42_BUILD:-$M42_ROOT/build}"

m42_packages=(g++ cmake make pkg-config qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
              qt6-5compat-dev qt6-translations-l10n libsqlite3-dev sqlite3 xvfb xauth qt6-charts-dev
              fonts-dejavu-core fonts-dejavu-extra poppler-utils openbox xdotool x11-utils imagemagick
              libasan8 libubsan1 libtsan2
              mosquitto mosquitto-clients libmosquitto-dev postgresql libpq-dev openssl faketime libsodium-dev)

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
    # The tests start their own broker and database on free ports: the
    # packages' own services (mosquitto on 1883, PostgreSQL on 5432) are not
    # started by this install.
    local policy=/usr/sbin/policy-rc.d own_policy=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
        own_policy=1
    fi
    local rc=0
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" || rc=$?
    [ -z "$own_policy" ] || $sudo rm -f "$policy"
    return $rc
}

m42_build() {
    if [ ! -f "$M42_BUILD/CMakeCache.txt" ]; then
        cmake -S "$M42_ROOT" -B "$M42_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$M42_BUILD" -j"$(nproc)" -- --no-print-directory "$@"
}

# m42_configure_sanitized <dir> <sanitizers>: configures <dir> every time, so
# that its test list (read before the build) has the tests added since.
m42_configure_sanitized() {
    cmake -S "$M42_ROOT" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM42_SANITIZE="$2" >/dev/null
}

# m42_build_sanitized <dir> <sanitizers> [make targets]: the same build with
# -DM42_SANITIZE=<sanitizers> (address,undefined or thread) in <dir>.
m42_build_sanitized() {
    local dir="$1" sanitize="$2"
    shift 2
    m42_configure_sanitized "$dir" "$sanitize"
    cmake --build "$dir" -j"$(nproc)" -- --no-print-directory "$@"
}

m42_stage_times=()

# m42_timed <label> <command...>: runs it and keeps its wall time for the summary.
m42_timed() {
    local label="$1" start=$SECONDS rc=0
    shift
    "$@" || rc=$?
    m42_stage_times+=("$(printf '%-12s %4ds' "$label" $((SECONDS - start)))")
    return $rc
}

m42_summary() {
    [ ${#m42_stage_times[@]} -gt 0 ] || return 0
    echo "Stage times:"
    printf '  %s\n' "${m42_stage_times[@]}"
}

m42_ctest() {
    local dir="$1"
    shift
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@")
}
