"""What the loudspeakers give out, judged as listeners hear it: the real
program announces speech fed into the test desktop's microphone at different
distances, and the speaker is recorded at full rate. The message must come out
as loud as the chimes (EBU R128), under -1 dBTP, without the microphone's DC,
and the same every time a stored preset plays, while the files stay as
recorded. Loudness is measured by tests/support/loudness_meter (libebur128).

usage: program_loudness_test.py PARLARO LOUDNESS_METER"""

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
import screen_reader  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
METER = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/loudness_meter")

RATE = 48000
CHANNELS = 2
CHIME_SECONDS = 1.0
# Chimes of a usual loudness (about -21 LUFS): inside the range the message
# is levelled to, so the message must match them.
CHIME_VOLUME = 0.125
# The operator a metre or two away, at a usual distance, and close.
VOICE_LEVELS = (-45.0, -33.0, -21.0)


def measure(raw, begin=None, end=None):
    """Loudness (LUFS, None when unmeasurable), true peak (dBTP) and mean of a
    stretch of a raw float capture."""
    args = [METER, raw, str(RATE), str(CHANNELS)]
    if begin is not None:
        args += [f"{begin:.4f}", f"{end:.4f}"]
    fields = dict(field.split("=") for field in
                  subprocess.run(args, check=True, capture_output=True, text=True).stdout.split())
    lufs = None if fields["lufs"] == "none" else float(fields["lufs"])
    return lufs, float(fields["true_peak_dbtp"]), float(fields["mean"])


def wav_loudness(path):
    """Loudness of a WAVE file, through the same meter."""
    raw = path + ".raw"
    subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE),
                    "-c", str(CHANNELS), raw], check=True)
    try:
        return measure(raw)[0]
    finally:
        os.remove(raw)


def first_loud_second(raw, threshold=0.01):
    """Where the first sample louder than `threshold` lies, in seconds."""
    import array
    with open(raw, "rb") as f:
        data = array.array("f")
        data.frombytes(f.read())
    for i in range(0, len(data), CHANNELS):
        if abs(data[i]) > threshold:
            return i // CHANNELS / RATE
    return None


class SpeakerCapture:
    """Records the speaker's monitor at the rate and in the sample format the
    program plays, so that peaks and loudness are those listeners get."""

    def __init__(self, path):
        self.path = path
        self.process = subprocess.Popen(
            ["parecord", "--raw", "--format=float32le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--latency-msec=20", "-d", "speaker.monitor", path])
        end = time.monotonic() + 5
        while time.monotonic() < end and (not os.path.exists(path) or
                                          os.path.getsize(path) < RATE):
            time.sleep(0.02)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        return self.path


