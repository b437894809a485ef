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
from screen_image import ButtonImage, Screenshot  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")


class ProgramWindowTest(unittest.TestCase):
    def setUp(self):
        self.program = desktop.Program(BINARY).start()
        self.addCleanup(self.program.cleanup)
        self.client = tuple(desktop.on_screen(n) for n in desktop.LAYOUT_CLIENT)
        # Let the window manager finish decorating and the program centring it.
        desktop.wait_for(lambda: self.program.client_size() == self.client and
                         max(self.offset_from_centre()) <= 1, 5.0)

    def offset_from_centre(self):
        """How far the frame is from the centre of the work area: (dx, dy)."""
        x, y, width, height = self.program.outer_geometry()
        area_x, area_y, area_w, area_h = desktop.numbers(
            desktop.xprop(None, "_NET_WORKAREA")["_NET_WORKAREA"])[:4]
        return (abs(x - (area_x + (area_w - width) // 2)),
                abs(y - (area_y + (area_h - height) // 2)))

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
        plain_openbox = (os.environ.get("PARLARO_TEST_WM") == "openbox" and
                         self.client == desktop.LAYOUT_CLIENT)
        if plain_openbox:
            # openbox's title bar and borders around the 100% layout.
            self.assertEqual(self.program.outer_geometry()[2:], (283, 112))
        dx, dy = self.offset_from_centre()
        self.assertLessEqual(dx, 1)
        self.assertLessEqual(dy, 1)

    def test_screenshot_shows_every_image_whole(self):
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
        expected = [ButtonImage(image).colour_count(rgb) * grown * grown
                    for image, rgb, _ in cases]

        def counted(shot):
            return [shot.colour_count(rgb, *(desktop.on_screen(n) for n in box))
                    for _, rgb, box in cases]

        # A loaded machine may map the window a moment before it is drawn:
        # the screen is read again until the buttons are there, or the time
        # is up, and the last reading is judged.
        readings = []
        desktop.wait_for(lambda: readings.append(counted(Screenshot(
            self.program.screenshot("window.png")))) or readings[-1] == expected, 5.0, 0.2)
        for (image, rgb, _), want, got in zip(cases, expected, readings[-1]):
            with self.subTest(image=image, colour=rgb):
                self.assertGreater(want, 0)
                self.assertEqual(got, want)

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
