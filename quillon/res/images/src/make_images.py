#!/usr/bin/env python3
"""Draws the program's icon set as SVG and renders it to the PNG files the
program loads (by resource id, through ../index.tsv).

One look for everything: line glyphs on a 24-unit grid (2-unit round strokes),
light cards with a blue accent, labels in the Japanese UI font. Run it after
changing a glyph or a look (needs rsvg-convert from librsvg2-bin):

    python3 quillon/res/images/src/make_images.py
"""
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.dirname(HERE)
SVG_DIR = os.path.join(HERE, "svg")
FONT = "Noto Sans CJK JP"

ACCENT = "#2563eb"
INK = "#1f2937"
RED = "#dc2626"

# Looks of the five button states: card fill, card border, glyph/label colour,
# focus ring, content offset.
STATES = {
    "normal":   dict(fill="#ffffff", border="#cbd5e1", ink=INK, ring=None, dy=0),
    "pressed":  dict(fill="#dbeafe", border="#1d4ed8", ink="#1e3a8a", ring=None, dy=1),
    "disabled": dict(fill="#f1f5f9", border="#e2e8f0", ink="#94a3b8", ring=None, dy=0),
    "hover":    dict(fill="#eff6ff", border="#3b82f6", ink=ACCENT, ring=None, dy=0),
    "focus":    dict(fill="#ffffff", border="#cbd5e1", ink=INK, ring=ACCENT, dy=0),
}
STATE_ORDER = ["normal", "pressed", "disabled", "hover", "focus"]


def gear(cx=12, cy=12, r_out=9.5, r_in=7.2, teeth=8):
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return (f'<polygon points="{" ".join(pts)}" fill="none" stroke="{{ink}}" stroke-width="2" stroke-linejoin="round"/>'
            f'<circle cx="{cx}" cy="{cy}" r="3" fill="none" stroke="{{ink}}" stroke-width="2"/>')


SPEAKER = '<path d="M3 9h4l5-4v14l-5-4H3z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'

# Glyphs on a 24 x 24 grid; {ink} is the state's colour, {red} the record red.
GLYPHS = {
    "camera": '<path d="M3 8h4l2-3h6l2 3h4v11H3z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
              '<circle cx="12" cy="13" r="3.5" fill="none" stroke="{ink}" stroke-width="2"/>',
    "folder": '<path d="M2.5 6.5h7l2 2h10v11h-19z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
              '<path d="M6 17l4-4 3 3 2-2 3 3" fill="none" stroke="{ink}" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>',
    "record": '<circle cx="12" cy="12" r="9" fill="none" stroke="{ink}" stroke-width="2"/>'
              '<circle cx="12" cy="12" r="5" fill="{red}"/>',
    "stop": '<circle cx="12" cy="12" r="9" fill="none" stroke="{red}" stroke-width="2"/>'
            '<rect x="8" y="8" width="8" height="8" rx="1.5" fill="{red}"/>',
    "play": '<rect x="2.5" y="4.5" width="19" height="15" rx="2.5" fill="none" stroke="{ink}" stroke-width="2"/>'
            '<path d="M10 8.5v7l6-3.5z" fill="{ink}"/>',
    "speaker_on": SPEAKER + '<path d="M15.5 9a4.5 4.5 0 0 1 0 6M18 6.5a8 8 0 0 1 0 11" fill="none" stroke="{ink}" stroke-width="2" stroke-linecap="round"/>',
    "speaker_off": SPEAKER + '<path d="M15.5 9.5l5 5M20.5 9.5l-5 5" fill="none" stroke="{ink}" stroke-width="2" stroke-linecap="round"/>',
    "event": '<path d="M7 2.5h10.5a1.5 1.5 0 0 1 1.5 1.5v16a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 20V4.5z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
             '<path d="M10.5 10v7l5.5-3.5z" fill="{ink}"/><path d="M9 5v2M12 5v2M15 5v2" stroke="{ink}" stroke-width="1.5" stroke-linecap="round"/>',
    "settings": gear(),
    "chevron_up": '<path d="M6 15l6-6 6 6" fill="none" stroke="{ink}" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>',
    "chevron_down": '<path d="M6 9l6 6 6-6" fill="none" stroke="{ink}" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>',
    "plus": '<path d="M12 5v14M5 12h14" stroke="{ink}" stroke-width="2.4" stroke-linecap="round"/>',
    "trash": '<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13" fill="none" stroke="{ink}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>'
             '<path d="M10.5 10.5v6M13.5 10.5v6" stroke="{ink}" stroke-width="1.6" stroke-linecap="round"/>',
    "pencil": '<path d="M4 20l1-4.5L15.5 5l3.5 3.5L8.5 19z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
              '<path d="M13.5 7l3.5 3.5" stroke="{ink}" stroke-width="1.6"/>',
    "search": '<circle cx="10.5" cy="10.5" r="6" fill="none" stroke="{ink}" stroke-width="2"/>'
              '<path d="M15 15l5.5 5.5" stroke="{ink}" stroke-width="2.4" stroke-linecap="round"/>',
    "image": '<rect x="3" y="4" width="18" height="16" rx="2" fill="none" stroke="{ink}" stroke-width="2"/>'
             '<circle cx="9" cy="9.5" r="1.8" fill="{ink}"/><path d="M4 18l5-5 3 3 3-3 5 5" fill="none" stroke="{ink}" stroke-width="1.8" stroke-linejoin="round"/>',
    "info": '<circle cx="12" cy="12" r="9" fill="none" stroke="{ink}" stroke-width="2"/>'
            '<path d="M12 11v6" stroke="{ink}" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="7.5" r="1.3" fill="{ink}"/>',
    "export": '<path d="M4 14v6h16v-6" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
              '<path d="M12 15V4M7.5 8.5L12 4l4.5 4.5" fill="none" stroke="{ink}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
    "import": '<path d="M4 14v6h16v-6" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>'
              '<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5" fill="none" stroke="{ink}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
}


