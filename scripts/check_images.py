#!/usr/bin/env python3
"""Checks the committed button images against what the main window needs.

    scripts/check_images.py [IMAGEDIR]   (default: images/ beside this folder)

Parses the three XPM files on its own (it does not trust draw_images.py for
that), checks size, palette, transparent corners and edge strips and the
motifs, checks that image 3 is image 1 plus the corner disc, and finally that
the committed files are exactly what scripts/draw_images.py draws today.
Prints every failure and exits with status 1 if there was any.
"""

import os
import re
import subprocess
import sys
import tempfile

SIZE = 32
GREEN = "#1DB800"
RED = "#FF0000"
BADGE_BOX = (22, 22, 27, 27)  # x0, y0, x1, y1, inclusive

# number: (button, colour entries incl. None, right-hand column transparent)
IMAGES = {
    1: ("play preset", 179, True),
    2: ("record preset", 147, False),
    3: ("instant announcement", 191, True),
}

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def fail(image, message):
    failures.append("image %d (%s): %s" % (image, IMAGES[image][0], message))


def array_name(number):
    return "parlaroFrm_WxBitmapButton%d_XPM" % number


# ---------------------------------------------------------------------------
# Parsing
# ---------------------------------------------------------------------------

class Xpm:
    """Pixels as rows of colour strings ("None" or "#RRGGBB")."""

    def __init__(self, palette, rows):
        self.palette = palette
        self.rows = rows

    def at(self, x, y):
        return self.rows[y][x]


def parse(number, text):
    """Returns an Xpm, or None after recording why the file is unusable."""
    name = array_name(number)
    decl = r"static\s+const\s+char\s*\*\s*%s\s*\[\s*\]\s*=\s*\{" % name
    if not re.search(decl, text):
        fail(number, "no declaration 'static const char* %s[] = {'" % name)
        return None
    if not re.search(r"\}\s*;\s*$", text):
        fail(number, "array is not closed with '};'")
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    if not strings:
        fail(number, "no strings in the array")
        return None

    header = strings[0].split()
    if len(header) < 4 or not all(h.isdigit() for h in header[:4]):
        fail(number, "bad header line %r" % strings[0])
        return None
    width, height, ncolours, cpp = (int(h) for h in header[:4])
    if (width, height) != (SIZE, SIZE):
        fail(number, "size is %d x %d, want %d x %d"
             % (width, height, SIZE, SIZE))
        return None
    if cpp != 2:
        fail(number, "%d characters per pixel, want 2" % cpp)
        return None
    if len(strings) != 1 + ncolours + height:
        fail(number, "%d strings, header promises %d"
             % (len(strings), 1 + ncolours + height))
        return None

    palette = {}
    for line in strings[1:1 + ncolours]:
        code, rest = line[:2], line[2:].split()
        if len(rest) != 2 or rest[0] != "c":
            fail(number, "bad colour line %r" % line)
            return None
        value = rest[1].upper()
        if value == "NONE":
            value = "None"
        elif not re.fullmatch(r"#[0-9A-F]{6}", value):
            fail(number, "colour %r is neither None nor #RRGGBB" % rest[1])
            return None
        if code in palette:
            fail(number, "code %r defined twice" % code)
        palette[code] = value
    values = list(palette.values())
    if len(set(values)) != len(values):
        fail(number, "the same colour has more than one entry")

    rows = []
    used = set()
    for y, line in enumerate(strings[1 + ncolours:]):
        if len(line) != 2 * width:
            fail(number, "row %d has %d characters, want %d"
                 % (y, len(line), 2 * width))
            return None
        row = []
        for x in range(width):
            code = line[2 * x:2 * x + 2]
            if code not in palette:
                fail(number, "undefined code %r at (%d, %d)" % (code, x, y))
                return None
            used.add(code)
            row.append(palette[code])
        rows.append(row)
    unused = set(palette) - used
    if unused:
        fail(number, "%d palette entries are used by no pixel" % len(unused))
    return Xpm(palette, rows)


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def luminance(colour):
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return 0.299 * r + 0.587 * g + 0.114 * b


