#!/usr/bin/env python3
"""Draws the three button images of the main window and writes them as XPM.

    scripts/draw_images.py [OUTDIR]      (default: images/ beside this folder)

Image 1 (play preset): a green chevron on a dark grey rounded square.
Image 2 (record preset): a red disc on a grey rounded square.
Image 3 (instant announcement): image 1 with a small red disc in the lower
right corner; it differs from image 1 only inside that corner box.

Shapes are rendered with 8 x 8 samples per pixel, so edges come out
anti-aliased. The palette of each image is then brought to a fixed size by
merging the two nearest colours, step by step; the pure motif colours are
never merged away. Everything is deterministic: running the script twice
gives byte-identical files, which scripts/check_images.py relies on.
"""

import heapq
import math
import os
import sys

SIZE = 32
SAMPLES = 8  # per axis, per pixel

GREEN = (0x1D, 0xB8, 0x00)
RED = (0xFF, 0x00, 0x00)
RIM_TOP = (0xDA, 0xDA, 0xDA)
RIM_BOTTOM = (0xB4, 0xB4, 0xB4)

CORNER_RADIUS = 6.0
RIM_WIDTH = 1.5

# Palette sizes, "None" included; scripts/check_images.py holds them too.
PLAY_COLOURS = 179
RECORD_COLOURS = 147
INSTANT_COLOURS = 191

# The corner box that the small disc of image 3 may change (inclusive).
BADGE_BOX = (22, 22, 27, 27)
BADGE_CENTRE = (25.0, 25.0)
BADGE_RADIUS = 3.0
BADGE_CORE = 2.0
BADGE_EDGE_RED = (0xC0, 0x00, 0x00)

# Image 1 and 3 leave the rightmost column transparent, image 2 does not.
PLAY_PLATE = (1.0, 31.0)
RECORD_PLATE = (1.0, 32.0)

# Offset and darkening of the shadows under the motifs.
SHADOW = (0.9, 1.1)
SHADOW_DEPTH = 0.55

DISC_RADIUS = 11.0
DISC_EDGE = 0.8
DISC_EDGE_RED = (0xC8, 0x00, 0x00)

CHEVRON = [(8.5, 5.0), (16.0, 5.0), (25.0, 16.0), (16.0, 27.0), (8.5, 27.0),
           (17.5, 16.0)]

