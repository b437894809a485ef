"""Announcing in several rooms: the real parlaro binary, clicked as an
operator would, plays to the test desktop's default output, which the
engines set up by scripts/rooms/ carry over 127.0.0.1 to two rooms (their
players and a private sound server of their own, each room's output recorded).
Snapcast carries it to both rooms in step; a tunnel sink to one room."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import rooms  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")

CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
# How far apart two rooms in step may be heard.
IN_STEP_SECONDS = 0.020
# How far the second chime may start from one chime and one message after
# the first: a dropout or a skip moves it. PulseAudio's tunnel moves it by
# about 1 ms; PipeWire's matches the room's clock by resampling, which moved
# it by 3.4 ms in every run here. Snapcast's players keep in step by adding
# or dropping single samples, which moved it by up to 11 ms on a busy
# machine. A dropout loses or inserts at least one 20 ms chunk.
GAPLESS_SECONDS = {"tunnel": 0.010, "snapcast": 0.015}
# The longest the engines were seen to hold the sound (Snapcast's 1 s buffer,
# the pipe and the rooms' players: up to 2 s on a busy machine), with room
# to spare.
CARRIED_SECONDS = 4.0


def saved_file(path):
    """Which file is at `path` (None: none), told apart from one it replaced."""
    try:
        found = os.stat(path)
    except FileNotFoundError:
        return None
    return (found.st_ino, found.st_mtime_ns)


class RoomsTest(audio.SpeechTestCase):
    def start(self, engine):
        """The rooms joined by `engine`, then parlaro on the desktop."""
        self.rooms = rooms.Rooms(engine)
        self.addCleanup(self.rooms.close)
        folder = tempfile.mkdtemp(prefix="parlaro-work-")
        audio.make_tone(os.path.join(folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        self.program = desktop.Program(BINARY, folder).start()
        self.addCleanup(self.program.cleanup)
        if not desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0):
            self.fail("the window was not laid out"
                      + self.program.what_happened("rooms-not-laid-out.png"))
        self.capture = rooms.RoomsCapture(self.rooms, os.path.join(folder, "..rooms.raw"))
        self.addCleanup(self.capture.close)

    def path(self, name):
        return os.path.join(self.program.folder, name)

    def record(self, button):
        """Starts a recording with `button`, speaks into it and stops it;
        returns the recording's length once it is saved."""
        recording = self.path("LastAnnouncement.wav")
        earlier = saved_file(recording)
        self.program.click(*button)
        time.sleep(0.3)
        audio.feed_microphone(self.speech)
        time.sleep(0.2)
        self.program.click(*button)
        # The recording replaces an earlier one under the same name.
        saved = desktop.wait_for(lambda: saved_file(recording) not in (None, earlier), 5.0)
        if not saved:
            self.fail("no recording was saved" + self.program.what_happened(
                f"rooms-{self.id().split('.')[-1]}-not-saved.png"))
        return audio.wav_seconds(recording)

    def play_preset(self):
        """Stores a recording as "Announcement #1" and plays it; returns
        its length."""
        message_seconds = self.record(desktop.RECORD)
        time.sleep(1.5)
        self.assertTrue(os.path.exists(self.path("0_preset.wav")), self.program.output())
        self.program.click(*desktop.PLAY)
        return message_seconds

    def heard(self, message_seconds, since=None):
        """Waits until the announcement has been played and carried, then
        returns what each room heard (since the capture's mark `since`,
        which keeps it recording, or all of it)."""
        time.sleep(1.0 + 2 * CHIME_SECONDS + message_seconds + CARRIED_SECONDS)
        self.heard_count = getattr(self, "heard_count", 0) + 1
        self.assertIsNone(self.program.process.poll(), self.program.output())
        if since is None:
            heard, self.sent = self.capture.stop()
        else:
            heard, self.sent = self.capture.read(since)
        for number, samples in enumerate(heard, 1):
            name = f"rooms-{self.id().split('.')[-1]}-{self.heard_count}-room{number}.raw"
            with open(os.path.join(desktop.output_folder(), name), "wb") as f:
                f.write(b"".join(int(s * 32767).to_bytes(2, "little", signed=True)
                                 for s in samples))
        return heard

    def assert_whole(self, room, samples, message_seconds):
        """The room heard chime, message, chime, with nothing lost or
        inserted; returns where its chimes start."""
        def problems(heard):
            return audio.announcement_problems(heard, message_seconds, CHIME1_HZ, CHIME2_HZ,
                                               CHIME_SECONDS)

        self.assertEqual(problems(samples), [],
                         f"{room}; the desktop's output itself: {problems(self.sent) or 'whole'}")
        starts = audio.chime_starts(samples, CHIME1_HZ, CHIME2_HZ)
        self.assertIsNotNone(starts, room)
        between = (starts[1] - starts[0]) / audio.RATE
        print(f"{room}: second chime {between - CHIME_SECONDS - message_seconds:+.4f} s from"
              " one chime and one message after the first")
        sent = audio.chime_starts(self.sent, CHIME1_HZ, CHIME2_HZ)
        sent_between = (sent[1] - sent[0]) / audio.RATE if sent and None not in sent else None
        self.assertAlmostEqual(between, CHIME_SECONDS + message_seconds,
                               delta=GAPLESS_SECONDS[self.rooms.engine],
                               msg=f"{room}: parts not back to back; the desktop's output had"
                               f" {sent_between} s from chime to chime")
        return starts

    def assert_in_step(self, heard, message_seconds):
        starts = [self.assert_whole(f"room {n}", samples, message_seconds)
                  for n, samples in enumerate(heard, 1)]
        for chime in (0, 1):
            apart = (starts[1][chime] - starts[0][chime]) / audio.RATE
            print(f"chime {chime + 1}: room 2 heard it {1000 * apart:+.1f} ms after room 1")
            self.assertLess(abs(apart), IN_STEP_SECONDS, f"chime {chime + 1}")

    def test_instant_announcement_is_heard_whole_and_in_step_in_two_rooms(self):
        self.start("snapcast")
        self.assertEqual(self.rooms.default_sink(), "parlaro_rooms")
        message_seconds = self.record(desktop.INSTANT)
        self.assert_in_step(self.heard(message_seconds), message_seconds)

    def test_stored_preset_is_heard_whole_and_in_step_in_two_rooms(self):
        self.start("snapcast")
        message_seconds = self.play_preset()
        self.assert_in_step(self.heard(message_seconds), message_seconds)

    def test_a_room_going_away_mid_announcement_leaves_the_other_its_whole_announcement(self):
        self.start("snapcast")
        message_seconds = self.record(desktop.INSTANT)
        # Room 2 has heard the first chime and the message is going out
        # there when its machine goes away.
        time.sleep(CHIME_SECONDS + 2.0)
        self.rooms.stop_room(2)
        first, second = self.heard(message_seconds)
        self.assert_whole("room 1", first, message_seconds)
        self.assertTrue(audio.spans(audio.tone_levels(second, CHIME1_HZ), 0.005),
                        "room 2 went away before the announcement reached it")
        self.assertFalse(audio.spans(audio.tone_levels(second, CHIME2_HZ), 0.005),
                         "room 2 went away after the announcement")

    def test_one_room_through_a_tunnel_hears_instant_and_stored_announcements_whole(self):
        self.start("tunnel")
        self.assertEqual(self.rooms.default_sink(), "parlaro_room")
        # One recording throughout: restarting the room's sink for a new one
        # would disturb the tunnel's stream there.
        for kind in ("instant", "preset"):
            with self.subTest(kind=kind):
                since = self.capture.mark()
                if kind == "instant":
                    message_seconds = self.record(desktop.INSTANT)
                else:
                    message_seconds = self.play_preset()
                room1, room2 = self.heard(message_seconds, since)
                self.assert_whole("room 1", room1, message_seconds)
                self.assertFalse(audio.spans(audio.loudness(room2), 0.01), "room 2 heard it")


if __name__ == "__main__":
    unittest.main(verbosity=2)
