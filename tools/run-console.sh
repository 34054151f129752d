#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console through its launcher
# (tools/m42console-launch, the same one the Debian package installs).
#   bash tools/run-console.sh          a simulated line of five dosers (m42sim)
#   bash tools/run-console.sh --real   the real line: choose the port in "Параметры RS-232"
# Any other arguments go to the launcher and the console, e.g. --kiosk, or
# "-platform linuxfb" on a framebuffer panel.
# data.db and programs/ live in $M42_HOME (default ~/.local/share/m42console),
# in simulated/ or line/, never in the source tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

line=--simulated
launcher_args=()
for arg in "$@"; do
    case "$arg" in
        --real) line=--real ;;
        *) launcher_args+=("$arg") ;;
    esac
done

# The launcher says what to do without a display; nothing is built for nothing.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] || printf '%s\n' "$@" | grep -qx -- '-\{1,2\}platform'; then
    m42_install_missing
    m42_build m42console m42sim
fi
M42_BIN_DIR="$M42_BUILD" M42_LAUNCH_AS="bash tools/run-console.sh $*" \
    exec bash "$M42_ROOT/tools/m42console-launch" "$line" "${launcher_args[@]}"