def split_glyph(cells):
    """A layout glyph: cells are (x, y, w, h) on a 24 grid."""
    return "".join(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="1" fill="none" stroke="{{ink}}" stroke-width="1.6"/>'
                   for x, y, w, h in cells)


def grid(n):
    step = 18 / n
    return [(3 + i * step + 0.6, 3 + j * step + 0.6, step - 1.2, step - 1.2) for j in range(n) for i in range(n)]


GLYPHS["split4"] = split_glyph(grid(2))
GLYPHS["split9"] = split_glyph(grid(3))
GLYPHS["split16"] = split_glyph(grid(4))
GLYPHS["split6"] = split_glyph([(3.6, 3.6, 10.8, 10.8), (15.6, 3.6, 4.8, 4.8), (15.6, 9.6, 4.8, 4.8),
                                (3.6, 15.6, 4.8, 4.8), (9.6, 15.6, 4.8, 4.8), (15.6, 15.6, 4.8, 4.8)])


def glyph(name, x, y, size, ink):
    s = size / 24
    body = GLYPHS[name].replace("{ink}", ink).replace("{red}", RED if ink not in ("#94a3b8",) else ink)
    return f'<g transform="translate({x:.2f} {y:.2f}) scale({s:.4f})">{body}</g>'


def svg(w, h, content):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
            f'{content}</svg>\n')


def card(w, h, st, rx):
    c = f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="{rx}" fill="{st["fill"]}" stroke="{st["border"]}"/>'
    if st["ring"]:
        c += f'<rect x="2" y="2" width="{w - 4}" height="{h - 4}" rx="{rx - 1.5}" fill="none" stroke="{st["ring"]}" stroke-width="2"/>'
    return c


def label(text, x, y, size, ink, anchor="middle"):
    return (f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" font-weight="500" '
            f'fill="{ink}" text-anchor="{anchor}">{text}</text>')


def square_button(glyph_name, text, st):
    w, h, dy = 90, 61, st["dy"]
    # Behind the card: the panel's own background, so the corners blend in.
    bg = '<rect width="90" height="61" fill="#f0f0f0"/>'
    return svg(w, h, bg + card(w, h, st, 8) + glyph(glyph_name, 32, 8 + dy, 26, st["ink"]) +
               label(text, 45, 52 + dy, 11, st["ink"]))


def list_button(glyph_name, text, st):
    w, h, dy = 375, 20, st["dy"]
    bg = f'<rect width="{w}" height="{h}" fill="#f0f0f0"/>'
    return svg(w, h, bg + card(w, h, st, 5) + glyph(glyph_name, 150, 3 + dy, 14, st["ink"]) +
               label(text, 170, 14.5 + dy, 11, st["ink"], "start"))


def small_button(glyph_name, text, st):
    """The camera list's toolbar buttons: a glyph with an optional label."""
    w, h, dy = 60, 24, st["dy"]
    bg = f'<rect width="{w}" height="{h}" fill="#f0f0f0"/>'
    if not text:
        return svg(w, h, bg + card(w, h, st, 5) + glyph(glyph_name, 21, 3 + dy, 18, st["ink"]))
    return svg(w, h, bg + card(w, h, st, 5) + glyph(glyph_name, 6, 5 + dy, 14, st["ink"]) +
               label(text, 38, 16.5 + dy, 11, st["ink"]))


