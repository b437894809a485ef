"""The microphone's level while recording, on the real parlaro window: a thin
meter under the status line, absent at rest, that lights up with a tone fed
to the microphone, stays dark with silence, shows a red mark when the
microphone clips, and is gone again once the recording has been stored.
Judged on screenshots of the meter's strip."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
from screen_image import Screenshot  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
METER = (160, 86, 272, 89)  # the strip under the status line, at 100% text


def tone(path, gain_db):
    """A sine of 8 s at 440 Hz, its peaks at `gain_db` dBFS; above 0 it is
    clipped flat at full scale, as an overdriven microphone gives it."""
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "8", "sine",
                    "440", "gain", "-n", str(gain_db)], check=True)
    return path


class LevelMeterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sounds = tempfile.mkdtemp(prefix="parlaro-sounds-")
        cls.spoken = tone(os.path.join(cls.sounds, "spoken.wav"), -10)  # speech at a good level
        cls.clipping = tone(os.path.join(cls.sounds, "clipping.wav"), 12)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sounds, ignore_errors=True)

    def setUp(self):
        self.program = desktop.Program(BINARY).start()
        self.addCleanup(self.program.cleanup)
        time.sleep(1.0)
        self.shots = 0

    def strip(self):
        """The meter's strip: (pixels lit green or yellow, red pixels, pixels
        unlike the window's background)."""
        self.shots += 1
        shot = Screenshot(self.program.screenshot(f"level-meter-{self.id()[-12:]}-{self.shots}.png"))
        x0, y0, x1, y1 = (desktop.on_screen(n) for n in METER)
        background = shot.at(x0 - 2, y0 + 1)
        lit = red = drawn = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                r, g, b = shot.at(x, y)
                drawn += (r, g, b) != background
                lit += g > 120 and g > b + 60
                red += r > 200 and g < 60 and b < 60
        return lit, red, drawn

    def feed(self, path):
        feeder = subprocess.Popen(["paplay", "-d", "micfeed", path])
        self.addCleanup(feeder.kill)
        return feeder

    def test_meter_follows_the_microphone_while_recording_only(self):
        self.assertEqual(self.strip()[2], 0, "a meter shows at rest")
        self.program.click(*desktop.RECORD)
        time.sleep(1.0)
        quiet_lit, quiet_red, quiet_drawn = self.strip()
        self.assertGreater(quiet_drawn, 0, "no meter while recording")

        feeder = self.feed(self.spoken)
        time.sleep(1.0)
        spoken_lit, spoken_red, _ = self.strip()
        strip_pixels = (desktop.on_screen(METER[2]) - desktop.on_screen(METER[0])) * (
            desktop.on_screen(METER[3]) - desktop.on_screen(METER[1]))
        # -10 dBFS lights five sixths of a -60..0 dBFS bar; silence nothing.
        self.assertGreater(spoken_lit, strip_pixels // 2, "the meter did not rise with the tone")
        self.assertLess(quiet_lit, strip_pixels // 10, "the meter is lit in silence")
        self.assertEqual(spoken_red, 0, "a clean tone shows as clipped")
        feeder.kill()

        self.feed(self.clipping)
        time.sleep(1.0)
        self.assertGreater(self.strip()[1], 0, "a clipping microphone shows no red mark")

        self.program.click(*desktop.RECORD)
        self.assertTrue(desktop.wait_for(
            lambda: os.path.exists(os.path.join(self.program.folder, "0_preset.wav")), 10.0))
        self.assertTrue(desktop.wait_for(lambda: self.strip()[2] == 0, 5.0),
                        "the meter stays after the recording")


if __name__ == "__main__":
    unittest.main(verbosity=2)
