#!/usr/bin/env python3
"""Draws the console's icons as SVG and renders them to images/*.png.

Run after changing a drawing: python3 tools/make_images.py (needs rsvg-convert,
Debian package librsvg2-bin). The PNGs are committed, so a build never needs it.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "images")
SIZE = 64


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" '
            'viewBox="0 0 64 64">' + body + '</svg>')


def cylinder(fill="#5b8fd6"):
    return (f'<path d="M10 14 v32 c0 5 11 9 22 9 s22-4 22-9 v-32" fill="{fill}" stroke="#1d3f73" stroke-width="3"/>'
            f'<ellipse cx="32" cy="14" rx="22" ry="8" fill="#a9c6ef" stroke="#1d3f73" stroke-width="3"/>'
            '<path d="M10 28 c0 5 11 9 22 9 s22-4 22-9" fill="none" stroke="#1d3f73" stroke-width="2"/>')


def badge(color, inner):
    return (f'<circle cx="46" cy="46" r="15" fill="{color}" stroke="#fff" stroke-width="3"/>' + inner)


def arrow(rotation):
    return svg(f'<g transform="rotate({rotation} 32 32)">'
               '<path d="M32 6 L58 36 H42 V58 H22 V36 H6 Z" fill="#2f6fc2" stroke="#173c6e" '
               'stroke-width="3" stroke-linejoin="round"/></g>')


WHITE_PLUS = '<path d="M46 37 v18 M37 46 h18" stroke="#fff" stroke-width="5" stroke-linecap="round"/>'
WHITE_MINUS = '<path d="M37 46 h18" stroke="#fff" stroke-width="5" stroke-linecap="round"/>'
WHITE_CHECK = ('<path d="M38 46 l6 6 l10 -12" fill="none" stroke="#fff" stroke-width="5" '
               'stroke-linecap="round" stroke-linejoin="round"/>')
WHITE_CYCLE = ('<path d="M39 44 a8 8 0 0 1 14 -3 M53 48 a8 8 0 0 1 -14 3" fill="none" stroke="#fff" '
               'stroke-width="3.5" stroke-linecap="round"/><path d="M54 35 v7 h-7 Z M38 57 v-7 h7 Z" fill="#fff"/>')

IMAGES = {
    # The line's emblem: a hopper over a weighing scale.
    "ventra": svg('<rect x="2" y="2" width="60" height="60" rx="12" fill="#1d5fa8"/>'
                  '<path d="M14 12 H50 L38 32 V40 H26 V32 Z" fill="#f2c230" stroke="#fff" stroke-width="3" stroke-linejoin="round"/>'
                  '<rect x="12" y="46" width="40" height="8" rx="2" fill="#fff"/>'
                  '<path d="M32 40 v6" stroke="#fff" stroke-width="4"/>'),
    "start": svg('<circle cx="32" cy="32" r="28" fill="#2e9d3a" stroke="#17621f" stroke-width="3"/>'
                 '<path d="M25 17 L48 32 L25 47 Z" fill="#fff"/>'),
    "start1": svg('<circle cx="32" cy="32" r="28" fill="#2e9d3a" stroke="#17621f" stroke-width="3"/>'
                  '<rect x="17" y="18" width="7" height="28" fill="#fff"/><path d="M29 18 L50 32 L29 46 Z" fill="#fff"/>'),
    "stop": svg('<circle cx="32" cy="32" r="28" fill="#d23a2f" stroke="#801c15" stroke-width="3"/>'
                '<rect x="19" y="19" width="26" height="26" rx="3" fill="#fff"/>'),
    "reload": svg('<path d="M50 22 A21 21 0 1 0 53 38" fill="none" stroke="#2f6fc2" stroke-width="8" stroke-linecap="round"/>'
                  '<path d="M58 8 L58 30 L36 30 Z" fill="#2f6fc2"/>'),
    "statistics": svg('<rect x="4" y="56" width="56" height="4" fill="#333"/>'
                      '<rect x="8" y="34" width="11" height="21" fill="#2f6fc2"/>'
                      '<rect x="23" y="18" width="11" height="37" fill="#2e9d3a"/>'
                      '<rect x="38" y="26" width="11" height="29" fill="#e08a1e"/>'
                      '<rect x="52" y="8" width="8" height="47" fill="#d23a2f"/>'),
    # A weighing doser: hopper with a display on a stand.
    "m42_on_new": svg('<rect x="6" y="4" width="52" height="22" rx="4" fill="#3c4a5c"/>'
                      '<rect x="11" y="9" width="30" height="12" fill="#7fe07f"/>'
                      '<circle cx="49" cy="15" r="4" fill="#f2c230"/>'
                      '<path d="M12 30 H52 L40 50 H24 Z" fill="#9aa7b8" stroke="#3c4a5c" stroke-width="3" stroke-linejoin="round"/>'
                      '<rect x="27" y="50" width="10" height="10" fill="#3c4a5c"/>'),
    # A DB-9 connector with its cable.
    "rs232_new": svg('<path d="M6 14 H58 L52 42 H12 Z" fill="#9aa7b8" stroke="#3c4a5c" stroke-width="3" stroke-linejoin="round"/>'
                     + ''.join(f'<circle cx="{14 + 9 * i}" cy="23" r="3" fill="#3c4a5c"/>' for i in range(5))
                     + ''.join(f'<circle cx="{18 + 9 * i}" cy="33" r="3" fill="#3c4a5c"/>' for i in range(4))
                     + '<path d="M32 42 V60" stroke="#3c4a5c" stroke-width="7"/>'),
    "exit_1": svg('<rect x="8" y="6" width="30" height="52" rx="2" fill="#8a5a2b" stroke="#4d2f12" stroke-width="3"/>'
                  '<circle cx="31" cy="33" r="3" fill="#f2c230"/>'
                  '<path d="M36 32 H60 M50 22 L60 32 L50 42" fill="none" stroke="#d23a2f" stroke-width="6" '
                  'stroke-linecap="round" stroke-linejoin="round"/>'),
    "receipt": svg('<path d="M12 4 H42 L54 16 V60 H12 Z" fill="#fff" stroke="#3c4a5c" stroke-width="3" stroke-linejoin="round"/>'
                   '<path d="M42 4 V16 H54" fill="#dde4ee" stroke="#3c4a5c" stroke-width="3" stroke-linejoin="round"/>'
                   + ''.join(f'<rect x="19" y="{24 + 8 * i}" width="{28 - 6 * (i % 2)}" height="3" fill="#2f6fc2"/>' for i in range(4))),
    "up": arrow(0),
    "down": arrow(180),
    "left": arrow(270),
    "right": arrow(90),
    "db_add": svg(cylinder() + badge("#2e9d3a", WHITE_PLUS)),
    "db_remove": svg(cylinder() + badge("#d23a2f", WHITE_MINUS)),
    "db_comit": svg(cylinder() + badge("#2e9d3a", WHITE_CHECK)),
    "db_update": svg(cylinder() + badge("#e08a1e", WHITE_CYCLE)),
    # Save to disk: a floppy with a downward arrow.
    "sendCommand": svg('<path d="M6 6 H50 L58 14 V58 H6 Z" fill="#2f6fc2" stroke="#173c6e" stroke-width="3" stroke-linejoin="round"/>'
                       '<rect x="16" y="6" width="28" height="16" fill="#dde4ee"/>'
                       '<rect x="14" y="34" width="36" height="24" fill="#fff"/>'
                       '<path d="M32 37 V52 M25 45 L32 53 L39 45" fill="none" stroke="#2e9d3a" stroke-width="4" stroke-linecap="round"/>'),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in IMAGES.items():
        png = os.path.join(OUT, name + ".png")
        subprocess.run(["rsvg-convert", "-w", str(SIZE), "-h", str(SIZE), "-o", png],
                       input=text.encode(), check=True)
    with open(os.path.join(OUT, "images.qrc"), "w") as qrc:
        qrc.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/images">\n')
        for name in sorted(IMAGES):
            qrc.write(f'    <file>{name}.png</file>\n')
        qrc.write('</qresource>\n</RCC>\n')
    return 0


if __name__ == "__main__":
    sys.exit(main())
