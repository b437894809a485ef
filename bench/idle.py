"""What parlaro costs at rest: CPU time and wake-ups (voluntary context
switches, every thread counted) over a minute, for parlaro with the helper
processes it keeps running and for a bare wxWidgets frame of the same build,
side by side; and how many recording streams parlaro holds meanwhile. Run
it inside the test desktop; bench/run-start-bench.sh does that.

Usage: python3 bench/idle.py PARLARO BARE_FRAME [SECONDS]"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import audio  # noqa: E402
import procfs  # noqa: E402


def ratio(ours, theirs):
    if theirs:
        return f"{ours / theirs:5.2f}"
    return "equal" if ours == 0 else "  inf"


def start(binary, title, folder):
    process = subprocess.Popen([binary], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                   stdout=subprocess.DEVNULL, timeout=30, check=True)
    return process


def main():
    parlaro, bare = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    folder = tempfile.mkdtemp(prefix="parlaro-bench-")
    programs = [start(parlaro, r"^parlaro v0\.9$", folder), start(bare, r"^bare frame$", folder)]
    time.sleep(5)  # past start-up
    before = [procfs.thread_figures(p.pid) for p in programs]
    time.sleep(seconds)
    after = [procfs.thread_figures(p.pid) for p in programs]
    streams = audio.capture_streams(programs[0].pid)
    for process in programs:
        process.terminate()
        process.wait(timeout=10)
    (p_cpu, p_wake), (b_cpu, b_wake) = [procfs.growth(b, a) for b, a in zip(before, after)]
    print(f"at rest for {seconds:.0f} s           parlaro   bare frame   ratio")
    print(f"idle CPU time            {p_cpu * 1000:6.1f} ms   {b_cpu * 1000:6.1f} ms"
          f"   {ratio(p_cpu, b_cpu)}")
    print(f"idle wake-ups            {p_wake / seconds:6.2f} /s   {b_wake / seconds:6.2f} /s"
          f"   {ratio(p_wake, b_wake)}")
    print(f"recording streams held at rest: {streams}")


if __name__ == "__main__":
    main()
