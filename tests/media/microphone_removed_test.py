"""The microphone removed from the sound server in the middle of a
recording, on the test desktop's own server (PulseAudio or PipeWire, as
scripts/test-desktop.sh was told): what came before is saved whole, and the
recorder says after how long the device was lost. PipeWire moves the stream
to a stand-in that delivers silence rather than ending it; that must be
told as a loss too. Run it on a test desktop of its own: it removes the
microphone.

Usage: microphone_removed_test.py FAULT_HELPER"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

HELPER = None


def pactl(*args):
    return desktop.run("pactl", *args)


class MicrophoneRemovedTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-mic-removed-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def helper_output(self):
        with open(os.path.join(self.folder, "helper.out")) as f:
            return f.read()

    def test_recording_keeps_what_came_before_and_tells_the_loss(self):
        tone = audio.make_tone(os.path.join(self.folder, "tone.wav"), 440, 4.0)
        with open(os.path.join(self.folder, "helper.out"), "w") as out:
            helper = subprocess.Popen([HELPER, "record"], cwd=self.folder, stdout=out,
                                      stderr=subprocess.STDOUT)
        self.addCleanup(lambda: helper.poll() is None and (helper.kill(), helper.wait()))
        self.assertTrue(desktop.wait_for(lambda: "recording" in self.helper_output(), 10),
                        self.helper_output())
        started = time.monotonic()
        feeder = subprocess.Popen(["paplay", "-d", "micfeed", tone])
        self.addCleanup(lambda: feeder.poll() is None and (feeder.kill(), feeder.wait()))
        time.sleep(1.5)
        microphone = [line.split()[0] for line in pactl("list", "short", "modules").splitlines()
                      if "module-remap-source" in line]
        self.assertEqual(len(microphone), 1)
        removing = time.monotonic() - started
        pactl("unload-module", microphone[0])
        removed = time.monotonic() - started
        time.sleep(1.0)
        open(os.path.join(self.folder, "stop"), "w").close()
        self.assertEqual(helper.wait(timeout=30), 0, self.helper_output())

        said = self.helper_output()
        print(said)
        told = re.search(r"^note: The recording device was lost after ([0-9.]+) s", said, re.M)
        self.assertTrue(told, said)
        with wave.open(os.path.join(self.folder, "LastAnnouncement.wav")) as recording:
            seconds = recording.getnframes() / recording.getframerate()
            samples = recording.readframes(recording.getnframes())
        print(f"microphone removed {removing:.2f} to {removed:.2f} s into the recording; "
              f"{seconds:.2f} s kept")
        self.assertAlmostEqual(float(told.group(1)), seconds, delta=0.051)
        # Kept: what came before the removal; at most the recorder's check
        # period (0.25 s) and a device buffer of stand-in silence after it.
        self.assertGreater(seconds, removing - 0.1)
        self.assertLess(seconds, removed + 0.5)
        # The tone fed before the removal is in it.
        levels = audio.tone_levels([int.from_bytes(samples[i:i + 2], "little", signed=True)
                                    / 32768.0 for i in range(0, len(samples), 2)], 440)
        heard = sum(1 for level in levels[:int(removing * 100) - 50] if level > 0.01)
        self.assertGreater(heard, (removing * 100 - 80) * 0.9, "the tone is missing")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    HELPER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
