"""The real parlaro binary on the test desktop: one window, titled, above the
others, its client area fixed at what the layout needs (281 x 91 at 100%
text, grown with larger text), centred, with every image whole, and closing
it ends the program cleanly. Runs under each test window manager, at each
text scale (tests/window/at-text-dpi.sh) and with GDK_SCALE=2."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
IMAGES = os.path.join(os.path.dirname(__file__), "..", "..", "images")


def read_ppm(path):
    """Reads a binary PPM: (width, height, bytes of RGB triples)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and fields[3] == b"255", "expected an 8-bit binary PPM"
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def colour_count(pixels, rgb, x0, y0, x1, y1, width):
    """How many pixels of exactly `rgb` lie in [x0, x1) x [y0, y1)."""
    target = bytes(rgb)
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] == target)


def xpm_colour_count(name, rgb):
    """How many pixels of the committed XPM image have exactly `rgb`."""
    with open(os.path.join(IMAGES, name)) as f:
        rows = [line.split('"')[1] for line in f if line.strip().startswith('"')]
    width, height, colours, cpp = (int(n) for n in rows[0].split())
    wanted = "#%02X%02X%02X" % tuple(rgb)
    keys = {row[:cpp] for row in rows[1:1 + colours] if row[cpp:].split()[-1].upper() == wanted}
    return sum(1 for row in rows[1 + colours:1 + colours + height]
               for i in range(0, width * cpp, cpp) if row[i:i + cpp] in keys)


class ProgramWindowTest(unittest.TestCase):
    def setUp(self):
        self.program = desktop.Program(BINARY).start()
        self.addCleanup(self.program.cleanup)
        self.client = tuple(desktop.on_screen(n) for n in desktop.LAYOUT_CLIENT)
        # Let the window manager finish placing and decorating it.
        desktop.wait_for(lambda: self.program.client_size() == self.client, 3.0)

    def test_shows_exactly_one_window_with_its_title(self):
        self.assertEqual(len(desktop.find_windows(desktop.WINDOW_TITLE)), 1)
        self.assertEqual(len(desktop.find_windows("parlaro")), 1)

    def test_stays_above_cannot_be_resized_or_maximised(self):
        props = desktop.xprop(self.program.window, "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS",
                              "WM_NORMAL_HINTS")
        self.assertIn("_NET_WM_STATE_ABOVE", props.get("_NET_WM_STATE", ""))
        actions = props.get("_NET_WM_ALLOWED_ACTIONS", "")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE_HORZ", actions)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE_VERT", actions)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        hints = desktop.run("xprop", "-id", str(self.program.window), "WM_NORMAL_HINTS")
        minimum = desktop.numbers(hints.split("minimum size:")[1].splitlines()[0])
        maximum = desktop.numbers(hints.split("maximum size:")[1].splitlines()[0])
        self.assertEqual(minimum, maximum)

    def test_client_area_is_what_the_layout_needs_and_the_frame_is_centred(self):
        self.assertEqual(self.program.client_size(), self.client)
        x, y, width, height = self.program.outer_geometry()
        if os.environ.get("PARLARO_TEST_WM") == "openbox" and self.client == desktop.LAYOUT_CLIENT:
            # openbox's title bar and borders around the 100% layout.
            self.assertEqual((width, height), (283, 112))
        area_x, area_y, area_w, area_h = desktop.numbers(
            desktop.xprop(None, "_NET_WORKAREA")["_NET_WORKAREA"])[:4]
        self.assertLessEqual(abs(x - (area_x + (area_w - width) // 2)), 1)
        self.assertLessEqual(abs(y - (area_y + (area_h - height) // 2)), 1)

    def test_screenshot_shows_every_image_whole(self):
        png = self.program.screenshot("window.png")
        ppm = png[:-4] + ".ppm"
        desktop.run("convert", png, ppm)
        width, height, pixels = read_ppm(ppm)
        os.remove(ppm)
        green, red = (0x1D, 0xB8, 0x00), (0xFF, 0x00, 0x00)
        # Each button's motif appears on screen with every one of its pixels,
        # each drawn as a square of `grown` screen pixels, inside the button.
        grown = desktop.image_scale()
        cases = [
            ("parlaroFrm_WxBitmapButton3_XPM.xpm", green, (3, 4, 156, 85)),
            ("parlaroFrm_WxBitmapButton3_XPM.xpm", red, (3, 4, 156, 85)),
            ("parlaroFrm_WxBitmapButton1_XPM.xpm", green, (160, 30, 235, 68)),
            ("parlaroFrm_WxBitmapButton2_XPM.xpm", red, (236, 30, 272, 68)),
        ]
        for image, rgb, box in cases:
            with self.subTest(image=image, colour=rgb):
                expected = xpm_colour_count(image, rgb) * grown * grown
                self.assertGreater(expected, 0)
                x0, y0, x1, y1 = (desktop.on_screen(n) for n in box)
                shown = colour_count(pixels, rgb, x0, y0, min(x1, width), min(y1, height), width)
                self.assertEqual(shown, expected)

    def test_closing_ends_the_program_with_status_0(self):
        desktop.run("wmctrl", "-i", "-c", hex(self.program.window))
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())

    def test_alt_f4_ends_the_program_with_status_0(self):
        desktop.run("xdotool", "windowactivate", "--sync", str(self.program.window))
        # Sent through the X server, so the window manager sees it as a real key
        # press: alt held first, as a person does (mutter missed an instant chord).
        desktop.run("xdotool", "keydown", "alt")
        time.sleep(0.05)
        desktop.run("xdotool", "key", "F4")
        time.sleep(0.05)
        desktop.run("xdotool", "keyup", "alt")
        self.assertEqual(self.program.wait_exit(), 0, self.program.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
