"""Sound on the test desktop, for tests of the real program: makes known
sounds, feeds the microphone, records what the speaker plays and finds
tones and speech in it. Standard library only."""

import array
import math
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import wave

RATE = 16000  # captures are analysed as 16-bit mono at this rate
FRAME = RATE // 100  # 10 ms analysis frames


def make_tone(path, frequency, seconds, rate=44100):
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", path,
                    "synth", str(seconds), "sine", str(frequency), "vol", "0.5"], check=True)
    return path


def make_speech(path, text):
    """Speech as a microphone set up with headroom gives it: its peaks at
    -6 dBFS. (espeak-ng's own peaks reach full scale, and PipeWire's
    remapped test microphone adds 2.5 dB: a recording of it clips.)"""
    loud = path + ".espeak.wav"
    subprocess.run(["espeak-ng", "-w", loud, text], check=True)
    subprocess.run(["sox", loud, path, "gain", "-n", "-6"], check=True)
    os.remove(loud)
    return path


# What the operator says into the microphone in the end-to-end tests.
SPEECH = "Attention please. The shop closes in ten minutes."


class SpeechTestCase(unittest.TestCase):
    """Test cases that speak SPEECH into the microphone: the class makes it
    once, as cls.speech, in a folder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.sounds = tempfile.mkdtemp(prefix="parlaro-sounds-")
        cls.speech = make_speech(os.path.join(cls.sounds, "speech.wav"), SPEECH)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sounds, ignore_errors=True)


def wav_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def capture_streams(pid):
    """How many recording streams the process `pid` has on the sound server
    (what desktops show as their microphone-in-use sign)."""
    listing = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True,
                             text=True, timeout=10).stdout
    return re.findall(r'application\.process\.id = "(\d+)"', listing).count(str(pid))


def feed_microphone(path):
    """Plays a file into the test desktop's microphone and waits until done."""
    subprocess.run(["paplay", "-d", "micfeed", path], check=True, timeout=60)


# What a full-rate capture holds: raw interleaved 32-bit float samples.
FULL_RATE, FULL_CHANNELS = 48000, 2


class SpeakerCapture:
    """Records what the test desktop's speaker (or another source) plays,
    from its monitor: 16-bit mono at RATE for finding tones and speech, or
    with `full_rate` as the program plays it (FULL_RATE, FULL_CHANNELS,
    float), for judging loudness and peaks. `latency_msec` None records at
    parecord's default latency."""

    def __init__(self, path, source="speaker.monitor", latency_msec=20, full_rate=False):
        self.path = path
        self.rate, channels, sample = ((FULL_RATE, FULL_CHANNELS, "float32le") if full_rate
                                       else (RATE, 1, "s16le"))
        self.frame_bytes = channels * (4 if full_rate else 2)
        latency = [] if latency_msec is None else [f"--latency-msec={latency_msec}"]
        self.process = subprocess.Popen(
            ["parecord", "--raw", f"--format={sample}", f"--rate={self.rate}",
             f"--channels={channels}", *latency, "-d", source, path])
        # Wait until audio arrives, so nothing played from now on is missed.
        end = time.monotonic() + 5
        while time.monotonic() < end and (not os.path.exists(path) or
                                          os.path.getsize(path) < self.rate // 10 *
                                          self.frame_bytes):
            time.sleep(0.02)

    def seconds_so_far(self):
        """How much has been captured up to now: the time of this moment in
        the capture."""
        return os.path.getsize(self.path) / self.frame_bytes / self.rate

    def stop_raw(self):
        """Ends the capture; returns the path of its raw samples."""
        self.process.terminate()
        self.process.wait(timeout=10)
        return self.path

    def stop(self):
        """Ends a 16-bit capture; returns its samples as floats in [-1, 1]."""
        self.stop_raw()
        samples = array.array("h")
        with open(self.path, "rb") as f:
            data = f.read()
        samples.frombytes(data[:len(data) // 2 * 2])
        return [s / 32768.0 for s in samples]


def tone_levels(samples, frequency):
    """The strength of a pure tone in each 10 ms frame (Goertzel, 0..~0.25)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    levels = []
    for start in range(0, len(samples) - FRAME + 1, FRAME):
        previous = before = 0.0
        for sample in samples[start:start + FRAME]:
            previous, before = sample + coefficient * previous - before, previous
        power = previous * previous + before * before - coefficient * previous * before
        levels.append(power / (FRAME * FRAME))
    return levels


def loudness(samples):
    """Root mean square of each 10 ms frame."""
    return [math.sqrt(sum(s * s for s in samples[i:i + FRAME]) / FRAME)
            for i in range(0, len(samples) - FRAME + 1, FRAME)]


def spans(levels, threshold):
    """[first, last] frame indices of each run of frames above threshold."""
    runs, start = [], None
    for i, level in enumerate(levels + [0]):
        if level > threshold and start is None:
            start = i
        elif level <= threshold and start is not None:
            runs.append((start, i - 1))
            start = None
    return runs


def announcement_problems(heard, message_seconds, chime1_hz, chime2_hz, chime_seconds):
    """What is wrong with a recording of one announcement: its first chime,
    then the message, then its second chime, back to back. An empty list
    when it was heard whole."""
    # Speech touches the chimes' pitches for a moment; a chime is a long run.
    def chime_spans(frequency):
        runs = spans(tone_levels(heard, frequency), 0.005)
        return [(a, b) for a, b in runs if b - a + 1 >= chime_seconds * 100 * 0.75]

    chime1, chime2 = chime_spans(chime1_hz), chime_spans(chime2_hz)
    if len(chime1) != 1 or len(chime2) != 1:
        return [f"first chime heard as {chime1}, second chime as {chime2}"]
    problems = []
    first_end, second_start = chime1[0][1], chime2[0][0]
    # Nothing is inserted between the parts: the second chime starts one
    # message length after the first one ends (10 ms frames).
    between = (second_start - first_end) / 100
    if abs(between - message_seconds) > 0.04:
        problems.append(f"{between:.2f} s between the chimes for a {message_seconds:.2f} s message")
    middle = loudness(heard)[first_end + 2:second_start - 1]
    if sum(1 for level in middle if level > 0.02) <= 100:
        problems.append("no speech between the chimes")
    return problems


def chime_starts(heard, chime1_hz, chime2_hz):
    """The sample at which each chime starts (the first sample past a tenth
    of full scale from its first loud frame on): a sound heard twice starts
    at the same samples when it was played in step."""
    starts = []
    for frequency in (chime1_hz, chime2_hz):
        runs = spans(tone_levels(heard, frequency), 0.005)
        if not runs:
            return None
        first = max(runs, key=lambda run: run[1] - run[0])[0]
        begin = max(first - 2, 0) * FRAME
        starts.append(next((i for i in range(begin, len(heard)) if abs(heard[i]) > 0.1), None))
    return starts
