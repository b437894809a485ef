"""Turns the output of the benches (bench/run-all.sh gathers it in one log)
into one Markdown table: figure, parlaro, reference, ratio, goal, met, and
the command that reproduces each row.

Usage: python3 bench/table.py LOG"""

import math
import os
import re
import statistics
import sys

CAPTURE_RATE = 48000  # the speaker captures are mono float at 48 kHz


def numbers(pattern, text):
    """Every match of `pattern` in `text`, its groups as floats."""
    return [tuple(float(g) for g in m.groups()) for m in re.finditer(pattern, text, re.M)]


def first(pattern, text):
    found = numbers(pattern, text)
    return found[0] if found else None


# Not part of bench/run-all.sh (an hour and more): its rows come from its
# own log, when it has been run.
SOAK_LOG = "test-output/soak.log"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ours, reference, ratio, goal, met, command, note=""):
        self.rows.append((figure, ours, reference, ratio, goal, met, command, note))

    def missing(self, figure, goal, command):
        self.add(figure, "not measured", "", "", goal, "?", command,
                 "the bench printed no figure (see the log)")

    def print(self):
        print("| figure | parlaro | reference | ratio | goal | met? |")
        print("|---|---|---|---|---|---|")
        for figure, ours, reference, ratio, goal, met, _, _ in self.rows:
            print(f"| {figure} | {ours} | {reference} | {ratio} | {goal} | {met} |")
        print()
        print("To reproduce each row (from the repository root):")
        print()
        for number, (figure, _, _, _, _, met, command, note) in enumerate(self.rows, 1):
            print(f"{number}. {figure}: `{command}`" + (f" ({note})" if note else ""))


def yes(condition):
    return "yes" if condition else "NO"


