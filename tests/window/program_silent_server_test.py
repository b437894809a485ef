"""The real parlaro binary beside a sound server that takes connections and
never answers: the window appears all the same, and a click on a record
button is told in a "Parlaro" box within seconds, again at every click."""

import os
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
INSTANT = (79, 44)
# Bounds that only catch a hang: sound is given up on after a few seconds.
WINDOW_LIMIT = 10.0
BOX_LIMIT = 15.0


class SilentServerTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="parlaro-silent-")
        path = os.path.join(folder, "native")
        # Connections wait in the socket's queue; nobody ever reads them.
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.addCleanup(self.server.close)
        self.program = desktop.Program(BINARY, env={"PULSE_SERVER": "unix:" + path})
        self.addCleanup(self.program.cleanup)

    def test_window_appears_and_each_click_is_told(self):
        self.program.start(limit=WINDOW_LIMIT)
        for attempt in (1, 2):
            self.program.click(*INSTANT)
            boxes = desktop.wait_for(lambda: desktop.find_windows("^Parlaro$"), BOX_LIMIT)
            self.assertEqual(len(boxes), 1, f"click {attempt} was not told")
            desktop.run("import", "-window", str(boxes[0]),
                        os.path.join(desktop.output_folder(), f"message-silent-server-{attempt}.png"))
            desktop.run("xdotool", "windowactivate", "--sync", str(boxes[0]))
            desktop.run("xdotool", "key", "Return")
            self.assertTrue(desktop.wait_for(lambda: not desktop.find_windows("^Parlaro$"), 5.0))
            self.assertIsNone(self.program.process.poll())
        self.assertFalse(os.path.exists(os.path.join(self.program.folder, "LastAnnouncement.wav")))


if __name__ == "__main__":
    unittest.main()