def kit_button(glyph_name, over):
    # White is the kit's transparent colour: the glyph stands on white.
    ink = ACCENT if over else "#475569"
    back = '<rect width="24" height="24" fill="#ffffff"/>'
    if over:
        back += '<rect x="0.5" y="0.5" width="23" height="23" rx="4" fill="#eff6ff" stroke="#93c5fd"/>'
    return svg(24, 24, back + glyph(glyph_name, 3, 3, 18, ink))


def app_icon(size):
    return svg(size, size, f'''<svg viewBox="0 0 64 64" width="{size}" height="{size}">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#1d4ed8"/></linearGradient></defs>
<rect x="2" y="2" width="60" height="60" rx="14" fill="url(#g)"/>
<circle cx="32" cy="33" r="19" fill="#ffffff"/><circle cx="32" cy="33" r="13" fill="#1e3a8a"/>
<circle cx="32" cy="33" r="6.5" fill="#0f172a"/><circle cx="27.5" cy="28.5" r="3" fill="#93c5fd"/>
<circle cx="49" cy="13" r="3.2" fill="#f87171"/></svg>''')


def panel_icon(size):
    return svg(size, size, f'''<svg viewBox="0 0 16 16" width="{size}" height="{size}">
<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="#ffffff" stroke="#1d4ed8"/>
<rect x="2" y="3" width="4" height="10" fill="#bfdbfe"/>
<path d="M8 6h5M8 8.5h5M8 11h3" stroke="#1f2937" stroke-width="1.2" stroke-linecap="round"/></svg>''')


def store_picture(label):
    """The About box's pictures above the companion application's store links."""
    return svg(64, 64, f'''<svg viewBox="0 0 64 64" width="64" height="64">
<rect x="18" y="4" width="28" height="56" rx="5" fill="#ffffff" stroke="{INK}" stroke-width="2.5"/>
<rect x="22" y="11" width="20" height="38" rx="1.5" fill="#dbeafe"/>
<circle cx="32" cy="54" r="2.2" fill="{INK}"/>
<circle cx="32" cy="26" r="7" fill="{ACCENT}"/><circle cx="32" cy="26" r="3" fill="#ffffff"/>
<text x="32" y="44" font-family="{FONT}" font-size="7" font-weight="bold" text-anchor="middle" fill="{INK}">{label}</text>
</svg>''')


def pan_tilt_arrow(angle):
    """A pan/tilt overlay arrow: a white arrow in a black disc with a white
    ring, on a pure red key colour that the overlay cuts away (so the disc's
    outer edge is drawn without smoothing). angle 0 points left."""
    return svg(60, 60, f'''<svg viewBox="0 0 60 60" width="60" height="60">
<rect width="60" height="60" fill="#ff0000" shape-rendering="crispEdges"/>
<circle cx="30" cy="30" r="28" fill="#000000" shape-rendering="crispEdges"/>
<circle cx="30" cy="30" r="24" fill="none" stroke="#ffffff" stroke-width="2.5"/>
<g transform="rotate({angle} 30 30)">
<path d="M15 30l12-11v7h17v8H27v7z" fill="#ffffff"/></g></svg>''')


# Pan/tilt arrows: (resource id, stem, rotation from the left arrow).
ARROWS = [(1623, "left", 0), (1624, "right", 180), (1625, "up", 90), (1626, "down", 270)]


