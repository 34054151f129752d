#!/usr/bin/env bash
# Screenshots of the console on the simulated line at the panel sizes it meets,
# to check by eye that nothing is cut off or too small to read: the main
# window, the numeric pad, the full keyboard, a message box, "Параметры M42",
# the statistics, the recipe window, the journal's "Журнал изменений", the
# users window and "Качество" over doses written into data.db for it (views
# trail, users, useradd, quality; asked by name), each opened by taps
# as the operator would, under openbox on a virtual screen (framed, and in kiosk
# mode), the status strip naming the error table's longest cause, and with users
# in data.db the sign-in screen at the start and the refusal of an action the
# signed-in Оператор may not do ("signin", "refusal": not in the default views).
# Usage: tools/screenshots.sh [folder]   (default: /tmp/m42-screenshots)
# M42_SCREENSHOT_VIEWS="main alarm" narrows the views.
# Not part of the test suite; the PNGs are named <size>-<mode>-<view>.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

if [ "${1:-}" = --inside ]; then
    shift
    size="$1" mode="$2" out="$3"
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    trap 'kill "$wm" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done

    size_of() {
        python3 - "$M42_ROOT/forms/$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
for widget in ET.parse(sys.argv[1]).getroot().iter('widget'):
    rect = widget.find("property[@name='geometry']/rect")
    if widget.get('name') == sys.argv[2] and rect is not None:
        print(rect.find('width').text, rect.find('height').text)
PY
    }

    # Where a widget of a form is, in the form's own coordinates: its centre.
    centre_of() {
        python3 - "$M42_ROOT/forms/$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
form, wanted = sys.argv[1], sys.argv[2]
def walk(widget, x, y, top):
    rect = widget.find("property[@name='geometry']/rect")
    if rect is not None and not top:
        x += int(rect.find('x').text); y += int(rect.find('y').text)
        if widget.get('name') == wanted:
            print(x + int(rect.find('width').text) // 2, y + int(rect.find('height').text) // 2)
            sys.exit(0)
    for child in widget.findall('widget'):
        walk(child, x, y, False)
walk(ET.parse(form).getroot().find('widget'), 0, 0, True)
sys.exit(1)
PY
    }
    # The window is the form and the status strip under it.
    strip="$(sed -n 's/.*static constexpr int Height = \([0-9]*\);.*/\1/p' "$M42_ROOT/app/linestatusstrip.h")"
    form_size="$(python3 -c "import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot().find('widget/property[@name=\"geometry\"]/rect'); print(r.find('width').text, int(r.find('height').text) + int(sys.argv[2]))" "$M42_ROOT/forms/m42_orvane.ui" "$strip")"

    # Taps a widget of the main form, found where the console's window is drawn
    # (its centre, or the point dx dy from its top left corner).
    tap() {
        local fx fy
        read -r fx fy < <(centre_of m42_orvane.ui "$1")
        if [ $# -ge 3 ]; then
            local w h
            read -r w h < <(size_of m42_orvane.ui "$1")
            fx=$((fx - w / 2 + $2)) fy=$((fy - h / 2 + $3))
        fi
        python3 - "$window" "$scale" "$form_size" "$fx" "$fy" <<'PY' | { read -r x y; xdotool mousemove "$x" "$y" click 1; }
import sys
geometry = dict(line.split('=') for line in sys.argv[1].split())
f = float(sys.argv[2]); w, h = map(int, sys.argv[3].split()); fx, fy = int(sys.argv[4]), int(sys.argv[5])
X, Y, W, H = (int(geometry[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))
# Centred in logical pixels, as the console places itself.
ox = max(0, (round(W / f) - w) // 2) * f
oy = max(0, (round(H / f) - h) // 2) * f
print(round(X + ox + fx * f), round(Y + oy + fy * f))
PY
        sleep 1.5
    }

    # A point of the named window's client area, as fractions of its size.
    tap_window_at() { # <window name> <fraction x> <fraction y>
        local id
        id="$(xdotool search --onlyvisible --name "^$1\$" | tail -n 1)"
        eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "X=" $NF} /Absolute upper-left Y/ {print "Y=" $NF}
                                        /^ *Width:/ {print "WIDTH=" $NF} /^ *Height:/ {print "HEIGHT=" $NF}')"
        xdotool mousemove "$(python3 -c "print(round($X + $WIDTH * $2))")" "$(python3 -c "print(round($Y + $HEIGHT * $3))")" click 1
        sleep 1.5
    }

    # Four users, one of each role, in a data.db made before the console starts;
    # the Оператор's PIN is 1357. Hashed as the console does (libsodium's Argon2id).
    add_users() { # <data.db>
        python3 - "$1" <<'PY'
import ctypes, sqlite3, sys
sodium = ctypes.CDLL("libsodium.so.23")
assert sodium.sodium_init() >= 0
sodium.crypto_pwhash_opslimit_interactive.restype = ctypes.c_ulonglong
sodium.crypto_pwhash_memlimit_interactive.restype = ctypes.c_size_t
def hashed(pin):
    out = ctypes.create_string_buffer(128)
    assert sodium.crypto_pwhash_str(out, pin, ctypes.c_ulonglong(len(pin)),
                                    ctypes.c_ulonglong(sodium.crypto_pwhash_opslimit_interactive()),
                                    ctypes.c_size_t(sodium.crypto_pwhash_memlimit_interactive())) == 0
    return out.value.decode()
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS consoleUser (login TEXT PRIMARY KEY, fullName TEXT NOT NULL, "
           "role INTEGER NOT NULL, secretHash TEXT NOT NULL, badgeKey TEXT NOT NULL DEFAULT '', "
           "mustChange INTEGER NOT NULL DEFAULT 1, disabled INTEGER NOT NULL DEFAULT 0, "
           "failedTries INTEGER NOT NULL DEFAULT 0, lockedUntilUtc TEXT NOT NULL DEFAULT '', createdUtc TEXT NOT NULL)")
for login, name, role, pin in [("admin", "Андреева Анна Сергеевна", 4, b"246802"),
                               ("ivanov", "Иванов Иван Иванович", 1, b"1357"),
                               ("kek", "Константинопольская Екатерина Викторовна", 2, b"97531"),
                               ("petrov", "Петров Пётр Павлович", 3, b"864200")]:
    db.execute("INSERT INTO consoleUser (login, fullName, role, secretHash, mustChange, createdUtc) "
               "VALUES (?, ?, ?, ?, 0, '2027-01-03T08:00:00.000Z')", (login, name, role, hashed(pin)))
db.commit()
PY
    }
    # Five hours of doser 1's doses of "Сахар" in the running console's data.db,
    # drifting up at the end so that the chart has marks to show.
    add_doses() { # <data.db>
        python3 - "$1" <<'PY'
import datetime, random, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
random.seed(42)
start = datetime.datetime.now() - datetime.timedelta(hours=5)
local = lambda t: t.strftime("%Y-%m-%d %H:%M:%S")
for batch in range(30):
    begin = start + datetime.timedelta(minutes=10 * batch)
    day = begin.strftime("%d.%m.%Y")
    cur = db.execute("INSERT INTO butch (date, startTime, endTime, endDate) VALUES (?, ?, ?, ?)",
                     (day, begin.strftime("%H:%M"), begin.strftime("%H:%M"), day))
    idButch = cur.lastrowid
    db.execute("INSERT INTO butchRecord (idButch, uuid, line, startLocal, startUtc) VALUES (?, ?, 'Линия 1', ?, ?)",
               (idButch, "shot-%d" % idButch, local(begin), local(begin)))
    db.execute("INSERT INTO task (idButch, deviceId, startTime, endTime, taskWeight, haveDoneWeight, mustToBeDoneWeight, "
               "productName, weightScale, startDate, endDate) VALUES (?, 1, '', '', '400.0', '400.0', '400.0', 'Сахар', 'кг', ?, ?)",
               (idButch, day, day))
    db.execute("INSERT INTO taskRecord (idButch, deviceId, doseWeight, plusTolerance, minusTolerance, unit, decimals, capacity) "
               "VALUES (?, 1, '20.0', '0.3', '0.3', 'кг', 1, '50.0')", (idButch,))
    for n in range(1, 21):
        at = local(begin + datetime.timedelta(seconds=25 * n))
        drift = 0.25 if batch >= 27 else 0.0
        how = "hopper" if n == 1 and batch % 10 == 0 else "reply"
        db.execute("INSERT INTO doseRecord (idButch, deviceId, doseNumber, ordered, discharged, counted, startLocal, startUtc, "
                   "endLocal, endUtc, target) VALUES (?, 1, ?, '20.0', ?, ?, ?, ?, ?, ?, '20.0')",
                   (idButch, n, "%.1f" % (20.0 + drift + random.gauss(0, 0.08)), how, at, at, at, at))
db.commit()
PY
    }
    # The Оператор signs in on the screen the console starts with: his row,
    # then 1 3 5 7 and Enter on the numeric pad.
    sign_in_operator() {
        tap_window_at "Вход" 0.72 0.24
        local title="PIN — Иванов Иван Иванович"
        tap_window_at "$title" 0.105 0.72
        tap_window_at "$title" 0.63 0.72
        tap_window_at "$title" 0.37 0.52
        tap_window_at "$title" 0.105 0.32
        tap_window_at "$title" 0.89 0.82
    }

    args=(--simulated)
    [ "$mode" = kiosk ] && args+=(--kiosk)
    for view in ${M42_SCREENSHOT_VIEWS:-main numeric keyboard message m42settings stat recipes alarm}; do
        home="$(mktemp -d)"
        log="$home/console.log"
        case "$view" in
            signin|refusal) mkdir -p "$home/simulated"; add_users "$home/simulated/data.db" ;;
        esac
        M42_HOME="$home" M42_BIN_DIR="$M42_BUILD" setsid bash "$M42_ROOT/tools/m42console-launch" "${args[@]}" \
            >"$log" 2>&1 &
        launcher=$!
        for _ in $(seq 150); do
            grep -q "Console window shown at scale" "$log" && break
            sleep 0.1
        done
        scale="$(sed -n 's/.*Console window shown at scale \([0-9.]*\).*/\1/p' "$log" | head -n 1)"
        sleep 3 # the dosers are found on the simulated line
        id="$(xdotool search --onlyvisible --name '^Пульт оператора дозирующей линии M42$' | head -n 1)"
        # The client area's place on the screen, whatever frame a window manager adds.
        window="$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "X=" $NF} /Absolute upper-left Y/ {print "Y=" $NF}
                                             /^ *Width:/ {print "WIDTH=" $NF} /^ *Height:/ {print "HEIGHT=" $NF}' | tr '\n' ' ')"
        # Dosers 1 and 2 switched on by a tap on their panels' title strips
        # (the sign-in screen is in front of them, when there are users).
        if [ "$view" != signin ] && [ "$view" != refusal ]; then
            tap containerM42_11 150 8
            tap containerM42_22 150 8
        fi
        sleep 1
        case "$view" in
            signin) ;;
            refusal) sign_in_operator; tap m42SettingsButton ;;
            numeric) tap productWeightM42_11 ;;
            keyboard) tap receiptButton; tap_window_at "Управление рецептами" 0.3 0.93
                      tap_window_at "Создание рецепта" 0.5 0.3 ;;
            message) tap startButton ;;
            m42settings) tap m42SettingsButton ;;
            stat) tap statButton_2 ;;
            recipes) tap receiptButton ;;
            trail) tap pauseButton; tap_window_at "Журнал" 0.5 0.05 ;;
            users) tap exitButton 40 15 ;;
            quality) add_doses "$home/simulated/data.db"; tap exitButton 145 15
                     tap_window_at "Качество" 0.62 0.37 ;;
            useradd) tap exitButton 40 15; tap_window_at "Пользователи" 0.9 0.08 ;;
            alarm) python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"alarm 2 9\n")' \
                       "$home/simulated/m42sim.control"
                   sleep 2 ;;
        esac
        import -window root "$out/$size-$mode-$view.png"
        echo "$out/$size-$mode-$view.png (scale $scale)"
        kill -- -"$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
        rm -rf "$home"
    done
    exit 0
fi

out="$(realpath -m "${1:-/tmp/m42-screenshots}")"
mkdir -p "$out"
m42_install_missing
m42_build m42console m42sim
for shape in 800x600:framed 1024x768:framed 1280x1024:framed 800x600:kiosk 1024x768:kiosk; do
    size="${shape%%:*}"
    xvfb-run -a -s "-screen 0 ${size}x24" bash "$M42_ROOT/tools/screenshots.sh" --inside "$size" "${shape##*:}" "$out"
done
