"""What an operator does with the real program over a long run: speaks a
sentence into the microphone between two clicks of a button, waits for the
recording to be saved and for the announcement to be heard to its end;
message boxes that come up are kept as screenshots and answered."""

import os
import subprocess
import time

import audio
import desktop

PROMPT = 0.3  # what an operator takes between a click and the first word, in seconds


def saved_file(path):
    """Which file is at `path` (None: none), told apart from one that
    replaced it."""
    try:
        found = os.stat(path)
    except FileNotFoundError:
        return None
    return (found.st_ino, found.st_mtime_ns)


def wait_until_heard(capture, chime2_hz, chime_seconds, seconds, limit=10.0):
    """Waits until `capture` (an audio.SpeakerCapture) has heard the second
    chime end at least 0.3 s ago: no sooner than `seconds`, the length of
    the announcement, and at most `limit` seconds longer (a busy machine
    answers late). The program's handler has returned by then."""
    # Speech touches the chime's pitch for a moment; the chime is a long run.
    shortest = chime_seconds * 100 * 0.75
    time.sleep(seconds)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        time.sleep(0.3)
        with open(capture.path, "rb") as f:
            f.seek(max(0, os.path.getsize(capture.path) - 4 * audio.RATE) // 2 * 2)
            data = f.read()
        samples = [int.from_bytes(data[i:i + 2], "little", signed=True) / 32768.0
                   for i in range(0, len(data) - 1, 2)]
        runs = [(a, b) for a, b in audio.spans(audio.tone_levels(samples, chime2_hz), 0.005)
                if b - a + 1 >= shortest]
        if runs and runs[-1][1] < len(samples) // audio.FRAME - 30:
            return


class Operator:
    """Works the buttons of `program`; speaks into the sink that feeds the
    default microphone, which `feed()` names."""

    def __init__(self, program, feed=lambda: "micfeed"):
        self.program = program
        self.feed = feed

    def path(self, name):
        return os.path.join(self.program.folder, name)

    def speak(self, button, speech, before_stop=lambda: None):
        """Starts a recording with `button`, speaks the file `speech` into
        the microphone, calls `before_stop` and stops it."""
        self.program.click(*button)
        time.sleep(PROMPT)
        subprocess.run(["paplay", "-d", self.feed(), speech], check=True, timeout=60)
        time.sleep(0.2)
        before_stop()
        self.program.click(*button)

    def wait_for_saved(self, name, earlier):
        """Waits until the file `name` in the program's folder replaces the
        one `earlier` (saved_file); returns its length in seconds, or None
        when it was not replaced."""
        if not desktop.wait_for(lambda: saved_file(self.path(name)) not in (None, earlier), 10.0):
            return None
        return audio.wav_seconds(self.path(name))

    def answer_boxes(self, kept_as):
        """Message boxes the program shows now, each kept as a screenshot
        named after `kept_as` and answered; a problem for each."""
        problems = []
        for box in desktop.wait_for(lambda: desktop.find_windows("^Parlaro$"), 0.3) or []:
            shot = f"{kept_as}-box-{box}.png"
            desktop.run("import", "-window", str(box), shot, timeout=20, check=False)
            desktop.run("xdotool", "windowactivate", "--sync", str(box), check=False)
            desktop.run("xdotool", "key", "Return", check=False)
            problems.append(f"a message box was shown (kept as {shot})")
        return problems
