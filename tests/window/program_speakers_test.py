"""A stored announcement played by the real program on speakers that nobody
keeps prompt, judged on a recording of each speaker's monitor at parecord's
default latency, as a recorder, level meter or relay of the output records
it. Such a null sink hands out sound in blocks of up to two seconds, where
the test desktop's own speaker hands it out every 10 ms."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")

CHIME1_HZ, MESSAGE_HZ, CHIME2_HZ = 880, 600, 1320
CHIME_SECONDS, MESSAGE_SECONDS = 0.4, 3.0
# Within a 10 ms analysis frame, and one more for the tone's edges.
SLACK = 0.03

# The speakers: a plain null sink, which PulseAudio rewinds to start a new
# stream at once, and one that cannot rewind, as tunnel, pipe and Bluetooth
# sinks.
SPEAKERS = (("plain null sink", ""),
            ("null sink without rewinds", "norewinds=1"))


def tone_runs(heard, frequency):
    """(start, length) in seconds of every run of the tone."""
    return [(a / 100, (b - a + 1) / 100)
            for a, b in audio.spans(audio.tone_levels(heard, frequency), 0.005)]


def message_problems(heard):
    """What is wrong with one announcement heard: the opening chime, the
    message and the closing chime each whole and back to back. An empty list
    when whole."""
    message, closing = tone_runs(heard, MESSAGE_HZ), tone_runs(heard, CHIME2_HZ)
    if len(message) != 1 or len(closing) != 1:
        return [f"message heard as {message}, closing chime as {closing}"]
    problems = []
    (message_start, message_length), (closing_start, closing_length) = message[0], closing[0]
    if abs(message_length - MESSAGE_SECONDS) > SLACK:
        problems.append(f"{message_length:.2f} s of a {MESSAGE_SECONDS} s message")
    if abs(closing_length - CHIME_SECONDS) > SLACK:
        problems.append(f"{closing_length:.2f} s of a {CHIME_SECONDS} s closing chime")
    if abs(closing_start - (message_start + message_length)) > SLACK:
        problems.append(f"the closing chime at {closing_start:.2f} s after a message "
                        f"ending at {message_start + message_length:.2f} s")
    opening = tone_runs(heard, CHIME1_HZ)
    if (len(opening) != 1 or abs(opening[0][1] - CHIME_SECONDS) > SLACK or
            abs(opening[0][0] + opening[0][1] - message_start) > SLACK):
        problems.append(f"opening chime heard as {opening}, message from {message_start}")
    return problems


class SpeakerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        audio.make_tone(os.path.join(self.folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(self.folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(self.folder, "0_preset.wav"), MESSAGE_HZ, MESSAGE_SECONDS)
        self.program = desktop.Program(BINARY, self.folder).start()
        self.addCleanup(self.program.cleanup)

    def use_speaker(self, name, options):
        module = desktop.run("pactl", "load-module", "module-null-sink",
                             f"sink_name={name}", *options.split()).strip()
        desktop.run("pactl", "set-default-sink", name)
        self.addCleanup(desktop.run, "pactl", "unload-module", module, check=False)
        self.addCleanup(desktop.run, "pactl", "set-default-sink", "speaker", check=False)

    def announce(self, source):
        """Plays preset 1 through the running window while `source` is
        recorded at the default latency; returns the recording."""
        capture = audio.SpeakerCapture(tempfile.mktemp(suffix=".raw"), source=source,
                                       latency_msec=None)
        time.sleep(0.5)
        done = subprocess.run([BINARY, "--play-preset", "1"], cwd=self.folder,
                              capture_output=True, text=True, timeout=60)
        # A default-latency recording hands its sound out two seconds late.
        time.sleep(2.5)
        heard = capture.stop()
        self.assertEqual((done.returncode, done.stderr.strip()),
                         (0, "parlaro: Played Announcement #1."))
        return heard

    def test_a_stored_announcement_is_heard_whole_on_a_speaker_nobody_keeps_prompt(self):
        for number, (speaker, options) in enumerate(SPEAKERS):
            with self.subTest(speaker=speaker):
                self.use_speaker(f"plain{number}", options)
                # Twice: the first announcement on a fresh speaker, then one
                # on a speaker already in use.
                for round_ in ("first", "second"):
                    heard = self.announce(f"plain{number}.monitor")
                    self.assertEqual(message_problems(heard),
                                     [], f"{round_} announcement on the {speaker}")


if __name__ == "__main__":
    unittest.main()