class LoudnessTest(audio.SpeechTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.speech_lufs = wav_loudness(cls.speech)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-loudness-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name, hz in (("tone_chime1.wav", 880), ("tone_chime2.wav", 660)):
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", self.path(name),
                            "synth", str(CHIME_SECONDS), "sine", str(hz), "vol",
                            str(CHIME_VOLUME)], check=True)
        self.program = desktop.Program(BINARY, self.folder).start()
        self.addCleanup(self.program.cleanup)
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        self.app = screen_reader.application()

    def path(self, name):
        return os.path.join(self.folder, name)

    def voice(self, lufs, dc=0.0):
        """The speech as the microphone hears it at `lufs`, with a DC offset."""
        out = os.path.join(self.sounds, f"voice{lufs:+.0f}-dc{dc}.wav")
        effects = ["gain", f"{lufs - self.speech_lufs:.2f}"]
        if dc:
            effects += ["dcshift", str(dc)]
        subprocess.run(["sox", self.speech, "-b", "16", out] + effects, check=True)
        return out

    def speak(self, button, voice):
        self.program.click(*button)
        time.sleep(0.3)
        audio.feed_microphone(voice)
        time.sleep(0.2)
        self.program.click(*button)

    def heard_parts(self, capture, message_seconds):
        """The chimes and the message in a capture of one announcement:
        (chime 1, message, chime 2) as (begin, end) seconds."""
        start = first_loud_second(capture)
        self.assertIsNotNone(start, "nothing was heard")
        message_end = start + CHIME_SECONDS + message_seconds
        return ((start, start + CHIME_SECONDS), (start + CHIME_SECONDS, message_end),
                (message_end, message_end + CHIME_SECONDS))

    def announce(self, voice):
        """Speaks `voice` as an instant announcement; returns the capture and
        the message's length."""
        capture = SpeakerCapture(self.path("..speaker.raw"))
        self.speak(desktop.INSTANT, voice)
        self.assertTrue(desktop.wait_for(
            lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5.0))
        seconds = audio.wav_seconds(self.path("LastAnnouncement.wav"))
        time.sleep(1.0 + 2 * CHIME_SECONDS + seconds)
        return capture.stop(), seconds

    def assert_levelled(self, capture, message_seconds):
        """The message as loud as the chimes, nothing above -1 dBTP; returns
        the message's loudness."""
        chime1, message, chime2 = self.heard_parts(capture, message_seconds)
        chimes = measure(capture, chime1[0], chime2[1])  # the whole, for its peak
        first, second = measure(capture, *chime1)[0], measure(capture, *chime2)[0]
        heard = measure(capture, *message)
        self.assertIsNotNone(heard[0], "the message could not be measured")
        self.assertAlmostEqual(heard[0], first, delta=1.5)
        self.assertAlmostEqual(heard[0], second, delta=1.5)
        self.assertLessEqual(chimes[1], -1.0, "a true peak above -1 dBTP")
        self.assertLessEqual(heard[1], -1.0, "a true peak above -1 dBTP in the message")
        return heard[0]

    def test_every_voice_level_comes_out_as_loud_as_the_chimes(self):
        recorded = []
        for lufs in VOICE_LEVELS:
            with self.subTest(voice=lufs):
                capture, seconds = self.announce(self.voice(lufs))
                recorded.append(wav_loudness(self.path("LastAnnouncement.wav")))
                heard = self.assert_levelled(capture, seconds)
                print(f"voice {lufs:+.1f} LUFS: recorded {recorded[-1]:+.1f} LUFS, "
                      f"heard {heard:+.1f} LUFS")
        # The file is the recording as it was: it follows the voice, not the chimes.
        self.assertGreater(recorded[-1] - recorded[0], 20)

    def test_a_microphone_with_a_dc_offset_sends_none(self):
        capture, seconds = self.announce(self.voice(-33.0, dc=0.1))
        _, message, _ = self.heard_parts(capture, seconds)
        self.assertLess(abs(measure(capture, *message)[2]), 0.002)

    def test_a_stored_preset_plays_alike_each_time_and_stays_as_recorded(self):
        self.speak(desktop.RECORD, self.voice(-40.0))
        self.assertTrue(desktop.wait_for(lambda: os.path.exists(self.path("0_preset.wav")), 5.0))
        time.sleep(0.5)
        with open(self.path("0_preset.wav"), "rb") as f:
            stored = f.read()
        seconds = audio.wav_seconds(self.path("0_preset.wav"))
        heard = []
        for _ in range(2):
            capture = SpeakerCapture(self.path("..speaker.raw"))
            self.program.click(*desktop.PLAY)
            time.sleep(1.0 + 2 * CHIME_SECONDS + seconds)
            heard.append(self.assert_levelled(capture.stop(), seconds))
        self.assertAlmostEqual(heard[0], heard[1], delta=0.3)
        with open(self.path("0_preset.wav"), "rb") as f:
            self.assertEqual(f.read(), stored, "playing changed the stored preset")

    def test_a_clipped_recording_is_played_and_the_operator_told(self):
        clipped = os.path.join(self.sounds, "clipped.wav")
        subprocess.run(["sox", self.speech, "-b", "16", clipped, "gain", "-n", "+12"], check=True)
        capture, seconds = self.announce(clipped)
        self.assert_levelled(capture, seconds)
        texts = screen_reader.box_texts(self.app)
        self.assertIsNotNone(texts, "no message box appeared")
        self.assertIn("lower the microphone's level", " ".join(texts))


if __name__ == "__main__":
    unittest.main(verbosity=2)