def media_rows(table, log):
    bench = "bench/run-media-bench.sh"

    sound = first(r"call to first sample of chime 1 heard .*: 1 s parts +([-0-9.]+) ms, "
                  r"\d+ s parts +([-0-9.]+) ms", log)
    goal = "<= 1.1x"
    if sound:
        short, long_ = sound
        ratio = long_ / short
        table.add("click to first sample of chime 1, 10-minute preset and chimes",
                  f"{long_:.1f} ms", f"{short:.1f} ms (1-second sounds)", f"{ratio:.2f}x", goal,
                  yes(ratio <= 1.1), bench)
    else:
        table.missing("click to first sample of chime 1, 10-minute preset and chimes", goal, bench)

    memory = first(r"memory taken while playing .*: 1 s parts +([-+0-9.]+) MB, \d+ s parts "
                   r"+([-+0-9.]+) MB", log)
    goal = "<= +10 MB"
    if memory:
        short, long_ = memory
        table.add("peak memory while playing a 10-minute preset", f"{long_:+.1f} MB",
                  f"{short:+.1f} MB (1-second sounds)", f"{long_ - short:+.1f} MB", goal,
                  yes(long_ - short <= 10), bench)
    else:
        table.missing("peak memory while playing a 10-minute preset", goal, bench)

    ours = first(r"^parlaro PlayAnnouncement +silence inserted +([0-9.]+) ms", log)
    theirs = first(r"^paplay x3, one after another +silence inserted +([0-9.]+) ms", log)
    goal = "0 samples"
    if ours and theirs:
        samples = round(ours[0] * CAPTURE_RATE / 1000)
        table.add("silence between chime, message, chime", f"{samples} samples",
                  f"{round(theirs[0] * CAPTURE_RATE / 1000)} samples (paplay x3)", "", goal,
                  yes(samples == 0), bench)
    else:
        table.missing("silence between chime, message, chime", goal, bench)

    start = first(r"start to first sample of chime 1 heard .*: parlaro +([0-9.]+) ms, paplay of "
                  r"the same file +([0-9.]+) ms", log)
    goal = "<= 1.2x paplay"
    if start:
        ratio = start[0] / start[1]
        table.add("local start latency: click to first sound", f"{start[0]:.1f} ms",
                  f"{start[1]:.1f} ms (paplay of the same file)", f"{ratio:.2f}x", goal,
                  yes(ratio <= 1.2), bench)
    else:
        table.missing("local start latency: click to first sound", goal, bench)

    closes = {int(s): [] for s in (10, 600)}
    for seconds, close_ms in numbers(r"^ +(\d+) s recording .*: CloseMicrophone +([0-9.]+) ms", log):
        closes.setdefault(int(seconds), []).append(close_ms)
    goal = "<= 1.5x"
    if closes[10] and closes[600]:
        short, long_ = statistics.median(closes[10]), statistics.median(closes[600])
        ratio = long_ / short
        table.add(f"CloseMicrophone after 10 minutes (median of {len(closes[600])})",
                  f"{long_:.1f} ms", f"{short:.1f} ms (after 10 s)", f"{ratio:.2f}x", goal,
                  yes(ratio <= 1.5), bench)
    else:
        table.missing("CloseMicrophone after 10 minutes", goal, bench)

    cpu = first(r"CPU per minute of recording: parlaro +([0-9.]+) ms, parecord +([0-9.]+) ms "
                r"\(medians of (\d+) rounds", log)
    goal = "<= 1.0x"
    if cpu:
        ratio = cpu[0] / cpu[1]
        table.add(f"CPU per minute of recording (median of {cpu[2]:.0f} rounds)", f"{cpu[0]:.0f} ms",
                  f"{cpu[1]:.0f} ms (parecord)", f"{ratio:.2f}x", goal, yes(ratio <= 1.0), bench)
    else:
        table.missing("CPU per minute of recording", goal, bench)

    goal = "<= 1.5x"
    for server in ("pulseaudio", "pipewire"):
        plays = numbers(rf"^CPU while playing an announcement with a \d+ s message on {server}: "
                        r"parlaro +[0-9.]+ ms \+ server +[0-9.-]+ ms = +([0-9.-]+) ms; paplay of "
                        r"the same parts +[0-9.]+ ms \+ server +[0-9.-]+ ms = +([0-9.-]+) ms", log)
        figure = f"CPU while playing an announcement, 30 s message, with the server's ({server})"
        if plays:
            ours = statistics.median(v[0] for v in plays)
            theirs = statistics.median(v[1] for v in plays)
            table.add(f"{figure} (median of {len(plays)})", f"{ours:.0f} ms",
                      f"{theirs:.0f} ms (paplay)", f"{ours / theirs:.2f}x", goal,
                      yes(ours / theirs <= 1.5), bench)
        else:
            table.missing(figure, goal, bench)

    # Measured while the first chime plays: the sample chime lasts 1 s.
    measure = first(r"loudness of a 600 s recording: MeasureFile +([0-9.]+) ms, .*"
                    r"reading alone +([0-9.]+) ms", log)
    goal = "< 1000 ms"
    if measure:
        table.add("loudness of a 10-minute recording", f"{measure[0]:.0f} ms",
                  f"{measure[1]:.0f} ms (reading it alone)", f"{measure[0] / measure[1]:.1f}x",
                  goal, yes(measure[0] < 1000), bench)
    else:
        table.missing("loudness of a 10-minute recording", goal, bench)


def heard_rows(table, log, command):
    goal = "within 20 ms"
    for figure, pattern in (
            ("until heard, local: wait end after the message's last sample was heard",
             r"^returned ([-+0-9.]+) ms after the message's last sample was heard$"),
            ("until heard, tunnel sink: wait end after the last sample was heard at the far end",
             r"^returned ([-+0-9.]+) ms after the message's last sample was heard at the far end")):
        found = [v[0] for v in numbers(pattern, log)]
        if not found:
            table.missing(figure, goal, command)
            continue
        worst = max(found, key=abs)
        table.add(figure + f" (worst of {len(found)})", f"{worst:+.1f} ms", "0 ms", "", goal,
                  yes(abs(worst) <= 20), command)


def tunnel_rows(table, log, command):
    goal = "0 samples"
    ours = [v[0] for v in numbers(r"^run \d+ parlaro +silence inserted +([0-9.]+) ms", log)]
    theirs = [v[0] for v in numbers(r"^run \d+ paplay +silence inserted +([0-9.]+) ms", log)]
    figure = f"dropouts through a tunnel sink, CPU busy (total of {len(ours)} runs)"
    if not ours or not theirs:
        table.missing(figure, goal, command)
        return
    samples = round(sum(ours) * CAPTURE_RATE / 1000)
    failed = {who: len(re.findall(rf"^{who}: the player failed", log, re.M))
              for who in ("parlaro", "paplay")}
    told = {who: f", {count} failed" if count else "" for who, count in failed.items()}
    table.add(figure, f"{samples} samples{told['parlaro']}",
              f"{round(sum(theirs) * CAPTURE_RATE / 1000)} samples (paplay{told['paplay']})", "",
              goal, yes(samples == 0 and not failed["parlaro"]), command)


