"""What the loudspeakers give out, judged as listeners hear it: the real
program announces speech fed into the test desktop's microphone at different
distances, and the speaker is recorded at full rate. The message must come out
as loud as the chimes (EBU R128), under -1 dBTP, without the microphone's DC,
and the same every time a stored preset plays, while the files stay as
recorded. Loudness is measured by tests/support/loudness_meter (libebur128).

usage: program_loudness_test.py PARLARO LOUDNESS_METER"""

import array
import math
import os
import shutil
import signal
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

RATE, CHANNELS = audio.FULL_RATE, audio.FULL_CHANNELS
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
    with open(raw, "rb") as f:
        data = array.array("f")
        data.frombytes(f.read())
    for i in range(0, len(data), CHANNELS):
        if abs(data[i]) > threshold:
            return i // CHANNELS / RATE
    return None


def tone_db(raw, hz, begin, end):
    """The level of a pure tone in a stretch of a raw float capture, in dB
    (Goertzel on the first channel; a full-scale sine reads 0 dB)."""
    with open(raw, "rb") as f:
        f.seek(int(begin * RATE) * CHANNELS * 4)
        data = array.array("f")
        data.frombytes(f.read(int((end - begin) * RATE) * CHANNELS * 4))
    samples = data[0::CHANNELS]
    coefficient = 2 * math.cos(2 * math.pi * hz / RATE)
    previous = before = 0.0
    for sample in samples:
        previous, before = sample + coefficient * previous - before, previous
    power = previous * previous + before * before - coefficient * previous * before
    amplitude = 2 * math.sqrt(max(power, 1e-30)) / len(samples)
    return 20 * math.log10(amplitude)


class ProgramTestCase(audio.SpeechTestCase):
    """The real program in a folder of its own, with chimes of a usual
    loudness, and the speech at any level."""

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

    def announce(self, voice, linger=0.0):
        """Speaks `voice` as an instant announcement; returns the capture,
        kept `linger` seconds past the announcement, and the message's
        length."""
        capture = audio.SpeakerCapture(self.path("..speaker.raw"), full_rate=True)
        self.speak(desktop.INSTANT, voice)
        self.assertTrue(desktop.wait_for(
            lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5.0))
        seconds = audio.wav_seconds(self.path("LastAnnouncement.wav"))
        time.sleep(1.0 + 2 * CHIME_SECONDS + seconds + linger)
        return capture.stop_raw(), seconds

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
        self.heard = (first, second, chimes[1])
        return heard[0]


class LoudnessTest(ProgramTestCase):
    def test_every_voice_level_comes_out_as_loud_as_the_chimes(self):
        recorded = []
        for lufs in VOICE_LEVELS:
            with self.subTest(voice=lufs):
                capture, seconds = self.announce(self.voice(lufs))
                recorded.append(wav_loudness(self.path("LastAnnouncement.wav")))
                heard = self.assert_levelled(capture, seconds)
                first, second, peak = self.heard
                print(f"\nvoice {lufs:+.1f} LUFS: recorded {recorded[-1]:+.1f} LUFS, "
                      f"heard {heard:+.2f} LUFS, chimes {first:+.2f} and {second:+.2f} LUFS, "
                      f"true peak {peak:+.2f} dBTP")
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
            capture = audio.SpeakerCapture(self.path("..speaker.raw"), full_rate=True)
            self.program.click(*desktop.PLAY)
            time.sleep(1.0 + 2 * CHIME_SECONDS + seconds)
            heard.append(self.assert_levelled(capture.stop_raw(), seconds))
        self.assertAlmostEqual(heard[0], heard[1], delta=0.3)
        with open(self.path("0_preset.wav"), "rb") as f:
            self.assertEqual(f.read(), stored, "playing changed the stored preset")

    def test_a_clipped_recording_is_played_and_the_operator_told(self):
        clipped = os.path.join(self.sounds, "clipped.wav")
        subprocess.run(["sox", self.speech, "-b", "16", clipped, "gain", "-n", "+12"], check=True)
        capture, seconds = self.announce(clipped)
        self.assert_levelled(capture, seconds)
        # The first box of a run waits for the accessibility bus to come up,
        # which a loaded machine may take a while for.
        texts = screen_reader.box_texts(self.app, limit=15.0)
        self.assertIsNotNone(texts, "no message box appeared")
        self.assertIn("lower the microphone's level", " ".join(texts))



