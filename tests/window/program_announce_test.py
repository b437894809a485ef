"""The real parlaro binary driven as an operator would: clicks with xdotool,
speech fed into the test desktop's microphone, and what the speaker played
recorded from its monitor."""

import glob
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")

# Client coordinates of the controls.
INSTANT = desktop.INSTANT
RECORD = desktop.RECORD
PLAY = desktop.PLAY
SELECTOR_ARROW = desktop.SELECTOR_ARROW
LABEL_AREA = desktop.LABEL_AREA

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4


def folder_state(folder):
    """Name and bytes of every file in the folder."""
    state = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            state[name] = f.read()
    return state


class LabelWatcher:
    """Grabs the status label's pixels over and over, keeping each new look,
    so a test sees every status text that reached the screen."""

    def __init__(self, window):
        self.window = window
        self.looks = []
        self.running = True
        self.thread = threading.Thread(target=self._watch)
        self.thread.start()

    def _grab(self):
        x, y, w, h = LABEL_AREA
        return subprocess.run(["import", "-window", str(self.window), "-crop",
                               f"{w}x{h}+{x}+{y}", "ppm:-"], capture_output=True).stdout

    def _watch(self):
        while self.running:
            look = self._grab()
            if look and (not self.looks or self.looks[-1] != look):
                self.looks.append(look)
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.looks


class AnnouncementTest(audio.SpeechTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        audio.make_tone(os.path.join(self.folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(self.folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        self.program = desktop.Program(BINARY, self.folder).start()
        self.addCleanup(self.program.cleanup)
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)

    def path(self, name):
        return os.path.join(self.folder, name)

    def select_preset(self, entry):
        """Picks "Announcement #<entry>" from the selector's drop-down list."""
        self.program.click(*SELECTOR_ARROW)
        time.sleep(0.5)
        desktop.run("xdotool", "key", *(["Down"] * (entry - 1)), "Return")
        time.sleep(0.3)

    def record(self, button):
        """Starts a recording with `button`, speaks into it and stops it."""
        self.program.click(*button)
        time.sleep(0.3)
        audio.feed_microphone(self.speech)
        time.sleep(0.2)
        self.program.click(*button)

    def wait_for_recording(self):
        """Waits until the stopped recording is saved; returns its length."""
        saved = desktop.wait_for(lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5.0)
        if not saved:
            self.fail("no recording was saved" + self.program.what_happened(
                f"announce-{self.id().split('.')[-1]}-not-saved.png"))
        return audio.wav_seconds(self.path("LastAnnouncement.wav"))

    def wait_until_idle(self, seconds):
        """Waits out a blocking handler: the window answers again afterwards."""
        time.sleep(seconds)
        self.assertIsNone(self.program.process.poll(), self.program.output())

    def assert_announcement(self, heard, message_seconds):
        """Chime 1, then the message, then chime 2, back to back."""
        self.assertEqual(audio.announcement_problems(heard, message_seconds, CHIME1_HZ, CHIME2_HZ,
                                                     CHIME_SECONDS), [])

    def test_instant_announcement_is_heard_between_the_chimes(self):
        speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
        self.program.click(*INSTANT)
        time.sleep(0.3)
        self.program.screenshot("state-instant-recording.png")
        audio.feed_microphone(self.speech)
        time.sleep(0.2)
        watcher = LabelWatcher(self.program.window)
        self.program.click(*INSTANT)
        message_seconds = self.wait_for_recording()
        self.wait_until_idle(1.0 + CHIME_SECONDS + message_seconds + CHIME_SECONDS)
        looks = watcher.stop()
        self.program.screenshot("state-done.png")
        heard = speaker.stop()

        self.assert_announcement(heard, message_seconds)
        # Recording, "Recording finished..", "Playing Back.." and "Done.." all
        # reached the screen although the handler held the event loop.
        self.assertGreaterEqual(len(looks), 4, f"{len(looks)} status texts were painted")
        for i, look in enumerate(looks):
            with open(os.path.join(desktop.output_folder(), f"status-{i}.ppm"), "wb") as f:
                f.write(look)

    def test_preset_3_is_stored_as_2_preset_and_played_between_the_chimes(self):
        self.select_preset(3)
        self.record(RECORD)
        self.wait_until_idle(1.5)
        self.program.screenshot("state-preset-stored.png")
        self.assertTrue(os.path.exists(self.path("2_preset.wav")))
        self.assertEqual(folder_state(self.folder)["2_preset.wav"],
                         folder_state(self.folder)["LastAnnouncement.wav"])
        message_seconds = audio.wav_seconds(self.path("2_preset.wav"))

        speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
        self.program.click(*PLAY)
        time.sleep(0.3)
        self.program.screenshot("state-playing-preset.png")
        self.wait_until_idle(CHIME_SECONDS * 2 + message_seconds + 0.5)
        self.assert_announcement(speaker.stop(), message_seconds)

    def test_empty_preset_says_so_in_a_parlaro_box(self):
        self.select_preset(5)
        self.program.click(*PLAY)
        boxes = desktop.wait_for(lambda: desktop.find_windows("^Parlaro$"), 5.0)
        self.assertEqual(len(boxes), 1)
        desktop.run("import", "-window", str(boxes[0]),
                    os.path.join(desktop.output_folder(), "message-no-preset.png"))
        desktop.run("xdotool", "windowactivate", "--sync", str(boxes[0]))
        desktop.run("xdotool", "key", "Return")
        self.assertTrue(desktop.wait_for(lambda: not desktop.find_windows("^Parlaro$"), 5.0))
        self.assertIsNone(self.program.process.poll())

    def test_clicks_during_playback_are_dropped(self):
        self.record(INSTANT)
        message_seconds = self.wait_for_recording()
        # The window is busy playing back: a click delivered afterwards would
        # start a new recording, which would broadcast whatever the room says.
        self.program.click(*INSTANT)
        self.wait_until_idle(1.0 + CHIME_SECONDS * 2 + message_seconds)
        time.sleep(0.5)
        self.assertEqual(glob.glob(self.path(".*")), [], "a new recording was started")
        self.assertEqual(desktop.find_windows("^Parlaro$"), [])
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["LastAnnouncement.wav", "tone_chime1.wav", "tone_chime2.wav"])

    def test_closing_during_a_recording_ends_the_program_and_keeps_the_files(self):
        audio.make_tone(self.path("LastAnnouncement.wav"), 300, 0.5, rate=16000)
        audio.make_tone(self.path("0_preset.wav"), 400, 0.5, rate=16000)
        before = folder_state(self.folder)
        for button in (INSTANT, RECORD):
            with self.subTest(button=button):
                if self.program.process.poll() is not None:
                    self.program = desktop.Program(BINARY, self.folder).start()
                    self.addCleanup(self.program.cleanup)
                self.program.click(*button)
                time.sleep(0.5)
                desktop.run("wmctrl", "-i", "-c", hex(self.program.window))
                self.assertEqual(self.program.wait_exit(5.0), 0, self.program.output())
                self.assertEqual(folder_state(self.folder), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
