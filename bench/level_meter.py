"""What recording costs the whole program, its level meter included, beside
parecord recording the same: CPU over SECONDS of a preset recording with a
tone fed to the microphone whose level swings three times a second (so the
meter moves all the time, as with speech), and parecord's over as long with
the same tone, in turn, ROUNDS times (3 unless set); the medians and their
ratio. Also the window's thread (which reads the level and draws the meter
10 times a second) while recording and at rest. The program is counted with
its helpers, every thread. Run it inside the test desktop;
bench/run-meter-bench.sh does that.

Usage: python3 bench/level_meter.py PARLARO [SECONDS]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procfs  # noqa: E402

RECORD = (254, 49)  # the record-preset button, client coordinates at 100% text
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SETTLE = 2  # seconds after a start before counting: the stream open, the meter shown


def window_thread_seconds(pid):
    """CPU seconds of the window's (main) thread."""
    return procfs.thread_figures(pid).get(pid, (0.0, 0))[0]


def click(window):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(RECORD[0]), str(RECORD[1]),
                    "click", "1"], check=True)


def parlaro_round(program, window, tone, seconds):
    """The whole program's CPU seconds and its window thread's over
    `seconds` of recording."""
    feeder = subprocess.Popen(["paplay", "-d", "micfeed", tone])
    click(window)
    time.sleep(SETTLE)
    before = procfs.thread_figures(program.pid)
    window_before = window_thread_seconds(program.pid)
    time.sleep(seconds)
    window_cpu = window_thread_seconds(program.pid) - window_before
    whole, _ = procfs.growth(before, procfs.thread_figures(program.pid))
    click(window)
    time.sleep(SETTLE)  # stored
    feeder.kill()
    feeder.wait()
    return whole, window_cpu


def parecord_round(folder, tone, seconds):
    """parecord's CPU seconds over `seconds` of recording the same, in the
    program's format."""
    feeder = subprocess.Popen(["paplay", "-d", "micfeed", tone])
    recorder = subprocess.Popen(["parecord", "--device=mic", "--rate=16000", "--channels=1",
                                 "--format=s16le", "--file-format=wav",
                                 os.path.join(folder, "bench-parecord.wav")])
    time.sleep(SETTLE)
    before = procfs.thread_figures(recorder.pid)
    time.sleep(seconds)
    cpu, _ = procfs.growth(before, procfs.thread_figures(recorder.pid))
    recorder.terminate()
    recorder.wait(timeout=10)
    feeder.kill()
    feeder.wait()
    return cpu


def main():
    parlaro = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40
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

    ours, theirs, windows = [], [], []
    for number in range(1, ROUNDS + 1):
        whole, window_cpu = parlaro_round(program, window, tone, seconds)
        reference = parecord_round(folder, tone, seconds)
        ours.append(whole)
        windows.append(window_cpu)
        theirs.append(reference)
        print(f"round {number}: parlaro {1000 * whole:6.0f} ms (window thread "
              f"{1000 * window_cpu:5.0f} ms), parecord {1000 * reference:6.0f} ms "
              f"({whole / reference:.2f}x)")
    program.terminate()
    program.wait(timeout=10)
    whole, reference = statistics.median(ours), statistics.median(theirs)
    print(f"recording {seconds:.0f} s, whole program with the meter: parlaro {1000 * whole:.0f} "
          f"ms, parecord {1000 * reference:.0f} ms ({whole / reference:.2f}x, medians of "
          f"{ROUNDS} rounds)")
    print(f"level meter: window thread {100 * statistics.median(windows) / seconds:.2f} % of "
          f"one core while recording with the meter moving, {100 * at_rest / seconds:.2f} % at "
          f"rest; whole program {100 * whole / seconds:.2f} % while recording, over "
          f"{seconds:.0f} s")


if __name__ == "__main__":
    main()
