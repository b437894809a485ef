"""Announcements on a busy machine: beside six CPU burners (three per core
of two), each round plays one stored preset with the real parlaro binary,
clicked, then the same three parts joined into one file with paplay. Both
are recorded from the speaker and told broken when a gap, a lost or inserted
stretch or a lost part is heard. The chimes and the message are pure tones
of their own pitch, so that any silence in them is a dropout.
Run it inside the test desktop; bench/run-busy-bench.sh does that."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import operator_actions  # noqa: E402

CHIME1_HZ, MESSAGE_HZ, CHIME2_HZ = 880, 660, 1320
CHIME_SECONDS, MESSAGE_SECONDS = 0.5, 3.0
BURNERS = 6
# A part is heard whole when its tone lasts as long as the part, to within
# two 10 ms analysis frames; the whole from first to last sound to within
# 5 ms (a dropout or a skip moves it by a block of 10 ms or more).
PART_TOLERANCE = 0.02
WHOLE_TOLERANCE = 0.005
GAP = audio.RATE // 1000  # silence from 1 ms on is a gap (a sine's zero crossing is 1 sample)


def breaks(heard):
    """What is broken in a recording of one announcement; [] when whole."""
    problems = []
    for name, frequency, seconds in (("chime 1", CHIME1_HZ, CHIME_SECONDS),
                                     ("message", MESSAGE_HZ, MESSAGE_SECONDS),
                                     ("chime 2", CHIME2_HZ, CHIME_SECONDS)):
        runs = [(a, b) for a, b in audio.spans(audio.tone_levels(heard, frequency), 0.005)
                if b - a + 1 >= 5]
        lengths = ", ".join(f"{(b - a + 1) / 100:.2f} s" for a, b in runs) or "nothing"
        if len(runs) != 1 or abs((runs[0][1] - runs[0][0] + 1) / 100 - seconds) > PART_TOLERANCE:
            problems.append(f"{name} ({seconds} s) heard as {lengths}")
    loud = [i for i, sample in enumerate(heard) if abs(sample) > 0.05]
    if not loud:
        return problems + ["nothing heard"]
    whole = (loud[-1] - loud[0]) / audio.RATE
    expected = 2 * CHIME_SECONDS + MESSAGE_SECONDS
    if abs(whole - expected) > WHOLE_TOLERANCE:
        problems.append(f"{1000 * (whole - expected):+.1f} ms from first to last sound")
    quiet = 0
    for i in range(loud[0], loud[-1] + 1):
        if abs(heard[i]) < 0.01:
            quiet += 1
            continue
        if quiet >= GAP:
            problems.append(f"a gap of {1000 * quiet / audio.RATE:.1f} ms at"
                            f" {(i - quiet - loud[0]) / audio.RATE:.3f} s")
        quiet = 0
    return problems


def make_sounds(folder):
    """The chimes and the preset in the program's folder, as the program
    finds them, and the three joined into one file for paplay."""
    def tone(path, frequency, seconds, rate):
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", path, "synth",
                        str(seconds), "sine", str(frequency), "vol", "0.5"], check=True)

    tone(os.path.join(folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS, 44100)
    tone(os.path.join(folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS, 44100)
    # As the program records: 16-bit mono at 16 kHz.
    tone(os.path.join(folder, "0_preset.wav"), MESSAGE_HZ, MESSAGE_SECONDS, 16000)
    joined = os.path.join(folder, "..joined.wav")
    message = os.path.join(folder, "..message-44k.wav")
    subprocess.run(["sox", os.path.join(folder, "0_preset.wav"), "-r", "44100", message],
                   check=True)
    subprocess.run(["sox", os.path.join(folder, "tone_chime1.wav"), message,
                    os.path.join(folder, "tone_chime2.wav"), joined], check=True)
    return joined


class CaptureLate(Exception):
    """The recording of the speaker began after the sound had."""


class Round:
    """One recording of the speaker, from before a player starts until its
    second chime has ended, on a machine that answers slowly."""

    def __init__(self, folder, name):
        self.path = os.path.join(folder, f"..{name}.raw")
        # parecord does not empty a file it records into: the last round's
        # would pass for audio arriving.
        if os.path.exists(self.path):
            os.remove(self.path)
        self.capture = audio.SpeakerCapture(self.path)
        # Beside the burners parecord's first audio can take over 5 s to
        # come, longer than SpeakerCapture waits.
        if not desktop.wait_for(lambda: self.capture.seconds_so_far() >= 0.3, 60.0):
            raise RuntimeError("the speaker could not be recorded")

    def heard(self):
        operator_actions.wait_until_heard(self.capture, CHIME2_HZ, CHIME_SECONDS,
                                          2 * CHIME_SECONDS + MESSAGE_SECONDS, limit=20.0)
        time.sleep(0.5)  # a stretch inserted late would still be heard
        heard = self.capture.stop()
        if any(abs(sample) > 0.01 for sample in heard[:audio.RATE // 50]):
            raise CaptureLate()
        return heard


def play_round(program, folder, who, joined):
    """Plays the announcement with `who` and returns what is broken in it and
    the path of its recording; a recording that began late is made again."""
    for _ in range(3):
        heard = Round(folder, who)
        if who == "parlaro":
            program.click(*desktop.PLAY)
        else:
            player = subprocess.Popen(["paplay", joined])
        try:
            problems = breaks(heard.heard())
        except CaptureLate:
            print(f"{who}: the recording began after the sound; played again", flush=True)
            continue
        finally:
            if who == "paplay":
                player.wait(timeout=30)
        return problems, heard.path
    raise RuntimeError("the speaker's recording began late three times")


def main():
    binary, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="parlaro-busy-")
    kept = os.path.join(desktop.output_folder(), "busy")
    shutil.rmtree(kept, ignore_errors=True)  # an earlier run's
    joined = make_sounds(folder)
    program = desktop.Program(binary, folder).start()
    burners = []
    broken = {"parlaro": 0, "paplay": 0}
    only_ours = 0
    try:
        desktop.wait_for(lambda: program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        for _ in range(BURNERS):
            burners.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        print(f"== {rounds} rounds beside {BURNERS} CPU burners on {os.cpu_count()} cores",
              flush=True)
        for number in range(1, rounds + 1):
            found = {}
            for who in ("parlaro", "paplay"):
                problems, heard = play_round(program, folder, who, joined)
                for box in desktop.find_windows("^Parlaro$"):
                    problems.append("a message box was shown")
                    desktop.run("xdotool", "windowactivate", "--sync", str(box), check=False)
                    desktop.run("xdotool", "key", "Return", check=False)
                found[who] = problems
                print(f"round {number} {who}: {'; '.join(problems) or 'whole'}", flush=True)
                if problems:
                    broken[who] += 1
                    os.makedirs(kept, exist_ok=True)
                    shutil.copy(heard, os.path.join(kept, f"round-{number}-{who}.raw"))
            if found["parlaro"] and not found["paplay"]:
                only_ours += 1
    finally:
        for burner in burners:
            burner.kill()
            burner.wait(timeout=10)
        program.cleanup()
    print(f"busy rounds: {rounds} rounds beside {BURNERS} CPU burners: parlaro broken in"
          f" {broken['parlaro']}, paplay broken in {broken['paplay']}, parlaro broken where"
          f" paplay was whole in {only_ours}")
    if broken["parlaro"] or broken["paplay"]:
        print(f"captures of the broken rounds (raw s16le mono {audio.RATE} Hz): {kept}")


if __name__ == "__main__":
    main()