def snapshot_strip(size):
    """The tiles' snapshot icons: a strip of three square icons (camera, video
    camera, clapperboard) on pure blue, the key colour the tile cuts away. The
    cards have crisp edges, so no blended pixel is left around them."""
    glyphs = ["camera", "video", "clapper"]
    rx = max(2, size // 6)
    cells = []
    for i, g in enumerate(glyphs):
        x = i * size
        cells.append(f'<rect x="{x + 1}" y="1" width="{size - 2}" height="{size - 2}" rx="{rx}" '
                     f'fill="#1f2937" stroke="#f8fafc" stroke-width="{max(1, size // 25)}" shape-rendering="crispEdges"/>')
        inset = size * 0.16
        cells.append(glyph(g, x + inset, inset, size - 2 * inset, "#f8fafc"))
    return svg(3 * size, size, f'<rect width="{3 * size}" height="{size}" fill="#0000ff"/>' + "".join(cells))


GLYPHS["video"] = ('<rect x="2.5" y="7" width="13" height="10" rx="2" fill="none" stroke="{ink}" stroke-width="2"/>'
                   '<path d="M15.5 11l6-3.5v9l-6-3.5z" fill="none" stroke="{ink}" stroke-width="2" stroke-linejoin="round"/>')
GLYPHS["clapper"] = ('<rect x="3" y="9" width="18" height="11" rx="1.5" fill="none" stroke="{ink}" stroke-width="2"/>'
                     '<path d="M3 9l1-5 17 0-1 5M8 4l-2 5M13 4l-2 5M18 4l-2 5" fill="none" stroke="{ink}" stroke-width="1.6" stroke-linejoin="round"/>')

# Image buttons: (first resource id of the five states, file stem, glyph, label, kind).
BUTTONS = [
    (1529, "snapshot", "camera", "写真撮影", "square"),
    (1534, "snapview", "folder", "写真表示", "square"),
    (1539, "record", "record", "動画録画", "square"),
    (1574, "recording", "stop", "録画停止", "square"),
    (1544, "playback", "play", "動画再生", "square"),
    (1549, "speaker_on", "speaker_on", "音声オン", "square"),
    (1579, "speaker_off", "speaker_off", "音声オフ", "square"),
    (1554, "event", "event", "イベント", "square"),
    (1559, "settings", "settings", "設定", "square"),
    (1569, "list_shown", "chevron_up", "リスト表示", "list"),
    (1589, "list_hidden", "chevron_down", "リスト表示", "list"),
    (1594, "cam_add", "plus", "追加", "small"),
    (1599, "cam_delete", "trash", "削除", "small"),
    (1604, "cam_edit", "pencil", "編集", "small"),
    (1609, "cam_up", "chevron_up", "", "small"),
    (1614, "cam_down", "chevron_down", "", "small"),
]

# Kit buttons of the control panel: (normal id, pointer-over id, stem, glyph).
KIT = [
    (301, 302, "lansearch", "search"),
    (303, 304, "syssettings", "settings"),
    (305, 306, "browse", "image"),
    (307, 308, "about", "info"),
    (309, 313, "split4", "split4"),
    (310, 314, "split6", "split6"),
    (311, 315, "split9", "split9"),
    (312, 316, "split16", "split16"),
    (32166, 32167, "export", "export"),
    (32169, 32170, "import", "import"),
]


def main():
    os.makedirs(SVG_DIR, exist_ok=True)
    jobs = []  # (svg name, svg text, png path relative to IMAGES, resource id)
    for first, stem, g, text, kind in BUTTONS:
        for i, state in enumerate(STATE_ORDER):
            make = {"square": square_button, "list": list_button, "small": small_button}[kind]
            name = f"{stem}_{state}"
            jobs.append((name, make(g, text, STATES[state]), f"buttons/{name}.png", first + i))
    for normal, over, stem, g in KIT:
        jobs.append((f"kit_{stem}", kit_button(g, False), f"kit/{stem}.png", normal))
        jobs.append((f"kit_{stem}_over", kit_button(g, True), f"kit/{stem}_over.png", over))
    for size in (16, 24, 32, 48, 256):
        jobs.append((f"app_{size}", app_icon(size), f"icons/app_{size}.png", 101))
    for size in (16, 32):
        jobs.append((f"panel_{size}", panel_icon(size), f"icons/panel_{size}.png", 102))
    jobs.append(("about_android", store_picture("Android"), "about/android.png", 32171))
    jobs.append(("about_ios", store_picture("iOS"), "about/ios.png", 32172))
    jobs.append(("tile_snapshot_64", snapshot_strip(64), "tile/snapshot_64.png", 984))
    jobs.append(("tile_snapshot_25", snapshot_strip(25), "tile/snapshot_25.png", 985))

    for rid, stem, angle in ARROWS:
        jobs.append((f"pantilt_{stem}", pan_tilt_arrow(angle), f"pantilt/{stem}.png", rid))

    index = ["# resource id<TAB>file (made by src/make_images.py)"]
    for name, text, png, rid in jobs:
        svg_path = os.path.join(SVG_DIR, name + ".svg")
        with open(svg_path, "w", encoding="utf-8") as f:
            f.write(text)
        out = os.path.join(IMAGES, png)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["rsvg-convert", "-o", out, svg_path], check=True)
        index.append(f"{rid}\t{png}")
    with open(os.path.join(IMAGES, "index.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(index) + "\n")
    print(f"{len(jobs)} images", file=sys.stderr)


if __name__ == "__main__":
    main()