def is_grey(colour):
    return colour[1:3] == colour[3:5] == colour[5:7]


def count(xpm, colour):
    return sum(row.count(colour) for row in xpm.rows)


def bounding_box(xpm, colour):
    points = [(x, y) for y, row in enumerate(xpm.rows)
              for x, c in enumerate(row) if c == colour]
    if not points:
        return None
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def check_outline(number, xpm):
    """Transparent edge strips and corners; opaque everywhere else."""
    _, entries, right_strip = IMAGES[number]
    if len(xpm.palette) != entries:
        fail(number, "%d colour entries, want %d"
             % (len(xpm.palette), entries))
    if "None" not in xpm.palette.values():
        fail(number, "no transparent colour 'None'")

    strips = [0] + ([SIZE - 1] if right_strip else [])
    for x in strips:
        opaque = [y for y in range(SIZE) if xpm.at(x, y) != "None"]
        if opaque:
            fail(number, "column %d is not transparent (rows %s)"
                 % (x, opaque[:5]))

    # The visible square runs from the first to the last opaque column; its
    # four corners are rounded off.
    left, right = 1, SIZE - 2 if right_strip else SIZE - 1
    corners = [(left, 0, 1, 1), (right, 0, -1, 1),
               (left, SIZE - 1, 1, -1), (right, SIZE - 1, -1, -1)]
    corner_boxes = set()
    for cx, cy, dx, dy in corners:
        for x, y in ((cx, cy), (cx + dx, cy), (cx, cy + dy)):
            if xpm.at(x, y) != "None":
                fail(number, "corner pixel (%d, %d) is not transparent"
                     % (x, y))
        for i in range(5):
            for j in range(5):
                corner_boxes.add((cx + i * dx, cy + j * dy))
    for y in range(SIZE):
        for x in range(left, right + 1):
            if (x, y) not in corner_boxes and xpm.at(x, y) == "None":
                fail(number, "pixel (%d, %d) inside the square is "
                     "transparent" % (x, y))
                return

    top_rim = xpm.at(SIZE // 2, 0)
    if top_rim == "None" or not is_grey(top_rim) or luminance(top_rim) < 150:
        fail(number, "top rim at (16, 0) is %s, want a light grey" % top_rim)


def check_play(number, xpm):
    """Green chevron pointing right on a dark grey, left-dark gradient."""
    green = count(xpm, GREEN)
    most = max(xpm.palette.values(), key=lambda c: count(xpm, c))
    if green < 100 or most != GREEN:
        fail(number, "%s covers %d pixels; want it the main colour"
             % (GREEN, green))
        return
    x0, y0, x1, y1 = bounding_box(xpm, GREEN)
    if not (4 <= x0 and x1 <= 27 and 2 <= y0 and y1 <= 29
            and y1 - y0 >= 16 and x1 - x0 >= 10):
        fail(number, "chevron box (%d, %d)-(%d, %d) does not fill the middle"
             % (x0, y0, x1, y1))
    # Pointing right: the rightmost green sits in the middle rows, and the
    # middle rows have background to the left of the green.
    tips = [y for y in range(SIZE) if xpm.at(x1, y) == GREEN]
    if not all(12 <= y <= 19 for y in tips):
        fail(number, "rightmost green at rows %s, want the middle" % tips)
    middle = xpm.rows[SIZE // 2]
    if middle[x0] == GREEN:
        fail(number, "no notch: row 16 is green at the chevron's left edge")

    for y in (6, SIZE // 2, SIZE - 7):
        left, right = xpm.at(3, y), xpm.at(28, y)
        if not (is_grey(left) and is_grey(right)):
            fail(number, "background in row %d is not grey" % y)
        elif not luminance(left) + 10 < luminance(right):
            fail(number, "row %d is not darker on the left (%s vs %s)"
                 % (y, left, right))
        elif luminance(left) > 80:
            fail(number, "background %s at (3, %d) is not dark" % (left, y))


def check_record(number, xpm):
    """Large red disc on a grey square."""
    red = count(xpm, RED)
    most = max(xpm.palette.values(), key=lambda c: count(xpm, c))
    if red < 250 or most != RED:
        fail(number, "%s covers %d pixels; want it the main colour"
             % (RED, red))
        return
    x0, y0, x1, y1 = bounding_box(xpm, RED)
    if not (16 <= x1 - x0 <= 24 and 16 <= y1 - y0 <= 24
            and abs((x0 + x1) / 2 - 16) <= 1.5
            and abs((y0 + y1) / 2 - 15.5) <= 1.5):
        fail(number, "red box (%d, %d)-(%d, %d) is not a large centred disc"
             % (x0, y0, x1, y1))
    for x, y in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
        if xpm.at(x, y) == RED:
            fail(number, "red fills the corner (%d, %d) of its box: "
                 "not a disc" % (x, y))
    for x, y in ((3, 16), (16, 3), (28, 16)):
        if not is_grey(xpm.at(x, y)):
            fail(number, "background at (%d, %d) is %s, want grey"
                 % (x, y, xpm.at(x, y)))


def check_instant(number, xpm, play):
    """Image 1 plus the small red disc inside the corner box."""
    bx0, by0, bx1, by1 = BADGE_BOX
    changed = 0
    for y in range(SIZE):
        for x in range(SIZE):
            inside = bx0 <= x <= bx1 and by0 <= y <= by1
            if xpm.at(x, y) != play.at(x, y):
                if not inside:
                    fail(number, "pixel (%d, %d) differs from image 1"
                         % (x, y))
                    return
                changed += 1
    if changed < 16:
        fail(number, "only %d pixels of the corner box differ from image 1"
             % changed)
    centre = [xpm.at(x, y) for x in (24, 25) for y in (24, 25)]
    if any(c != RED for c in centre):
        fail(number, "corner disc centre (24..25, 24..25) is not %s" % RED)
    if count(xpm, GREEN) != count(play, GREEN):
        fail(number, "the chevron differs from image 1")


def check_reproducible(texts):
    """The committed files must be what the drawing script gives today."""
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(
            [sys.executable, os.path.join(HERE, "draw_images.py"), scratch],
            capture_output=True, text=True)
        if result.returncode != 0:
            failures.append("draw_images.py failed: %s"
                            % result.stderr.strip())
            return
        for number, text in texts.items():
            path = os.path.join(scratch, array_name(number) + ".xpm")
            with open(path, encoding="ascii") as f:
                if f.read() != text:
                    fail(number, "committed file differs from what "
                         "scripts/draw_images.py draws now; rerun it")


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        sys.stderr.write("usage: check_images.py [IMAGEDIR]\n")
        return 2
    imagedir = argv[1] if len(argv) == 2 else os.path.join(HERE, "..",
                                                            "images")
    texts, xpms = {}, {}
    for number in IMAGES:
        path = os.path.join(imagedir, array_name(number) + ".xpm")
        try:
            with open(path, encoding="ascii") as f:
                texts[number] = f.read()
        except (OSError, UnicodeDecodeError) as e:
            fail(number, "cannot read %s: %s" % (path, e))
            continue
        xpm = parse(number, texts[number])
        if xpm:
            xpms[number] = xpm
            check_outline(number, xpm)

    if 1 in xpms:
        check_play(1, xpms[1])
    if 2 in xpms:
        check_record(2, xpms[2])
    if 3 in xpms:
        if 1 in xpms:
            check_instant(3, xpms[3], xpms[1])
        else:
            fail(3, "cannot compare with image 1, which did not parse")
    if len(texts) == len(IMAGES):
        check_reproducible(texts)

    if failures:
        sys.stderr.write("check_images: %d problem(s) with the button "
                         "images in %s:\n"
                         % (len(failures), os.path.normpath(imagedir)))
        for line in failures:
            sys.stderr.write("  " + line + "\n")
        return 1
    print("check_images: the three button images are as required")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
