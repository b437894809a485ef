"""A day of use: the real parlaro binary, clicked as an operator would, plays
N announcements in turn instant (spoken into the microphone with the big
button) and stored (the selected preset, played with the green button).
Meanwhile the preset is recorded again with another sentence every so often,
a new speaker and microphone are plugged in and made the defaults every so
often, and the sound server is restarted once. Each announcement is recorded
from the default speaker's monitor and must be the first chime, the right
sentence and the second chime, back to back. The program's resident memory,
open files, threads and child processes are read at rest and must stay flat.

Run on a test desktop without its own sound (this run owns the server):
  scripts/test-desktop.sh --no-sound python3 tests/reliability/program_soak.py BINARY [N]
scripts/run-reliability.sh soak [N] does that with a Release build."""

import argparse
import collections
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import operator_actions  # noqa: E402
import plugged_sound  # noqa: E402
import spoken_texts  # noqa: E402

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
# Flat at rest, in each half of the run (before and after the restart): open
# files, threads and child processes exactly as many at its end as two
# announcements into it, once each kind has been made (every connection,
# helper and file that is kept open is open then). Resident memory over the
# second part of each half within +2 MiB: a leak goes on adding (one of
# 16 KiB per announcement, a second of a 16 kHz recording, would pass it in
# 125 announcements), while a pool or cache that fills up once stops; how
# much it grew before is printed beside, by kind.
RSS_GROWTH_KIB = 2048


def figures(pid):
    """Resident memory (KiB), open file descriptors, threads and child
    processes of process `pid`."""
    with open(f"/proc/{pid}/status") as status:
        memory = {line.split(":")[0]: int(line.split()[1]) for line in status
                  if line.startswith(("VmRSS:", "RssAnon:", "RssFile:", "RssShmem:"))}
    children = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The parent's id is the second field after the name.
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        children += 1
            except (FileNotFoundError, ProcessLookupError):
                pass
    return {"rss": memory["VmRSS"], "anon": memory["RssAnon"], "file": memory["RssFile"],
            "shared": memory["RssShmem"], "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task")), "children": children,
            "fd kinds": fd_kinds(pid)}


def fd_kinds(pid):
    """How many open file descriptors of each kind (socket, pipe, eventfd,
    a file's path) process `pid` holds, to tell what changed."""
    kinds = collections.Counter()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        kinds[re.sub(r":\[\d+\]$", "", target)] += 1
    return kinds


