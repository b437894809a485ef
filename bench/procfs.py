"""What /proc tells of a running program and the helper processes it
started: the benches count a program with its helpers."""

import os
import re


def family(pid):
    """`pid` and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(child for child, parent in parents.items() if parent == current)
    return found


def thread_figures(pid):
    """For each thread of `pid` and its helpers: its time on a CPU in
    seconds (the scheduler's nanoseconds, finer than the clock ticks of
    /proc/PID/stat) and its voluntary context switches (wake-ups), keyed by
    thread id."""
    figures = {}
    for member in family(pid):
        try:
            tasks = os.listdir(f"/proc/{member}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{member}/task/{task}/schedstat") as f:
                    on_cpu = int(f.read().split()[0]) / 1e9
                with open(f"/proc/{member}/task/{task}/status") as f:
                    switches = int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", f.read(),
                                             re.M)[1])
            except OSError:
                continue
            figures[int(task)] = (on_cpu, switches)
    return figures


def growth(before, after):
    """CPU seconds and wake-ups between two thread_figures: each thread's own
    growth, a thread started meanwhile counted whole (one that ended
    meanwhile is not counted)."""
    cpu = wakes = 0
    for task, (on_cpu, switches) in after.items():
        earlier = before.get(task, (0.0, 0))
        cpu += on_cpu - earlier[0]
        wakes += switches - earlier[1]
    return cpu, wakes


def pss_kib(pid):
    """Proportional set size: shared libraries counted once across processes."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return int(re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M)[1])


def family_total(pid, figure):
    """`figure` summed over `pid` and its helpers (a helper that ended
    meanwhile counts nothing)."""
    total = 0
    for member in family(pid):
        try:
            total += figure(member)
        except OSError:
            continue
    return total