def loudness_rows(table, log, command):
    """The end-to-end loudness test's figures, on each sound server."""
    servers = re.split(r"^== (\w+)\n", log, flags=re.M)[1:]
    for server, text in zip(servers[0::2], servers[1::2]):
        voices = numbers(r"^voice ([-+0-9.]+) LUFS: recorded [-+0-9.]+ LUFS, heard ([-+0-9.]+) "
                         r"LUFS, chimes ([-+0-9.]+) and ([-+0-9.]+) LUFS, true peak ([-+0-9.]+) "
                         r"dBTP", text)
        goal = "within 1.5 LU"
        for voice, message, first_chime, second_chime, _ in voices:
            target = 10 * math.log10((10 ** (first_chime / 10) + 10 ** (second_chime / 10)) / 2)
            error = message - target
            table.add(f"loudness of the message against the chimes, voice at {voice:+.0f} LUFS "
                      f"({server})", f"{message:+.1f} LUFS", f"{target:+.1f} LUFS (chimes)",
                      f"{error:+.1f} LU", goal, yes(abs(error) <= 1.5), command)
        if not voices:
            table.missing(f"loudness of the message against the chimes ({server})", goal, command)
        goal = "<= -1 dBTP"
        if voices:
            peak = max(found[4] for found in voices)
            table.add(f"true peak on the speaker, worst of {len(voices)} announcements ({server})",
                      f"{peak:+.1f} dBTP", "", "", goal, yes(peak <= -1.0), command)
        else:
            table.missing(f"true peak on the speaker ({server})", goal, command)
        music = first(r"^music ([-+0-9.]+) dB before, ([-+0-9.]+) dB under the chimes, "
                      r"([-+0-9.]+) dB 1 s after", text)
        if music:
            before, under, after = music
            table.add(f"music beside an announcement: under the chimes ({server})",
                      f"{under - before:+.1f} dB", f"{before:.1f} dB before", "", "<= -20 dB",
                      yes(under - before <= -20), command)
            table.add(f"music beside an announcement: 1 s after it ({server})",
                      f"{after - before:+.1f} dB", f"{before:.1f} dB before", "", ">= -1 dB",
                      yes(after - before >= -1), command)
        else:
            table.missing(f"music beside an announcement ({server})", "<= -20 dB under", command)
        killed = first(r"^music ([-+0-9.]+) dB before, ([-+0-9.]+) dB under the message, "
                       r"([-+0-9.]+) dB 2 s after the kill", text)
        if killed:
            before, _, back = killed
            table.add(f"music 2 s after parlaro was killed mid-announcement ({server})",
                      f"{back - before:+.1f} dB", f"{before:.1f} dB before", "", ">= -1 dB",
                      yes(back - before >= -1), command)


