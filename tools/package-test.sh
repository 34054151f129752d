#!/usr/bin/env bash
# Builds the Debian package, checks that it holds the manual pages, installs it
# on this machine with dpkg -i, starts the installed console the way its
# desktop entry's "simulated" action does, under a virtual screen, checks that
# the window comes up and that data.db appears in the data directory, runs it
# as the user nobody to see that a serial port nobody may open is named, and
# removes the package again.
# Needs root (or sudo). A console package installed before is refused, not replaced.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
m42_packages+=(dpkg-dev qt6-qpa-plugins x11-utils imagemagick groff-base)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if dpkg-query -W -f='${Status}' m42console 2>/dev/null | grep -q "install ok installed"; then
    echo "m42console is installed already; remove it first (dpkg -r m42console)." >&2
    exit 1
fi

m42_install_missing
m42_build m42console m42sim
cmake --build "$M42_BUILD" --target package -- --no-print-directory >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$M42_BUILD/CMakeCache.txt")"
deb="$(ls "$M42_BUILD"/m42console_"$version"_*.deb)"
echo "Package: $deb"

scratch="$(mktemp -d)"
chmod 755 "$scratch"
cleanup() {
    [ -n "${session_pid:-}" ] && kill -- -"$session_pid" 2>/dev/null || true
    $sudo dpkg -P m42console >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# Checked in the package itself: a slim system's dpkg may leave manual pages out.
man_pages=(/usr/share/man/man1/m42console.1.gz /usr/share/man/man1/m42sim.1.gz /usr/share/man/man1/m42collect.1.gz)
contents="$(dpkg-deb -c "$deb")"
for page in "${man_pages[@]}"; do
    grep -q " \.$page\$" <<<"$contents" || { echo "not in the package: $page" >&2; exit 1; }
done
# Each page as the package holds it renders without a warning.
pages="$scratch/unpacked"
dpkg-deb -x "$deb" "$pages"
for page in "${man_pages[@]}"; do
    warnings="$(zcat "$pages$page" | groff -man -ww -z 2>&1)"
    [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done
echo "Manual pages: ${man_pages[*]}"

# dpkg -i does not fetch what is missing; apt completes it from the package's list.
if ! $sudo dpkg -i "$deb"; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq
fi
dpkg-query -W -f='${Status}\n' m42console | grep -q "install ok installed"
for f in /usr/bin/m42console /usr/bin/m42sim /usr/bin/m42console-launch /usr/share/applications/m42console.desktop \
         /usr/share/icons/hicolor/64x64/apps/m42console.png /etc/xdg/autostart/m42console-kiosk.desktop; do
    [ -e "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ "$(/usr/bin/m42console --version)" = "m42console $version" ]
grep -qx 'Hidden=true' /etc/xdg/autostart/m42console-kiosk.desktop

# The command of the desktop entry's action, as a menu would run it.
command="$(sed -n '/^\[Desktop Action simulated\]/,/^\[/s/^Exec=//p' /usr/share/applications/m42console.desktop)"
echo "Desktop entry command: $command"
home="$scratch/home"
mkdir -p "$home"
data="$home/.local/share/m42console/simulated"
# Its own session, so that the launcher, the simulator and the console go together.
setsid env -u M42_BIN_DIR -u M42_HOME HOME="$home" PATH=/usr/bin:/bin \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$command"' & sleep 5; xwininfo -root -tree > '"$scratch"'/windows; import -window root '"$scratch"'/screen.png; wait' \
    >"$scratch/session.log" 2>&1 &
session_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/windows" ] && break
    sleep 0.2
done
sleep 0.5

ok=1
if grep -q '"Пульт оператора дозирующей линии M42"' "$scratch/windows"; then
    echo "window: $(grep '"Пульт оператора дозирующей линии M42"' "$scratch/windows" | head -n 1 | sed 's/^ *//')"
else
    echo "The console's window did not come up." >&2; ok=0
fi
if [ -s "$data/data.db" ]; then
    echo "data.db: $data/data.db ($(stat -c %s "$data/data.db") bytes)"
else
    echo "No data.db in $data" >&2; ok=0
fi
cp "$scratch/screen.png" "${M42_PACKAGE_SCREEN:-/tmp/m42console-package.png}" 2>/dev/null || true
if [ "$ok" -ne 1 ]; then
    cat "$scratch/session.log" >&2
    exit 1
fi

kill -- -"$session_pid" 2>/dev/null || true
wait "$session_pid" 2>/dev/null || true
session_pid=""

# A user outside dialout must hear why no port is offered: the installed
# console, run as nobody on the real line, names a built-in port it may not open.
serial=""
for type in /sys/class/tty/ttyS*/type; do
    [ -r "$type" ] && [ "$(cat "$type")" != 0 ] || continue
    name="$(basename "$(dirname "$type")")"
    if [ -c "/dev/$name" ] && ! runuser -u nobody -- test -r "/dev/$name" -a -w "/dev/$name"; then
        serial="/dev/$name"
        break
    fi
done
if [ -n "$serial" ]; then
    nobody_home="$scratch/nobody"
    mkdir -p "$nobody_home"
    chown nobody "$nobody_home"
    runuser -u nobody -- env HOME="$nobody_home" timeout 5 /usr/bin/m42console-launch -platform offscreen \
        >"$scratch/nobody.log" 2>&1 || true
    if grep -aq "No permission to open serial port $serial" "$scratch/nobody.log"; then
        echo "as nobody: the console names $serial as a port it may not open"
    else
        echo "as nobody: no word about $serial" >&2
        cat "$scratch/nobody.log" >&2
        exit 1
    fi
else
    echo "as nobody: skipped, this machine has no serial port that nobody may not open"
fi

$sudo dpkg -P m42console
for f in /usr/bin/m42console /usr/bin/m42sim /usr/bin/m42console-launch /etc/xdg/autostart/m42console-kiosk.desktop \
         "${man_pages[@]}"; do
    [ ! -e "$f" ] || { echo "left behind after removal: $f" >&2; exit 1; }
done
echo "Package built, installed, started on the simulated line and removed: all right."
