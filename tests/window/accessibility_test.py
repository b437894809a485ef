"""What a screen reader finds in the real program, read through AT-SPI: the
picture-only buttons have names, and message boxes can be read aloud.
Needs Debian's python3 with pyatspi, a session bus and the accessibility
bridge (run by CTest under dbus-run-session)."""

import os
import sys
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402
import screen_reader  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
PLAY = desktop.PLAY


class AccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.program = desktop.Program(BINARY).start()
        self.addCleanup(self.program.cleanup)
        self.app = screen_reader.application("parlaro", 10.0)
        self.assertIsNotNone(self.app, "parlaro is not on the accessibility bus")

    def test_each_picture_button_says_what_it_does(self):
        buttons = {node.name: node.description for node in screen_reader.nodes(self.app)
                   if node.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        self.assertEqual(buttons, {
            "Announce now":
                "Announce now: click, speak, then click again to play it between the chimes",
            "Record preset":
                "Record into the selected preset: click, speak, then click again to store it",
            "Play preset": "Play the selected preset between the chimes",
        })

    def test_message_box_text_can_be_read(self):
        self.program.click(*PLAY)
        self.assertTrue(desktop.wait_for(lambda: desktop.find_windows("^Parlaro$"), 5.0))

        texts = screen_reader.box_texts(self.app)
        self.assertIsNotNone(texts, "no message box on the accessibility bus")
        self.assertIn("No message stored in this preset!", texts)
        desktop.run("xdotool", "key", "Return")


if __name__ == "__main__":
    unittest.main(verbosity=2)