def start_rows(table, log, command):
    """The recording's start through the real window, and the program at
    rest, on each sound server."""
    servers = re.split(r"^== (\w+)\n", log, flags=re.M)[1:]
    for server, text in zip(servers[0::2], servers[1::2]):
        leads = {who: [v[0] for v in numbers(rf"^round \d+ {who} .* lead +([-+0-9.]+) ms", text)]
                 for who in ("click-90", "click-10", "parecord")}
        if leads["click-90"]:
            worst = min(leads["click-90"])
            table.add(f"recording start, a person's click (pressed 90 ms): audio kept from "
                      f"before the click, worst of {len(leads['click-90'])} ({server})",
                      f"{worst:+.1f} ms", "", "", ">= 0 ms", yes(worst >= 0), command)
        else:
            table.missing(f"recording start, a person's click ({server})", ">= 0 ms", command)
        if leads["click-10"] and leads["parecord"]:
            ours, theirs = min(leads["click-10"]), min(leads["parecord"])
            table.add(f"recording start, a quick click (pressed 10 ms): audio kept from before "
                      f"the click, worst of {len(leads['click-10'])} ({server})",
                      f"{ours:+.1f} ms", f"{theirs:+.1f} ms (parecord started at the click)", "",
                      ">= parecord", yes(ours >= theirs), command)
        else:
            table.missing(f"recording start, a quick click ({server})", ">= parecord", command)
        for figure, pattern, unit, digits in (
                ("CPU time at rest over 60 s", r"^idle CPU time +([0-9.]+) ms +([0-9.]+) ms",
                 "ms", 1),
                ("wake-ups at rest", r"^idle wake-ups +([0-9.]+) /s +([0-9.]+) /s", "/s", 2)):
            found = first(pattern, text)
            if not found:
                table.missing(f"{figure} ({server})", "<= 1.1x", command)
                continue
            # Nothing at all beside nothing at all is as little as the frame.
            ratio = found[0] / found[1] if found[1] else (1.0 if found[0] == 0 else math.inf)
            table.add(f"{figure}, with its helpers ({server})", f"{found[0]:.{digits}f} {unit}",
                      f"{found[1]:.{digits}f} {unit} (bare wxWidgets frame)", f"{ratio:.2f}x",
                      "<= 1.1x", yes(ratio <= 1.1), command)
        streams = first(r"^recording streams held at rest: (\d+)", text)
        if streams:
            table.add(f"recording streams held at rest ({server})", f"{streams[0]:.0f}", "", "",
                      "0", yes(streams[0] == 0), command)


def busy_rows(table, log, command):
    goal = "none broken where paplay was whole"
    found = first(r"^busy rounds: (\d+) rounds beside (\d+) CPU burners: parlaro broken in (\d+), "
                  r"paplay broken in (\d+), parlaro broken where paplay was whole in (\d+)", log)
    if not found:
        table.missing("busy machine: stored announcements broken (a gap, a lost or inserted "
                      "stretch, a lost chime)", goal, command)
        return
    rounds, burners, ours, theirs, only_ours = (int(n) for n in found)
    table.add(f"busy machine, {burners} CPU burners: rounds with the announcement broken (of "
              f"{rounds})", f"{ours} broken", f"{theirs} broken (paplay of the joined file)", "",
              goal, yes(only_ours == 0), command,
              f"{only_ours} broken where paplay was whole" if only_ours else "")


def outside_rows(table, log, command):
    goal = "<= 1.2x"
    found = first(r"^outside calls: command line to first chime ([0-9.]+) ms, click to first "
                  r"chime ([0-9.]+) ms, launch of true ([0-9.]+) ms, gapplication action to "
                  r"first chime ([0-9.]+) ms, ratio ([0-9.]+) \(median of (\d+)\)", log)
    if not found:
        table.missing("call from outside: command line to first chime, program running", goal,
                      command)
        return
    ours, click, launch, bus, ratio, rounds = found
    table.add(f"call from outside: command line to first chime, program running (median of "
              f"{rounds:.0f})", f"{ours:.0f} ms",
              f"{click + launch:.0f} ms (click to first chime {click:.0f} ms + launch of true "
              f"{launch:.0f} ms)", f"{ratio:.2f}x", goal, yes(ratio <= 1.2), command,
              f"gapplication action to first chime {bus:.0f} ms")


def meter_rows(table, log, command):
    goal = "<= 1.3x parecord"
    found = first(r"^recording (\d+) s, whole program with the meter: parlaro ([0-9.]+) ms, "
                  r"parecord ([0-9.]+) ms \(([0-9.]+)x, medians of (\d+) rounds\)", log)
    if found:
        seconds, ours, theirs, ratio, rounds = found
        table.add(f"recording, the whole program with its level meter (over {seconds:.0f} s, "
                  f"median of {rounds:.0f})", f"{ours:.0f} ms CPU",
                  f"{theirs:.0f} ms (parecord of the same)", f"{ratio:.2f}x", goal,
                  yes(ratio <= 1.3), command)
    else:
        table.missing("recording, the whole program with its level meter", goal, command)
    goal = "<= 3 % of one core"
    found = first(r"^level meter: window thread ([0-9.]+) % of one core while recording with the "
                  r"meter moving, ([0-9.]+) % at rest; whole program ([0-9.]+) % while "
                  r"recording, over (\d+) s", log)
    if not found:
        table.missing("level meter while recording: window thread's CPU", goal, command)
        return
    window, rest, whole, seconds = found
    table.add(f"level meter while recording: window thread's CPU (over {seconds:.0f} s)",
              f"{window:.2f} % of one core", f"{rest:.2f} % at rest", "", goal,
              yes(window <= 3), command, f"whole program {whole:.2f} % while recording")


