"""Start-up figures: time from launch until the window is shown, and the
resident memory once idle, for parlaro and for a bare wxWidgets frame built
by the same build. Run it inside the test desktop; bench/run-startup-bench.sh
does that and prints the figures."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "10"))


def shown_after(binary, title, folder):
    """Seconds from launch to a visible window with `title`, and idle RSS in KiB."""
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
    with open(f"/proc/{process.pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    process.terminate()
    process.wait(timeout=10)
    return seconds, rss


def measure(programs):
    """Median launch time and idle RSS of each (binary, title), launched in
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
    parlaro, bare = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    (p_time, p_rss), (b_time, b_rss) = measure([(parlaro, r"^parlaro v0\.9$"),
                                                (bare, r"^bare frame$")])
    print(f"median of {RUNS} runs        parlaro   bare frame   ratio")
    print(f"launch to window shown   {p_time * 1000:6.0f} ms   {b_time * 1000:6.0f} ms"
          f"   {p_time / b_time:5.2f}")
    print(f"idle resident memory     {p_rss / 1024:6.1f} MiB  {b_rss / 1024:6.1f} MiB"
          f"  {p_rss / b_rss:5.2f}")


if __name__ == "__main__":
    main()