class MusicTest(ProgramTestCase):
    """Background music on the same output makes way for the announcement
    and comes back after it, also when parlaro is killed halfway."""

    MUSIC_HZ = 3000  # far from the chimes; measured while they ring

    def play_music(self):
        music = os.path.join(self.sounds, "music.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", music, "synth", "60",
                        "sine", str(self.MUSIC_HZ), "vol", "0.1"], check=True)
        player = subprocess.Popen(["paplay", music])
        self.addCleanup(player.wait)
        self.addCleanup(player.terminate)
        time.sleep(0.5)

    def music_db(self, capture, begin, end):
        return tone_db(capture, self.MUSIC_HZ, begin, end)

    def chimes_heard(self, capture, message_seconds):
        """Chime 1 and chime 2 as (begin, end) seconds, found by the first
        chime's pitch (the music is louder than silence)."""
        length = os.path.getsize(capture) / (4 * CHANNELS * RATE)
        step = 0.01
        start = next((i * step for i in range(int(length / step))
                      if tone_db(capture, 880, i * step, i * step + step) > -40), None)
        self.assertIsNotNone(start, "the first chime was not heard")
        second = start + CHIME_SECONDS + message_seconds
        return (start, start + CHIME_SECONDS), (second, second + CHIME_SECONDS)

    def test_music_is_lowered_from_the_first_chime_to_the_end_of_the_second(self):
        self.play_music()
        capture, seconds = self.announce(self.voice(-33.0), linger=1.5)
        chime1, chime2 = self.chimes_heard(capture, seconds)
        before = self.music_db(capture, 0.1, 0.6)
        under = max(self.music_db(capture, chime1[0] + 0.05, chime1[1] - 0.05),
                    self.music_db(capture, chime2[0] + 0.05, chime2[1] - 0.05))
        after = self.music_db(capture, chime2[1] + 1.0, chime2[1] + 1.4)
        print(f"\nmusic {before:.1f} dB before, {under:.1f} dB under the chimes, "
              f"{after:.1f} dB 1 s after")
        self.assertLessEqual(under, before - 20)
        self.assertGreaterEqual(after, before - 1)

    def test_music_comes_back_when_parlaro_is_killed_halfway(self):
        self.play_music()
        self.speak(desktop.RECORD, self.voice(-33.0))
        self.assertTrue(desktop.wait_for(lambda: os.path.exists(self.path("0_preset.wav")), 5.0))
        time.sleep(0.5)
        capture = audio.SpeakerCapture(self.path("..speaker.raw"), full_rate=True)
        time.sleep(0.8)  # the music alone first
        self.program.click(*desktop.PLAY)
        time.sleep(CHIME_SECONDS + 1.0)  # into the message
        killed_at = capture.seconds_so_far()
        os.kill(self.program.process.pid, signal.SIGKILL)
        time.sleep(3.0)
        heard = capture.stop_raw()
        before = self.music_db(heard, 0.1, 0.6)
        under = self.music_db(heard, killed_at - 0.5, killed_at - 0.1)
        back = self.music_db(heard, killed_at + 2.0, killed_at + 2.4)
        print(f"\nmusic {before:.1f} dB before, {under:.1f} dB under the message, "
              f"{back:.1f} dB 2 s after the kill")
        self.assertLessEqual(under, before - 20)
        self.assertGreaterEqual(back, before - 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