def startup_rows(table, log):
    command = "bench/run-startup-bench.sh"
    for figure, label, unit, digits in (
            ("start-up: launch to window shown", "launch to window shown", "ms", 0),
            ("idle memory, proportional set size with the helpers",
             r"idle memory \(PSS, helpers\)", "MiB", 1)):
        goal = "<= 1.1x the controls frame"
        found = first(rf"^{label} +([0-9.]+) {unit} +([0-9.]+) {unit} +([0-9.]+) {unit}", log)
        if not found:
            table.missing(figure, goal, command)
            continue
        ours, controls, bare = found
        table.add(figure, f"{ours:.{digits}f} {unit}",
                  f"{controls:.{digits}f} {unit} (same controls, toolkit alone); "
                  f"{bare:.{digits}f} {unit} (bare frame, {ours / bare:.2f}x)",
                  f"{ours / controls:.2f}x", goal, yes(ours / controls <= 1.1), command)


def soak_rows(table, log):
    """The day-of-use soak's figures at rest (scripts/run-reliability.sh soak
    keeps its log in test-output/soak.log): first, middle and last."""
    command = "scripts/run-reliability.sh soak"
    rest = [(int(n), int(rss), int(files), int(threads)) for n, rss, files, threads in
            re.findall(r"^ *(\d+) announcements +(\d+) KiB +\d+ KiB +(\d+) +(\d+) +\d+$", log,
                       re.M)]
    result = first(r"^soak result: (\d+) failed of (\d+) announcements", log)
    if not rest or not result:
        table.missing("day of use: figures at rest over the soak", "flat", command)
        return
    failed, announcements = (int(n) for n in result)
    table.add(f"day of use: announcements wrong on the speaker (of {announcements})",
              f"{failed}", "", "", "0", yes(failed == 0), command)
    chosen = [rest[1], rest[len(rest) // 2], rest[-1]]  # the first at rest after playing
    table.add("day of use: resident memory at rest, after " +
              ", ".join(str(n) for n, _, _, _ in chosen) + " announcements",
              ", ".join(f"{rss / 1024:.1f}" for _, rss, _, _ in chosen) + " MiB", "", "",
              "flat (the soak's bound)", yes("figures at rest flat" in log), command)
    table.add("day of use: open files and threads at rest, same points",
              ", ".join(f"{files}/{threads}" for _, _, files, threads in chosen), "", "", "equal",
              yes(len({(f, t) for _, _, f, t in chosen}) == 1), command)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        log = f.read()
    # Each bench's part of the log starts with a "#### COMMAND" line.
    parts = dict(re.findall(r"^#### (.*)\n((?:(?!^#### ).*\n?)*)", log, re.M))
    table = Table()
    for command, text in parts.items():
        if command.startswith("bench/run-media-bench.sh"):
            media_rows(table, text)
    for command, text in parts.items():
        if command.startswith("bench/run-heard-bench.sh"):
            heard_rows(table, text, command)
        elif command.startswith("bench/run-tunnel-bench.sh"):
            tunnel_rows(table, text, command)
        elif command.startswith("bench/run-loudness-bench.sh"):
            loudness_rows(table, text, command)
        elif command.startswith("bench/run-busy-bench.sh"):
            busy_rows(table, text, command)
        elif command.startswith("bench/run-start-bench.sh"):
            start_rows(table, text, command)
        elif command.startswith("bench/run-outside-bench.sh"):
            outside_rows(table, text, command)
        elif command.startswith("bench/run-meter-bench.sh"):
            meter_rows(table, text, command)
    for command, text in parts.items():
        if command.startswith("bench/run-startup-bench.sh"):
            startup_rows(table, text)
    if os.path.exists(SOAK_LOG):
        with open(SOAK_LOG) as f:
            soak_rows(table, f.read())
    table.print()


if __name__ == "__main__":
    main()
