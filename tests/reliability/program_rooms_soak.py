"""Announcing in two rooms over a long run: the real parlaro binary, clicked
as an operator would, plays N announcements (100), instant and stored in
turn, to the test desktop's default output, which Snapcast carries over
127.0.0.1 to two rooms (tests/support/rooms.py). Every announcement must be
heard in both rooms framed by both chimes, back to back, carrying the
sentence spoken, and the rooms in step. The preset is recorded again with
another sentence every 50.

Run on the test desktop:
  scripts/test-desktop.sh python3 tests/reliability/program_rooms_soak.py BINARY [N]
scripts/run-reliability.sh rooms-soak [N] does that with a Release build."""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import operator_actions  # noqa: E402
import rooms  # noqa: E402
import spoken_texts  # noqa: E402

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
RERECORD_EVERY = 50
# As tests/rooms/program_rooms_test.py: two rooms in step are heard within
# 20 ms of each other, and the engines hold the sound up to 4 s.
IN_STEP_SECONDS = 0.020
CARRIED_SECONDS = 4.0


def write_raw(path, samples):
    with open(path, "wb") as f:
        f.write(b"".join(int(s * 32767).to_bytes(2, "little", signed=True) for s in samples))


class RoomsSoak:
    def __init__(self, binary):
        self.scratch = tempfile.mkdtemp(prefix="parlaro-rooms-soak-")
        self.kept = os.path.join(desktop.output_folder(), "rooms-soak")
        shutil.rmtree(self.kept, ignore_errors=True)  # an earlier run's
        os.makedirs(self.kept)
        self.sentence_paths = spoken_texts.make_sentences(self.scratch)
        self.sentences = [spoken_texts.read_samples(p) for p in self.sentence_paths]
        self.rooms = rooms.Rooms("snapcast")
        folder = os.path.join(self.scratch, "work")
        os.makedirs(folder)
        audio.make_tone(os.path.join(folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        self.program = desktop.Program(binary, folder).start()
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        self.operator = operator_actions.Operator(self.program)
        self.capture = rooms.RoomsCapture(self.rooms, os.path.join(self.scratch, "rooms.raw"))
        self.preset_sentence = None
        self.failures = []
        self.whole = [0, 0]
        self.apart = []  # how far apart the rooms heard each chime, in seconds

    def close(self):
        self.capture.close()
        self.program.cleanup_process()
        self.rooms.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def record_preset(self, sentence):
        """Records `sentence` into the selected preset (the first)."""
        earlier = operator_actions.saved_file(self.operator.path("0_preset.wav"))
        self.operator.speak(desktop.RECORD, self.sentence_paths[sentence])
        problems = [] if self.operator.wait_for_saved("0_preset.wav", earlier) else [
            "the preset was not stored"]
        problems += self.operator.answer_boxes(os.path.join(self.kept, "preset"))
        if problems:
            self.failures.append((f"preset recording of sentence {sentence}", problems))
        else:
            self.preset_sentence = sentence
        print(f"preset recorded: sentence {sentence}: {'; '.join(problems) or 'stored'}",
              flush=True)

    def announce(self, number):
        """Announcement `number`: odd ones instant, even ones the preset."""
        kind = "instant" if number % 2 else "stored"
        since = self.capture.mark()
        if kind == "instant":
            sentence = (number // 2) % len(self.sentences)
            earlier = operator_actions.saved_file(self.operator.path("LastAnnouncement.wav"))
            self.operator.speak(desktop.INSTANT, self.sentence_paths[sentence])
            message_seconds = self.operator.wait_for_saved("LastAnnouncement.wav", earlier)
        else:
            sentence = self.preset_sentence
            self.program.click(*desktop.PLAY)
            message_seconds = audio.wav_seconds(self.operator.path("0_preset.wav"))
        problems = []
        if message_seconds is None:
            problems.append("no recording was saved")
            heard = []
        else:
            time.sleep(1.0 + 2 * CHIME_SECONDS + message_seconds + CARRIED_SECONDS)
            heard, sent = self.capture.read(since)
        starts = []
        for room, samples in enumerate(heard, 1):
            found = audio.announcement_problems(samples, message_seconds, CHIME1_HZ, CHIME2_HZ,
                                                CHIME_SECONDS)
            if not found and sentence is not None:
                found = spoken_texts.sentence_problems(
                    spoken_texts.between_chimes(samples, CHIME1_HZ, CHIME2_HZ), self.sentences,
                    sentence)
            if found:
                sent_problems = audio.announcement_problems(sent, message_seconds, CHIME1_HZ,
                                                            CHIME2_HZ, CHIME_SECONDS)
                problems += [f"room {room}: {problem}" for problem in found]
                problems.append(f"the desktop's output: {'; '.join(sent_problems) or 'whole'}")
                write_raw(os.path.join(self.kept, f"announcement-{number}-room{room}.raw"),
                          samples)
            else:
                self.whole[room - 1] += 1
                starts.append(audio.chime_starts(samples, CHIME1_HZ, CHIME2_HZ))
        if len(starts) == 2 and None not in starts:
            apart = max(abs(a - b) for a, b in zip(*starts)) / audio.RATE
            self.apart.append(apart)
            if apart > IN_STEP_SECONDS:
                problems.append(f"the rooms heard a chime {1000 * apart:.1f} ms apart")
        problems += self.operator.answer_boxes(os.path.join(self.kept, f"announcement-{number}"))
        if self.program.process.poll() is not None:
            problems.append(f"the program ended: {self.program.output()}")
        print(f"announcement {number} {kind}, sentence {sentence}:"
              f" {'; '.join(problems) or 'whole in both rooms'}", flush=True)
        if problems:
            self.failures.append((f"announcement {number} ({kind})", problems))
        if self.program.process.poll() is not None:
            raise RuntimeError("the program ended")

    def run(self, count):
        for done in range(count):
            if done % RERECORD_EVERY == 0:
                self.record_preset((done // RERECORD_EVERY) % len(self.sentences))
            self.announce(done + 1)
        print()
        worst = f"{1000 * max(self.apart):.1f} ms" if self.apart else "not measured"
        print(f"rooms soak: {count} announcements through Snapcast: whole in room 1"
              f" {self.whole[0]}, in room 2 {self.whole[1]}; the rooms at most {worst} apart")
        for what, problems in self.failures:
            print(f"FAILED {what}: {'; '.join(problems)}")
        print(f"reproduce: scripts/run-reliability.sh rooms-soak {count}")
        if self.failures:
            print(f"captures of the failed announcements (raw s16le mono {audio.RATE} Hz):"
                  f" {self.kept}")
        return 0 if not self.failures else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("announcements", nargs="?", type=int, default=100)
    options = parser.parse_args()
    soak = RoomsSoak(os.path.abspath(options.binary))
    try:
        status = soak.run(options.announcements)
    finally:
        soak.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
