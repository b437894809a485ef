"""How soon a call from outside is heard: the time from starting
`parlaro --play-preset 1` (a program already running in the folder) to the
first chime's first sample at the speaker, against a click's own time from
starting xdotool to the first chime plus the launch of a trivial process
(`true`); and `gapplication action` to the first chime beside them. Median
of ROUNDS each, all in one run on the test desktop.
Run it inside the test desktop; bench/run-outside-bench.sh does that."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS, MESSAGE_SECONDS = 880, 1320, 0.3, 0.5
APP_ID = "io.github.parlaro.Parlaro"


def first_chime_after(folder, name, act):
    """Seconds from `act` being called to the first chime's first sample."""
    path = os.path.join(folder, f"..{name}.raw")
    if os.path.exists(path):
        os.remove(path)
    capture = audio.SpeakerCapture(path)
    if not desktop.wait_for(lambda: capture.seconds_so_far() >= 0.3, 30.0):
        raise RuntimeError("the speaker could not be recorded")
    acted_at = capture.seconds_so_far()
    act()
    time.sleep(2 * CHIME_SECONDS + MESSAGE_SECONDS + 1.0)
    heard = capture.stop()
    starts = audio.chime_starts(heard, CHIME1_HZ, CHIME2_HZ)
    if not starts or starts[0] is None:
        raise RuntimeError(f"{name}: no chime was heard")
    return starts[0] / audio.RATE - acted_at


def launch_seconds():
    started = time.monotonic()
    subprocess.run(["true"], check=True)
    return time.monotonic() - started


def main():
    binary, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="parlaro-outside-")
    for name, frequency, seconds, rate in (("tone_chime1.wav", CHIME1_HZ, CHIME_SECONDS, 44100),
                                           ("tone_chime2.wav", CHIME2_HZ, CHIME_SECONDS, 44100),
                                           ("0_preset.wav", 660, MESSAGE_SECONDS, 16000)):
        audio.make_tone(os.path.join(folder, name), frequency, seconds, rate)
    env = dict(os.environ)
    env.pop("PARLARO_FOLDER", None)
    program = desktop.Program(binary, folder, env=env).start()
    try:
        time.sleep(1.0)  # the sound system starts in the background
        calls = {
            "command line": lambda: subprocess.run([binary, "--play-preset", "1"], cwd=folder,
                                                   env=env, check=True,
                                                   stderr=subprocess.DEVNULL),
            "click": lambda: program.click(*desktop.PLAY),
            "gapplication": lambda: subprocess.run(
                ["gapplication", "action", APP_ID, "play-preset", "1"], check=True),
        }
        # The command line returns once the announcement was heard: its
        # start, not its return, is what counts.
        figures = {name: [] for name in calls}
        launches = []
        for _ in range(rounds):
            for name, act in calls.items():
                figures[name].append(first_chime_after(folder, name.replace(" ", "-"), act))
            launches.append(launch_seconds())
    finally:
        program.cleanup()
    median = {name: 1000 * statistics.median(values) for name, values in figures.items()}
    launch = 1000 * statistics.median(launches)
    reference = median["click"] + launch
    for name, values in figures.items():
        print(f"{name}: " + " ".join(f"{1000 * v:.0f}" for v in values) + " ms")
    print(f"outside calls: command line to first chime {median['command line']:.1f} ms, "
          f"click to first chime {median['click']:.1f} ms, launch of true {launch:.1f} ms, "
          f"gapplication action to first chime {median['gapplication']:.1f} ms, "
          f"ratio {median['command line'] / reference:.2f} (median of {rounds})")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
