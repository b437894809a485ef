"""What the level meter costs: the window's thread (which reads the level
and draws the meter 20 times a second) and the whole program with its
helpers, in percent of one core, over SECONDS of a preset recording with a
tone fed to the microphone whose level swings three times a second (so the
meter moves all the time, as with speech), beside the same thread over
as long at rest. Run it inside the test desktop; bench/run-meter-bench.sh
does that.

Usage: python3 bench/level_meter.py PARLARO [SECONDS]"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procfs  # noqa: E402

RECORD = (254, 49)  # the record-preset button, client coordinates at 100% text


def window_thread_seconds(pid):
    """CPU seconds of the window's (main) thread."""
    return procfs.thread_figures(pid).get(pid, (0.0, 0))[0]


def main():
    parlaro = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    folder = tempfile.mkdtemp(prefix="parlaro-bench-")
    tone = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth",
                    str(seconds + 10), "sine", "440", "tremolo", "3", "90", "gain", "-n", "-10"],
                   check=True)
    program = subprocess.Popen([parlaro], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                             r"^parlaro v0\.9$"], capture_output=True, text=True, timeout=30,
                            check=True).stdout.split()[0]
    time.sleep(5)  # past start-up

    rest_before = window_thread_seconds(program.pid)
    time.sleep(seconds)
    at_rest = window_thread_seconds(program.pid) - rest_before

    feeder = subprocess.Popen(["paplay", "-d", "micfeed", tone])
    subprocess.run(["xdotool", "mousemove", "--window", window, str(RECORD[0]), str(RECORD[1]),
                    "click", "1"], check=True)
    time.sleep(2)  # the recording started and the meter shown
    before = procfs.thread_figures(program.pid)
    window_before = window_thread_seconds(program.pid)
    time.sleep(seconds)
    recording = window_thread_seconds(program.pid) - window_before
    whole, _ = procfs.growth(before, procfs.thread_figures(program.pid))
    subprocess.run(["xdotool", "mousemove", "--window", window, str(RECORD[0]), str(RECORD[1]),
                    "click", "1"], check=True)
    time.sleep(2)
    feeder.kill()
    program.terminate()
    program.wait(timeout=10)
    print(f"level meter: window thread {100 * recording / seconds:.2f} % of one core while "
          f"recording with the meter moving, {100 * at_rest / seconds:.2f} % at rest; whole "
          f"program {100 * whole / seconds:.2f} % while recording, over {seconds:.0f} s")


if __name__ == "__main__":
    main()
