"""What three rooms heard of a page for rooms 1 and 2, from one recording
of every room against one clock (rooms.RoomsCapture), with a music tone
playing on the desktop: for the zones' test and bench."""

import math
import os
import subprocess
import tempfile
import time

import audio
import rooms

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
MESSAGE_HZ, MUSIC_HZ = 500, 200
STEADY_DB = 1.0  # music "back": within this of its level before the page
MUSIC_STEP = audio.RATE // 20  # 50 ms


def db(power_ratio):
    return 10 * math.log10(max(power_ratio, 1e-12))


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def music_levels(samples):
    """The music tone's strength in 100 ms windows every 50 ms: long enough
    that the page's own tones do not leak into it."""
    window = 2 * MUSIC_STEP
    coefficient = 2 * math.cos(2 * math.pi * MUSIC_HZ / audio.RATE)
    levels = []
    for start in range(0, len(samples) - window + 1, MUSIC_STEP):
        previous = before = 0.0
        for sample in samples[start:start + window]:
            previous, before = sample + coefficient * previous - before, previous
        levels.append((previous * previous + before * before - coefficient * previous * before)
                      / (window * window))
    return levels


def longest_silence(samples):
    """The longest run, in seconds, of samples that a 200 Hz tone never
    gives (below -40 dBFS for more than a few samples)."""
    longest = run = 0
    for sample in samples:
        run = run + 1 if abs(sample) < 0.01 else 0
        longest = max(longest, run)
    return longest / audio.RATE


def paged_room(samples):
    """A paged room's page, from a recording that starts with 1 s or more
    of music alone: its chimes' starts (samples), the music under the page
    (dB against before it), the seconds from the end of the closing chime
    until the music is back (None: not in the recording) and the longest
    silence; or None when a chime was not heard."""
    found = audio.chime_starts(samples, CHIME1_HZ, CHIME2_HZ)
    if not found or None in found:
        return None
    music = music_levels(samples)
    before = max(median(music[2:min(25, found[0] // MUSIC_STEP)]), 1e-9)
    first = found[0] // MUSIC_STEP
    end = (found[1] + int(CHIME_SECONDS * audio.RATE)) // MUSIC_STEP
    back = next((i for i in range(end, len(music)) if db(music[i] / before) > -STEADY_DB), None)
    return {"chimes": found, "under_db": db(max(music[first:end]) / before),
            "back_seconds": None if back is None else (back - end) * MUSIC_STEP / audio.RATE,
            "longest_silence": longest_silence(samples)}


def unpaged_room(samples):
    """A room not paged: whether it heard the first chime, its music's
    largest change (dB) and its longest silence (seconds)."""
    music = music_levels(samples)
    steady = max(median(music), 1e-9)
    return {"chime": bool(audio.spans(audio.tone_levels(samples, CHIME1_HZ), 0.005)),
            "moved_db": max(abs(db(level / steady)) for level in music[:-2]),
            "longest_silence": longest_silence(samples)}


def seconds_until_music_steady(samples):
    """From the start of the recording until the music stays within
    STEADY_DB of where it ends; None when it is silent at the end or never
    steady."""
    music = music_levels(samples)
    steady = median(music[-20:])
    if steady < 1e-6:
        return None
    back = next((i for i in range(len(music) - 10)
                 if all(db(level / steady) > -STEADY_DB for level in music[i:])), None)
    return None if back is None else back * MUSIC_STEP / audio.RATE


def wait_until_steady(capture, seconds=3.0, limit=30.0):
    """Waits until every room has played its music steady (within
    STEADY_DB, no silence) for `seconds`, at most `limit`: the music has
    reached every room and nothing on the way is still starting. Returns
    whether they became steady."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        since = capture.mark()
        time.sleep(seconds)
        recorded, _ = capture.read(since)
        if all(unpaged_room(samples)["moved_db"] < STEADY_DB
               and unpaged_room(samples)["longest_silence"] < 0.005 for samples in recorded):
            return True
    return False


class PagedRooms:
    """The rig of the tests that page chosen rooms: `count` Snapcast rooms,
    a working folder with the chimes and a 1.5 s preset 1, a music tone on
    the desktop, one recording of every room, and the environment that
    sends the program's pages to these rooms."""

    def __init__(self, prefix, count, settle_seconds=3.0, music_seconds=900):
        self.rooms = rooms.Rooms("snapcast", count=count, settle_seconds=settle_seconds)
        self.folder = tempfile.mkdtemp(prefix=prefix)
        audio.make_tone(self.path("tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("0_preset.wav"), MESSAGE_HZ, 1.5)
        music = self.path("..music.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", music, "synth",
                        str(music_seconds), "sine", str(MUSIC_HZ), "vol", "0.25"], check=True)
        self.music = subprocess.Popen(["paplay", music])
        self.sender = os.path.join(self.rooms.folder, "sender")
        self.env = dict(os.environ, PARLARO_ROOMS_CONTROL_PORT=str(self.rooms.control_port),
                        PARLARO_ROOMS_FOLDER=self.sender)
        self.capture = rooms.RoomsCapture(self.rooms, self.path("..rooms.raw"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        self.capture.close()
        self.music.kill()
        self.music.wait()
        self.rooms.close()
