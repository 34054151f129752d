#!/usr/bin/env bash
# Shows the numeric pad and the full-size keyboard (Russian, and English with Caps
# Lock on) on a virtual screen and saves a screenshot, to check by eye that every
# label fits its key and the Cyrillic text reads well.
# Usage: tools/screenshot-keyboard.sh [out.png]   (default: keyboard.png here)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
out="$(realpath -m "${1:-keyboard.png}")"

m42_install_missing
if ! dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q "install ok installed"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick
fi
m42_build m42input m42images

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/show.cpp" <<'EOF'
#include "input/keyboard.h"

#include <QApplication>
#include <QStyleFactory>

// The console's own look: Fusion, keyboards built after the application font is set.
int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const auto ru = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const auto en = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const auto numeric = Keyboard::createKeyboard(Keyboard::NumericKeyboard);
    en->languagePressed();
    en->capsPressed();
    ru->showForEdit(nullptr, QStringLiteral("Имя рецепта"), QStringLiteral("Смесь №3 «Щедрая», ёмкость Ж"));
    en->showForEdit(nullptr, QStringLiteral("Recipe name"), QStringLiteral("Mix 3 (Caps Lock on)"));
    numeric->showForEdit(nullptr, QStringLiteral("Вес"), QStringLiteral("12.5"));
    ru->move(0, 0);
    en->move(0, 470);
    numeric->move(1000, 0);
    return QApplication::exec();
}
EOF
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -I"$M42_ROOT" "$work/show.cpp" -o "$work/show" \
    "$M42_BUILD/libm42input.a" "$M42_BUILD/libm42images.a" $(pkg-config --cflags --libs Qt6Widgets)

xvfb-run -a -s "-screen 0 1400x1000x24" bash -c '
    "$1" & shown=$!
    sleep 3
    import -window root "$2"
    kill "$shown"' _ "$work/show" "$out"
echo "$out"