class Soak:
    def __init__(self, binary, options):
        self.options = options
        self.sound = plugged_sound.PluggedSound()
        self.scratch = tempfile.mkdtemp(prefix="parlaro-soak-")
        self.kept = os.path.join(desktop.output_folder(), "soak")
        shutil.rmtree(self.kept, ignore_errors=True)  # an earlier run's
        os.makedirs(self.kept)
        self.sentence_paths = spoken_texts.make_sentences(self.scratch)
        self.sentences = [spoken_texts.read_samples(p) for p in self.sentence_paths]
        self.folder = os.path.join(self.scratch, "work")
        os.makedirs(self.folder)
        audio.make_tone(self.path("tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        self.program = desktop.Program(binary, self.folder).start()
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        self.operator = operator_actions.Operator(self.program, lambda: self.sound.current.feed)
        self.preset_sentence = None
        self.failures = []
        self.figures = {}
        self.whole = {"instant": 0, "stored": 0}
        self.preset_recordings = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        self.program.cleanup_process()
        self.sound.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # --- what the operator does -------------------------------------------

    def record_preset(self, number, sentence):
        """Records `sentence` into the selected preset (the first)."""
        self.preset_recordings += 1
        earlier = operator_actions.saved_file(self.path("0_preset.wav"))
        self.operator.speak(desktop.RECORD, self.sentence_paths[sentence])
        seconds = self.operator.wait_for_saved("0_preset.wav", earlier)
        problems = [] if seconds else ["the preset was not stored"]
        if seconds:
            problems = spoken_texts.sentence_problems(
                spoken_texts.read_samples(self.path("0_preset.wav")), self.sentences, sentence)
        problems += self.operator.answer_boxes(os.path.join(self.kept, f"preset-{number}"))
        if problems:
            self.fail(f"preset recording {number}", problems)
        else:
            self.preset_sentence = sentence
        print(f"preset recorded again ({number}): sentence {sentence} from"
              f" {self.sound.current.microphone}: {'; '.join(problems) or 'stored'}", flush=True)

    def announce(self, number):
        """Announcement `number`: odd ones instant, even ones the preset."""
        kind = "instant" if number % 2 else "stored"
        speaker = self.sound.current.speaker
        capture_path = os.path.join(self.scratch, f"announcement-{number}.raw")
        listening = []

        def listen():
            listening.append(audio.SpeakerCapture(capture_path, f"{speaker}.monitor"))
            listening.append(self.other_speakers(number))

        if kind == "instant":
            sentence = (number // 2) % len(self.sentences)
            earlier = operator_actions.saved_file(self.path("LastAnnouncement.wav"))
            self.operator.speak(desktop.INSTANT, self.sentence_paths[sentence], listen)
            capture, others = listening
            message_seconds = self.operator.wait_for_saved("LastAnnouncement.wav", earlier)
        else:
            sentence = self.preset_sentence
            listen()
            capture, others = listening
            self.program.click(*desktop.PLAY)
            message_seconds = audio.wav_seconds(self.path("0_preset.wav"))
        problems = []
        if message_seconds is None:
            problems.append("no recording was saved")
        else:
            operator_actions.wait_until_heard(capture, CHIME2_HZ, CHIME_SECONDS,
                                              2 * CHIME_SECONDS + message_seconds,
                                              limit=10 + message_seconds)
        heard = capture.stop()
        if message_seconds is not None:
            problems += audio.announcement_problems(heard, message_seconds, CHIME1_HZ,
                                                    CHIME2_HZ, CHIME_SECONDS)
            if not problems and sentence is not None:
                problems += spoken_texts.sentence_problems(
                    spoken_texts.between_chimes(heard, CHIME1_HZ, CHIME2_HZ), self.sentences,
                    sentence)
        for other, other_capture in others:
            if audio.spans(audio.loudness(other_capture.stop()), 0.01):
                problems.append(f"heard on {other} too, which is no longer the default")
        problems += self.operator.answer_boxes(os.path.join(self.kept, f"announcement-{number}"))
        if self.program.process.poll() is not None:
            problems.append(f"the program ended: {self.program.output()}")
        told = f"{message_seconds:.2f} s" if message_seconds else "no"
        print(f"announcement {number} {kind}, sentence {sentence}, {told} message, on"
              f" {speaker}: {'; '.join(problems) or 'whole'}", flush=True)
        if problems:
            shutil.copy(capture_path, self.kept)
            self.fail(f"announcement {number} ({kind})", problems)
        else:
            self.whole[kind] += 1
        os.remove(capture_path)
        if self.program.process.poll() is not None:
            raise RuntimeError("the program ended")

    def other_speakers(self, number):
        """Right after a new speaker is plugged in, the one before it is
        recorded too: nothing must go there any more."""
        if len(self.sound.plugged) < 2 or number != self.plugged_before + 1:
            return []
        other = self.sound.plugged[-2].speaker
        path = os.path.join(self.scratch, f"announcement-{number}-{other}.raw")
        return [(other, audio.SpeakerCapture(path, f"{other}.monitor"))]

    def fail(self, what, problems):
        self.failures.append((what, problems))

    # --- the day -------------------------------------------------------------

    def read_figures(self, done):
        if done in self.figures:
            return
        time.sleep(1.0)  # at rest: the second chime's stream is gone
        found = figures(self.program.process.pid)
        self.figures[done] = found
        print(f"at rest after {done} announcements: resident memory {found['rss']} KiB"
              f" ({found['anon']} KiB heap and stacks, {found['file']} KiB files,"
              f" {found['shared']} KiB shared memory), open files {found['fds']}, threads"
              f" {found['threads']}, child processes {found['children']}", flush=True)

    def run(self):
        options = self.options
        self.plugged_before = -1
        time.sleep(1.0)
        self.read_figures(0)
        checkpoints = {2, options.restart_at + 2, *(middle for _, middle, _ in self.halves())}
        for done in range(options.announcements):
            if done == options.restart_at:
                self.read_figures(done)
                print(f"restarting the sound server after {done} announcements", flush=True)
                self.sound.restart()
                time.sleep(1.0)
            if done > 0 and done % options.plug_every == 0:
                devices = self.sound.plug_in()
                self.plugged_before = done
                print(f"plugged in {devices.speaker} and {devices.microphone}, now the defaults",
                      flush=True)
            if done % options.rerecord_every == 0:
                number = done // options.rerecord_every
                self.record_preset(number, number % len(self.sentences))
            self.announce(done + 1)
            if done + 1 in checkpoints or (done + 1) % options.figures_every == 0:
                self.read_figures(done + 1)
        self.read_figures(options.announcements)
        return self.report()

    def halves(self):
        """The two halves of the run, parted by the restart: where each
        starts being measured, its middle and its end (announcements made)."""
        options = self.options
        for start, end in ((2, options.restart_at),
                           (options.restart_at + 2, options.announcements)):
            yield start, start + (end - start) // 4 * 2, end

    def not_flat(self):
        """How the figures at rest moved where they must stay flat (see
        RSS_GROWTH_KIB)."""
        moved = []
        for start, middle, end in self.halves():
            first, halfway, last = self.figures[start], self.figures[middle], self.figures[end]
            for key in ("fds", "threads", "children"):
                if last[key] != first[key]:
                    moved.append(f"{key}: {first[key]} after {start} announcements,"
                                 f" {last[key]} after {end}")
            print(f"resident memory from {start} to {end} announcements:"
                  f" {last['rss'] - first['rss']:+d} KiB (heap and stacks"
                  f" {last['anon'] - first['anon']:+d} KiB, files {last['file'] - first['file']:+d}"
                  f" KiB, shared memory {last['shared'] - first['shared']:+d} KiB); from {middle}"
                  f" to {end}: {last['rss'] - halfway['rss']:+d} KiB (bound +{RSS_GROWTH_KIB} KiB)")
            if last["rss"] - halfway["rss"] > RSS_GROWTH_KIB:
                moved.append(f"resident memory grew by {last['rss'] - halfway['rss']} KiB from"
                             f" {middle} to {end}")
        return moved

    def report(self):
        options = self.options
        count = options.announcements
        print()
        print(f"== soak: {count} announcements ({self.whole['instant']} instant and"
              f" {self.whole['stored']} stored heard whole), the preset recorded again every"
              f" {options.rerecord_every}, new devices every {options.plug_every}"
              f" ({len(self.sound.plugged) - 1} plugged in), the sound server restarted after"
              f" {options.restart_at}")
        print(f"{'at rest after':<18} {'resident memory':>16} {'of it shared':>13}"
              f" {'open files':>11} {'threads':>8} {'children':>9}")
        for done, found in sorted(self.figures.items()):
            print(f"{done:>4} announcements {found['rss']:>12} KiB {found['shared']:>9} KiB"
                  f" {found['fds']:>11} {found['threads']:>8} {found['children']:>9}")
        moved = self.not_flat()
        for what, problems in self.failures:
            print(f"FAILED {what}: {'; '.join(problems)}")
        for problem in moved:
            print(f"NOT FLAT {problem}")
        ends = sorted({0} | {done for start, _, end in self.halves() for done in (start, end)})
        for done in ends:
            kinds = {kind.replace(self.folder + "/", ""): n
                     for kind, n in self.figures[done]["fd kinds"].items()}
            print(f"open files after {done}: {dict(sorted(kinds.items()))}")
        print(f"soak result: {len(self.failures)} failed of {count} announcements and"
              f" {self.preset_recordings} preset recordings;"
              f" figures at rest {'flat' if not moved else 'NOT flat'}")
        print(f"reproduce: scripts/run-reliability.sh soak {count} --plug-every"
              f" {options.plug_every} --rerecord-every {options.rerecord_every} --restart-at"
              f" {options.restart_at} --figures-every {options.figures_every}")
        if self.failures:
            print(f"captures of the failed announcements (raw s16le mono {audio.RATE} Hz):"
                  f" {self.kept}")
            print("the program's output:\n" + self.program.output())
        return 0 if not self.failures and not moved else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("announcements", nargs="?", type=int, default=500)
    parser.add_argument("--plug-every", type=int, default=100)
    parser.add_argument("--rerecord-every", type=int, default=50)
    parser.add_argument("--restart-at", type=int, help="default: half the announcements")
    parser.add_argument("--figures-every", type=int, default=25)
    options = parser.parse_args()
    if options.restart_at is None:
        options.restart_at = options.announcements // 2
    if options.restart_at < 6 or options.restart_at + 6 > options.announcements:
        parser.error("the restart comes after the sixth announcement and six before the last")
    soak = Soak(os.path.abspath(options.binary), options)
    try:
        status = soak.run()
    finally:
        soak.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
