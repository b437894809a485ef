"""Start-up figures: time from launch until the window is shown, and the
memory once idle (proportional set size, the program and the helper
processes it keeps running counted together, so that shared libraries count
once), for parlaro, for its window built with the toolkit alone (the same
five controls and images, no sound) and for a bare wxWidgets frame, all of
the same build. Run it inside the test desktop; bench/run-startup-bench.sh
does that and prints the figures.

Usage: python3 bench/startup.py PARLARO CONTROLS_FRAME BARE_FRAME"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procfs  # noqa: E402

RUNS = int(os.environ.get("RUNS", "11"))


def shown_after(binary, title, folder):
    """Seconds from launch to a visible window with `title`, and idle PSS in
    KiB of the program and its helpers."""
    start = time.monotonic()
    process = subprocess.Popen([binary], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    # Poll often: xdotool's own --sync waits half a second between looks.
    while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                         stdout=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() - start > 30:
            raise RuntimeError(f"{binary} showed no window")
        time.sleep(0.005)
    seconds = time.monotonic() - start
    time.sleep(2)  # idle
    pss = procfs.family_total(process.pid, procfs.pss_kib)
    process.terminate()
    process.wait(timeout=10)
    return seconds, pss


def measure(programs):
    """Median launch time and idle PSS of each (binary, title), launched in
    turn so that both meet the same load on a shared machine. One launch of
    each comes first and is not counted: the first GTK program on a fresh X
    server loads OpenGL to find its visuals and leaves them for the others."""
    folder = tempfile.mkdtemp(prefix="parlaro-bench-")
    for binary, title in programs:
        shown_after(binary, title, folder)
    runs = [[] for _ in programs]
    for _ in range(RUNS):
        for index, (binary, title) in enumerate(programs):
            runs[index].append(shown_after(binary, title, folder))
    return [(statistics.median(r[0] for r in each), statistics.median(r[1] for r in each))
            for each in runs]


def main():
    parlaro, controls, bare = (os.path.abspath(path) for path in sys.argv[1:4])
    figures = measure([(parlaro, r"^parlaro v0\.9$"), (controls, r"^controls frame$"),
                       (bare, r"^bare frame$")])
    (p_time, p_pss), (c_time, c_pss), (b_time, b_pss) = figures
    print(f"median of {RUNS} runs            parlaro   controls frame   bare frame")
    print(f"launch to window shown     {p_time * 1000:6.0f} ms   {c_time * 1000:6.0f} ms"
          f"        {b_time * 1000:6.0f} ms")
    print(f"idle memory (PSS, helpers) {p_pss / 1024:6.1f} MiB  {c_pss / 1024:6.1f} MiB"
          f"       {b_pss / 1024:6.1f} MiB")


if __name__ == "__main__":
    main()