# Two characters per pixel; "  " is the transparent colour.
CODE_CHARS = ("abcdefghijklmnopqrstuvwxyz"
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
NONE_CODE = "  "


# ---------------------------------------------------------------------------
# Geometry
# ---------------------------------------------------------------------------

def length(dx, dy):
    # Not math.hypot: its last bit has changed between Python releases, and
    # the committed images must come out the same wherever this runs.
    return math.sqrt(dx * dx + dy * dy)


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    """Signed distance from (x, y) to a rounded rectangle, negative inside."""
    cx = (left + right) / 2.0
    cy = (top + bottom) / 2.0
    hx = (right - left) / 2.0 - radius
    hy = (bottom - top) / 2.0 - radius
    qx = abs(x - cx) - hx
    qy = abs(y - cy) - hy
    outside = length(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y):
            if x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
        j = i
    return inside


def mix(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


# ---------------------------------------------------------------------------
# Shading: each function gives the colour at a point, or None for transparent
# ---------------------------------------------------------------------------

def plate(x, y, left, right, face):
    """A rounded square with a light rim; face(x, y) paints its inside."""
    d = rounded_rect_distance(x, y, left, 0.0, right, float(SIZE),
                              CORNER_RADIUS)
    if d > 0.0:
        return None
    if d > -RIM_WIDTH:
        return mix(RIM_TOP, RIM_BOTTOM, y / SIZE)
    return face(x, y)


def play_face(x, y):
    # Dark at the left edge, lighter towards the right, a touch lighter at
    # the top; the chevron casts a short shadow down and to the right.
    if inside_polygon(x, y, CHEVRON):
        return GREEN
    left, right = PLAY_PLATE
    t = (x - left) / (right - left)
    gloss = 1.0 + 0.15 * (1.0 - y / SIZE)
    background = tuple(v * gloss for v in
                       mix((0x1A, 0x1A, 0x1A), (0x5C, 0x5C, 0x5C), t))
    if inside_polygon(x - SHADOW[0], y - SHADOW[1], CHEVRON):
        return tuple(v * SHADOW_DEPTH for v in background)
    return background


def record_face(x, y):
    # Lighter at the top, as if lit from above.
    background = mix((0x9C, 0x9C, 0x9C), (0x5C, 0x5C, 0x5C), y / SIZE)
    left, right = RECORD_PLATE
    cx = (left + right) / 2.0
    cy = SIZE / 2.0
    r = length(x - cx, y - cy)
    if r <= DISC_RADIUS - DISC_EDGE:
        return RED
    if r <= DISC_RADIUS:
        return DISC_EDGE_RED
    if length(x - cx - SHADOW[0], y - cy - SHADOW[1]) <= DISC_RADIUS:
        return tuple(v * SHADOW_DEPTH for v in background)
    return background


def play_shade(x, y):
    return plate(x, y, PLAY_PLATE[0], PLAY_PLATE[1], play_face)


def record_shade(x, y):
    return plate(x, y, RECORD_PLATE[0], RECORD_PLATE[1], record_face)


# ---------------------------------------------------------------------------
# Rendering and palette
# ---------------------------------------------------------------------------

def render(shade):
    """Rows of pixels: (r, g, b) byte tuples, or None where mostly outside."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(px + (sx + 0.5) / SAMPLES,
                              py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        hits += 1
                        for k in range(3):
                            total[k] += c[k]
            if hits * 2 <= SAMPLES * SAMPLES:
                row.append(None)
            else:
                row.append(tuple(int(round(t / hits)) for t in total))
        rows.append(row)
    return rows


def add_badge(base):
    """Image 1 with the small red disc composited into the corner box."""
    rows = [list(r) for r in base]
    x0, y0, x1, y1 = BADGE_BOX
    cx, cy = BADGE_CENTRE
    n = SAMPLES * SAMPLES
    for py in range(y0, y1 + 1):
        for px in range(x0, x1 + 1):
            under = rows[py][px]
            total = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r = length(px + (sx + 0.5) / SAMPLES - cx,
                               py + (sy + 0.5) / SAMPLES - cy)
                    if r > BADGE_RADIUS:
                        c = under
                    else:
                        hits += 1
                        c = RED if r <= BADGE_CORE else mix(
                            RED, BADGE_EDGE_RED,
                            (r - BADGE_CORE) / (BADGE_RADIUS - BADGE_CORE))
                    for k in range(3):
                        total[k] += c[k]
            if hits:
                rows[py][px] = tuple(int(round(t / n)) for t in total)
    return rows


def colour_counts(rows):
    counts = {}
    for row in rows:
        for c in row:
            counts[c] = counts.get(c, 0) + 1
    return counts


def distance(a, b):
    # Weighted towards green, to which the eye is most sensitive.
    return (2 * (a[0] - b[0]) ** 2 + 4 * (a[1] - b[1]) ** 2
            + 3 * (a[2] - b[2]) ** 2)


def reduce_palette(rows, target, keep, mergeable=lambda c: True):
    """Merges nearest colours until rows hold `target` entries (None counts).

    Colours in `keep` always survive; a colour for which `mergeable` is false
    is never replaced. Of two mergeable colours the rarer one gives way.
    """
    counts = colour_counts(rows)
    colours = sorted(c for c in counts if c is not None)
    entries = len(counts)
    if entries < target:
        raise SystemExit("draw_images: only %d colours, %d wanted"
                         % (entries, target))

    def removable(c):
        return c not in keep and mergeable(c)

    heap = []
    for i, a in enumerate(colours):
        for b in colours[i + 1:]:
            if removable(a) or removable(b):
                heap.append((distance(a, b), a, b))
    heapq.heapify(heap)

    replaced = {}
    while entries > target:
        _, a, b = heapq.heappop(heap)
        if a in replaced or b in replaced:
            continue
        if not removable(a):
            gone, stays = b, a
        elif not removable(b):
            gone, stays = a, b
        elif (counts[a], a) < (counts[b], b):
            gone, stays = a, b
        else:
            gone, stays = b, a
        replaced[gone] = stays
        counts[stays] += counts.pop(gone)
        entries -= 1

    def final(c):
        while c in replaced:
            c = replaced[c]
        return c

    return [[final(c) for c in row] for row in rows]


def assign_codes(rows, known=None):
    """Maps each colour to a two-character code; None gets two spaces.

    Colours already in `known` keep their code, so that image 3 shares the
    codes of image 1. New colours are numbered by frequency.
    """
    codes = {None: NONE_CODE}
    used = set()
    counts = colour_counts(rows)
    if known:
        for c, code in known.items():
            if c in counts:
                codes[c] = code
                used.add(code)
    fresh = sorted((c for c in counts if c not in codes),
                   key=lambda c: (-counts[c], c))
    candidates = (a + b for b in CODE_CHARS for a in CODE_CHARS)
    for c in fresh:
        code = next(candidates)
        while code in used:
            code = next(candidates)
        codes[c] = code
        used.add(code)
    return codes


def code_rank(code):
    """Position of a code in the order in which assign_codes hands them out."""
    if code == NONE_CODE:
        return -1
    n = len(CODE_CHARS)
    return CODE_CHARS.index(code[1]) * n + CODE_CHARS.index(code[0])


def xpm_text(name, rows, codes):
    counts = colour_counts(rows)
    order = sorted(counts, key=lambda c: code_rank(codes[c]))
    lines = ["/* XPM */",
             "static const char* %s[] = {" % name,
             "/* columns rows colours chars-per-pixel */",
             '"%d %d %d 2",' % (SIZE, SIZE, len(order))]
    for c in order:
        value = "None" if c is None else "#%02X%02X%02X" % c
        lines.append('"%s c %s",' % (codes[c], value))
    lines.append("/* pixels */")
    for i, row in enumerate(rows):
        text = '"' + "".join(codes[c] for c in row) + '"'
        lines.append(text + ("," if i < SIZE - 1 else ""))
    lines.append("};")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The three images
# ---------------------------------------------------------------------------

def draw_all():
    """Returns {file stem: xpm text} for the three button images."""
    play = reduce_palette(render(play_shade), PLAY_COLOURS,
                          keep={None, GREEN})
    record = reduce_palette(render(record_shade), RECORD_COLOURS,
                            keep={None, RED})

    play_palette = set(colour_counts(play))
    instant = reduce_palette(add_badge(play), INSTANT_COLOURS,
                             keep={None, RED},
                             mergeable=lambda c: c not in play_palette)

    play_codes = assign_codes(play)
    instant_codes = assign_codes(instant, play_codes)
    images = {}
    for number, rows, codes in ((1, play, play_codes),
                                (2, record, assign_codes(record)),
                                (3, instant, instant_codes)):
        name = "parlaroFrm_WxBitmapButton%d_XPM" % number
        images[name] = xpm_text(name, rows, codes)
    return images


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        sys.stderr.write("usage: draw_images.py [OUTDIR]\n")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = argv[1] if len(argv) == 2 else os.path.join(here, "..", "images")
    os.makedirs(outdir, exist_ok=True)
    for name, text in draw_all().items():
        with open(os.path.join(outdir, name + ".xpm"), "w",
                  encoding="ascii", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
