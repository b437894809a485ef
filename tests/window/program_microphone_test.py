"""The microphone at rest, tried with the real parlaro binary: the program
captures the microphone only from the press of a record button to the end of
the recording. Before the first recording, after a press dragged off the
button, while an announcement plays and after a recording has been stored or
played, the sound server lists no recording stream of parlaro's (what
desktops show as their microphone-in-use sign)."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import operator_actions  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
CHIME_HZ, CHIME_SECONDS = 880, 0.4
# A microphone readied by a press with no click after it goes 1.5 s after the
# release; the sound server may take a moment more to drop the stream.
LET_GO_SECONDS = 3.0


class MicrophoneAtRestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sounds = tempfile.mkdtemp(prefix="parlaro-sounds-")
        cls.speech = audio.make_speech(os.path.join(cls.sounds, "speech.wav"),
                                       "The car park closes at six.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sounds, ignore_errors=True)

    def setUp(self):
        self.program = desktop.Program(BINARY)
        self.addCleanup(self.program.cleanup)
        for name in ("tone_chime1.wav", "tone_chime2.wav"):
            audio.make_tone(os.path.join(self.program.folder, name), CHIME_HZ, CHIME_SECONDS)
        self.program.start()
        self.pid = self.program.process.pid
        self.operator = operator_actions.Operator(self.program)

    def streams_become(self, count, limit):
        return desktop.wait_for(lambda: audio.capture_streams(self.pid) == count, limit)

    def assert_none_held(self, when):
        self.assertTrue(self.streams_become(0, LET_GO_SECONDS),
                        f"parlaro captures the microphone {when}"
                        + self.program.what_happened("microphone-held.png"))

    def test_the_microphone_is_captured_only_from_the_press_to_the_end_of_a_recording(self):
        time.sleep(2.0)
        self.assertEqual(audio.capture_streams(self.pid), 0, "captured from the start")

        # Pressed, then dragged off the button: no click, so let go again.
        window = str(self.program.window)
        x, y = desktop.RECORD
        desktop.run("xdotool", "mousemove", "--window", window, str(x), str(y), "mousedown", "1")
        try:
            self.assertTrue(self.streams_become(1, 3.0), "the press readied nothing")
        finally:
            desktop.run("xdotool", "mousemove", "--window", window, "200", "85", "mouseup", "1")
        self.assert_none_held("after a press that was dragged off the button")
        self.assertFalse(os.path.exists(self.operator.path("LastAnnouncement.wav")))

        # A preset recorded: one stream while recording, none once stored.
        earlier = operator_actions.saved_file(self.operator.path("0_preset.wav"))
        self.operator.speak(desktop.RECORD, self.speech,
                            before_stop=lambda: self.assertEqual(audio.capture_streams(self.pid), 1))
        self.assertIsNotNone(self.operator.wait_for_saved("0_preset.wav", earlier))
        self.assert_none_held("after a preset was stored")

        # The preset played: nothing captures while it goes out.
        self.program.click(*desktop.PLAY)
        playing_until = time.monotonic() + 2 * CHIME_SECONDS + audio.wav_seconds(
            self.operator.path("0_preset.wav"))
        while time.monotonic() < playing_until:
            self.assertEqual(audio.capture_streams(self.pid), 0, "captured while a preset plays")
            time.sleep(0.2)

        # An instant announcement: none after it has been played.
        earlier = operator_actions.saved_file(self.operator.path("LastAnnouncement.wav"))
        self.operator.speak(desktop.INSTANT, self.speech)
        message = self.operator.wait_for_saved("LastAnnouncement.wav", earlier)
        self.assertIsNotNone(message)
        time.sleep(0.5 + 2 * CHIME_SECONDS + message)
        self.assert_none_held("after an announcement was played")


if __name__ == "__main__":
    unittest.main()
