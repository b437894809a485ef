"""Paging chosen rooms, measured: the real parlaro binary, on a desktop whose
default output Snapcast carries to three rooms (scripts/rooms/ on
127.0.0.1, each room's output recorded against one clock) while a music
tone plays on the desktop. The operator chooses rooms 1 and 2
(`parlaro --rooms`) and clicks the play button, RUNS times; then, with
"kill", the program is killed with SIGKILL mid-page. Prints, for each page:
whether rooms 1 and 2 heard both chimes and how far apart, the music's
level under the page there, their longest silence and when their music
came back; room 3's music's largest change and its longest silence.

Usage: zones_bench.py PARLARO RUNS [kill]"""

import math
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import rooms  # noqa: E402

BINARY = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
MESSAGE_HZ, MUSIC_HZ = 500, 200
STEADY_DB = 1.0  # music "back": within this of its level before the page


def db(power_ratio):
    return 10 * math.log10(max(power_ratio, 1e-12))


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


MUSIC_STEP = audio.RATE // 20  # 50 ms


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
    """The longest run of samples that a 200 Hz tone never gives (below
    -40 dBFS for more than a few samples)."""
    longest = run = 0
    for sample in samples:
        run = run + 1 if abs(sample) < 0.01 else 0
        longest = max(longest, run)
    return longest / audio.RATE




class Rig:
    """Three rooms, music on the desktop, parlaro with rooms 1 and 2 chosen."""

    def __init__(self):
        self.rooms = rooms.Rooms("snapcast", count=3)
        self.folder = tempfile.mkdtemp(prefix="parlaro-zones-")
        audio.make_tone(self.path("tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("0_preset.wav"), MESSAGE_HZ, 1.5)
        music = self.path("..music.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", music, "synth", "3600",
                        "sine", str(MUSIC_HZ), "vol", "0.25"], check=True)
        self.music = subprocess.Popen(["paplay", music])
        self.env = {"PARLARO_ROOMS_CONTROL_PORT": str(self.rooms.control_port)}
        chosen = subprocess.run([BINARY, "--rooms", "room1,room2"], cwd=self.folder,
                                env=dict(os.environ, **self.env), capture_output=True, text=True,
                                timeout=10)
        print(chosen.stderr.strip())
        self.program = None
        self.capture = rooms.RoomsCapture(self.rooms, self.path("..rooms.raw"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def start_program(self):
        self.program = desktop.Program(BINARY, self.folder, self.env).start()
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        time.sleep(2.0)

    def close(self):
        if self.program:
            self.program.cleanup()
        self.capture.close()
        self.music.kill()
        self.rooms.close()


def page(rig, number):
    since = rig.capture.mark()
    time.sleep(1.5)  # music alone first
    rig.program.click(*desktop.PLAY)
    time.sleep(2 * CHIME_SECONDS + 1.5 + 7.0)
    heard, _ = rig.capture.read(since)
    report_page(heard, number)


def report_page(heard, number):
    """What rooms 1 and 2 (paged) and room 3 (not) heard of one page."""
    starts = []
    for room, samples in enumerate(heard[:2], 1):
        found = audio.chime_starts(samples, CHIME1_HZ, CHIME2_HZ)
        music = music_levels(samples)
        before = max(median(music[2:25]), 1e-9)
        silent = longest_silence(samples)
        if not found or None in found:
            print(f"page {number} room {room}: chimes not heard; longest silence {silent:.2f} s")
            continue
        starts.append(found)
        first = found[0] // MUSIC_STEP
        end = (found[1] + int(CHIME_SECONDS * audio.RATE)) // MUSIC_STEP
        under = max(music[first:end])
        back = next((i for i in range(end, len(music)) if db(music[i] / before) > -STEADY_DB),
                    None)
        back_text = (f"{(back - end) * MUSIC_STEP / audio.RATE:.2f} s" if back is not None
                     else "not within 7 s")
        print(f"page {number} room {room}: music {db(under / before):+.1f} dB under the page;"
              f" longest silence {silent:.2f} s; music back {back_text} after the closing chime")
    if len(starts) == 2:
        for chime in (0, 1):
            apart = (starts[1][chime] - starts[0][chime]) / audio.RATE
            print(f"page {number} chime {chime + 1}: room 2 {1000 * apart:+.1f} ms from room 1")
    third = heard[2]
    music = music_levels(third)
    steady = max(median(music), 1e-9)
    moved = max(abs(db(level / steady)) for level in music[:-2])
    print(f"page {number} room 3: chime heard: "
          f"{bool(audio.spans(audio.tone_levels(third, CHIME1_HZ), 0.005))}; music moved by at"
          f" most {moved:.2f} dB; longest silence {1000 * longest_silence(third):.1f} ms")


def killed_mid_page(rig):
    rig.program.click(*desktop.PLAY)
    time.sleep(2.0)  # the page goes out in rooms 1 and 2
    since = rig.capture.mark()
    rig.program.process.send_signal(signal.SIGKILL)
    rig.program.process.wait(timeout=10)
    time.sleep(6.0)
    heard, _ = rig.capture.read(since)
    for room, samples in enumerate(heard, 1):
        music = music_levels(samples)
        steady = median(music[-20:])
        if steady < 1e-6:
            print(f"killed: room {room}: silent 6 s after the kill")
            continue
        back = next((i for i in range(len(music) - 10)
                     if all(db(level / steady) > -STEADY_DB for level in music[i:])), None)
        back_text = (f"{back * MUSIC_STEP / audio.RATE:.2f} s" if back is not None
                     else "not within 6 s")
        print(f"killed: room {room}: music steady again {back_text} after the kill")


def main():
    runs = int(sys.argv[2])
    rig = Rig()
    try:
        rig.start_program()
        for number in range(1, runs + 1):
            page(rig, number)
        if "kill" in sys.argv[3:]:
            killed_mid_page(rig)
    finally:
        rig.close()


if __name__ == "__main__":
    main()
