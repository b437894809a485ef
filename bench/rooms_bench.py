"""Figures for announcing in several rooms over 127.0.0.1 (see
bench/run-rooms-bench.sh): one announcement, chime + speech + chime joined
into one file, played with paplay to the desktop's default output and
recorded in each room, through each engine; and, with Snapcast, room 2's
player killed mid-announcement."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import rooms  # noqa: E402

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
ENGINES = sys.argv[2:] or ["direct", "tunnel", "snapcast", "snapcast-kill"]


def announcement(folder):
    """The three parts joined, at 48000 Hz as a desktop plays; the message's length."""
    speech = audio.make_speech(os.path.join(folder, "speech.wav"),
                               "Attention please. The shop closes in ten minutes.")
    chime1 = audio.make_tone(os.path.join(folder, "c1.wav"), CHIME1_HZ, CHIME_SECONDS, 48000)
    chime2 = audio.make_tone(os.path.join(folder, "c2.wav"), CHIME2_HZ, CHIME_SECONDS, 48000)
    speech48 = os.path.join(folder, "speech48.wav")
    subprocess.run(["sox", speech, "-r", "48000", speech48], check=True)
    joined = os.path.join(folder, "joined.wav")
    subprocess.run(["sox", chime1, speech48, chime2, joined], check=True)
    return joined, audio.wav_seconds(speech48)


def play_once(setup, joined, message_seconds, folder, kill_room_2=False, sink=None):
    capture = rooms.RoomsCapture(setup, os.path.join(folder, "heard.raw"))
    time.sleep(0.3)
    started = os.path.getsize(capture.path) / 4 / audio.RATE
    player = subprocess.Popen(["paplay", *(["-d", sink] if sink else []), joined],
                              env=dict(os.environ, **({"PULSE_SERVER": setup.server.address}
                                                      if sink else {})))
    if kill_room_2:
        time.sleep(2.0)
        setup.stop_room(2)
    player.wait(timeout=30)
    time.sleep(3.0)
    heard, _ = capture.stop()
    figures = []
    starts = []
    for number, samples in enumerate(heard, 1):
        if max(audio.loudness(samples)) < 0.01:
            figures.append(f"room {number}: silent")
            starts.append(None)
            continue
        problems = audio.announcement_problems(samples, message_seconds, CHIME1_HZ, CHIME2_HZ,
                                               CHIME_SECONDS)
        found = audio.chime_starts(samples, CHIME1_HZ, CHIME2_HZ)
        if problems or not found or None in found:
            figures.append(f"room {number}: " + ("; ".join(problems) or "not heard"))
            starts.append(None)
            continue
        gap = (found[1] - found[0]) / audio.RATE - CHIME_SECONDS - message_seconds
        latency = found[0] / audio.RATE - started
        figures.append(f"room {number}: whole, parts {1000 * gap:+.1f} ms from back to back,"
                       f" heard {1000 * latency:.0f} ms after paplay started")
        starts.append(found)
    if len(starts) == 2 and None not in starts:
        apart = [(starts[1][i] - starts[0][i]) / audio.RATE * 1000 for i in (0, 1)]
        figures.append(f"room 2 - room 1: {apart[0]:+.1f} ms at the first chime,"
                       f" {apart[1]:+.1f} ms at the second")
    return "; ".join(figures)


def main():
    folder = tempfile.mkdtemp(prefix="parlaro-rooms-bench-")
    joined, message_seconds = announcement(folder)
    print(f"== {RUNS} runs of a {message_seconds + 2 * CHIME_SECONDS:.2f} s announcement each")
    for choice in ENGINES:
        engine, kill = choice.removesuffix("-kill"), choice.endswith("-kill")
        title = {"direct": "paplay straight into room 1's sink (the baseline)",
                 "tunnel": "tunnel sink to room 1",
                 "snapcast": "Snapcast to rooms 1 and 2"}[engine]
        print(f"-- {title}{', room 2 killed 2 s in' if kill else ''}")
        for run in range(1, RUNS + 1):
            setup = rooms.Rooms("tunnel" if engine == "direct" else engine)
            try:
                sink = rooms.ROOM_SINKS[0] if engine == "direct" else None
                print(f"run {run}: " + play_once(setup, joined, message_seconds, folder, kill,
                                                 sink), flush=True)
            finally:
                setup.close()
    shutil.rmtree(folder, ignore_errors=True)


main()
