#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console.
#   bash tools/run-console.sh          a simulated line of five dosers (m42sim)
#   bash tools/run-console.sh --real   the real line: choose the port in "Параметры RS-232"
# Any other arguments go to the console, e.g. "-platform linuxfb" on a framebuffer panel.
# data.db and programs/ live in $M42_HOME (default ~/.local/share/m42console),
# in simulated/ or line/, never in the source tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

mode=simulated
console_args=()
platform_chosen="${QT_QPA_PLATFORM:-}"
for arg in "$@"; do
    case "$arg" in
        --real) mode=line ;;
        -platform|--platform) platform_chosen=yes; console_args+=("$arg") ;;
        *) console_args+=("$arg") ;;
    esac
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "$platform_chosen" ]; then
    echo "There is no display to show the console on (DISPLAY is not set)." >&2
    echo "Run it on the machine's screen, or under a virtual screen:" >&2
    echo "    xvfb-run -a bash tools/run-console.sh $*" >&2
    echo "or on a framebuffer panel without X11:" >&2
    echo "    bash tools/run-console.sh $* -platform linuxfb" >&2
    exit 1
fi

m42_install_missing
m42_build m42console m42sim

home="${M42_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/m42console}"
work="$home/$mode"
mkdir -p "$work"
cd "$work"

if [ "$mode" = line ]; then
    exec "$M42_BUILD/m42console" "${console_args[@]}"
fi

# A fresh simulated line starts with a few products, so that a batch can be run at once.
if [ ! -e data.db ]; then
    sqlite3 data.db <<'SQL'
CREATE TABLE IF NOT EXISTS product (idProduct INTEGER PRIMARY KEY, productName TEXT);
INSERT INTO product (idProduct, productName) VALUES (NULL, 'Мука'), (NULL, 'Сахар'),
    (NULL, 'Соль'), (NULL, 'Крахмал'), (NULL, 'Какао-порошок');
SQL
fi

sim_out="$work/m42sim.out"
"$M42_BUILD/m42sim" --profile real --link "$work/m42sim-port" --control "$work/m42sim.control" \
    </dev/null >"$sim_out" 2>"$work/m42sim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -s "$sim_out" ] && break
    sleep 0.1
done
port="$(head -n 1 "$sim_out")"
if [ -z "$port" ]; then
    echo "The doser simulator did not start; see $work/m42sim.log" >&2
    exit 1
fi
echo "Simulated dosers 1-5 on $port (control: $work/m42sim.control); working directory $work"
M42_PORTS="$port" "$M42_BUILD/m42console" "${console_args[@]}"
