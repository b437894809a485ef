"""Reads screenshots and the committed button images, and checks that an
image is shown whole: every one of its pixels, exactly, on screen."""

import os
import subprocess

IMAGES = os.path.join(os.path.dirname(__file__), "..", "..", "images")


class Screenshot:
    """An RGB picture read from any file ImageMagick's convert reads."""

    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "ppm:-"], capture_output=True, check=True,
                             timeout=20).stdout
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        assert fields[0] == b"P6" and fields[3] == b"255", "expected an 8-bit binary PPM"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def colour_count(self, rgb, x0, y0, x1, y1):
        """How many pixels of exactly `rgb` lie in [x0, x1) x [y0, y1)."""
        target = bytes(rgb)
        x1, y1 = min(x1, self.width), min(y1, self.height)
        return sum(1 for y in range(max(y0, 0), y1) for x in range(max(x0, 0), x1)
                   if self.pixels[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3] == target)

    def shows(self, image, x, y):
        """Whether every opaque pixel of `image` is on screen, exactly, with the
        image's top left corner at (x, y)."""
        if x < 0 or y < 0 or x + image.width > self.width or y + image.height > self.height:
            return False
        return all(self.at(x + ix, y + iy) == rgb for (ix, iy), rgb in image.opaque.items())

    def find(self, image, near=None, reach=3):
        """Where `image` is shown whole: searched around `near` (x, y) within
        `reach` pixels, or over the whole screenshot. None if nowhere."""
        (ax, ay), anchor = next(iter(image.opaque.items()))
        if near:
            spots = [(near[0] + dx, near[1] + dy) for dy in range(-reach, reach + 1)
                     for dx in range(-reach, reach + 1)]
        else:
            target = bytes(anchor)
            spots = [(i // 3 % self.width - ax, i // 3 // self.width - ay)
                     for i in range(0, len(self.pixels), 3) if self.pixels[i:i + 3] == target]
        return next((spot for spot in spots if self.shows(image, *spot)), None)


class ButtonImage:
    """One of the committed XPM button images: its opaque pixels by place."""

    def __init__(self, name):
        with open(os.path.join(IMAGES, name)) as f:
            rows = [line.split('"')[1] for line in f if line.strip().startswith('"')]
        self.width, self.height, colours, cpp = (int(n) for n in rows[0].split())
        palette = {}
        for row in rows[1:1 + colours]:
            value = row[cpp:].split()[-1]
            if value.lower() != "none":
                palette[row[:cpp]] = tuple(bytes.fromhex(value.lstrip("#")))
        self.opaque = {}
        for y, row in enumerate(rows[1 + colours:1 + colours + self.height]):
            for x in range(self.width):
                key = row[x * cpp:(x + 1) * cpp]
                if key in palette:
                    self.opaque[(x, y)] = palette[key]

    def colour_count(self, rgb):
        return sum(1 for value in self.opaque.values() if value == tuple(rgb))
