"""Paging chosen rooms: the real parlaro binary on a desktop whose default
output Snapcast carries to three rooms through the sender's mixer
(scripts/rooms/setup-sender.sh on 127.0.0.1, each room's output recorded
against one clock), while a music tone plays on the desktop. Rooms 1 and 2
are chosen: they hear the page framed by both chimes and in step, their
music lowered under it and back soon after; room 3's music goes on
untouched. Then: every room chosen; parlaro killed mid-page; a chosen room
gone; Snapcast's server gone."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import zones_heard as heard  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")

IN_STEP_SECONDS = 0.020
MUSIC_DOWN_DB = -20.0
MUSIC_BACK_SECONDS = 1.0
# Room 3 not paged: its music may move no more than this, nor fall silent
# for longer than this.
UNPAGED_MOVE_DB = 1.0
UNPAGED_SILENCE_SECONDS = 0.005
KILLED_BACK_SECONDS = 2.0
# From the click until the rooms have played the page (Snapcast's 1 s
# buffer and the pipes on the way: up to 2 s) and 1.5 s of music after it.
PAGE_HEARD_SECONDS = 2 * heard.CHIME_SECONDS + 1.5 + 2.0 + 1.5 + 1.0


class ZonesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = heard.PagedRooms("parlaro-zones-", count=3, settle_seconds=3.0)
        cls.rooms, cls.folder, cls.env = cls.rig.rooms, cls.rig.folder, cls.rig.env
        cls.capture = cls.rig.capture
        cls.program = None
        cls.start_program()
        cls.chosen = cls.call("--rooms", "room1,room2")
        # The music reaches the rooms and is steady there before anything is
        # judged.
        cls.steady = heard.wait_until_steady(cls.capture)

    @classmethod
    def tearDownClass(cls):
        # snapserver's word on a stream it had to set by its clock again
        # (it moves that room against the others), for a failure's reader.
        for name in ("sender", "room1", "room2", "room3"):
            with open(os.path.join(cls.rooms.folder, name + ".log"), errors="replace") as log:
                for line in log:
                    if "esync" in line or "parlaro-rooms-mix" in line or "Exception" in line:
                        print(f"{name}:", line.strip())
        if cls.program:
            cls.program.cleanup()
        cls.rig.close()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def start_program(cls):
        cls.program = desktop.Program(BINARY, cls.folder, cls.env).start()
        desktop.wait_for(lambda: cls.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        time.sleep(1.0)

    @classmethod
    def call(cls, *args):
        """parlaro ARGS in the working folder, as a script would run it:
        what it printed."""
        done = subprocess.run([BINARY, *args], cwd=cls.folder, env=cls.env,
                              capture_output=True, text=True, timeout=90)
        return done.stdout + done.stderr

    def page(self, *how):
        """One announcement of the preset (clicked, or `how` given to
        parlaro): what every room heard, from 1.5 s of music before it."""
        since = self.capture.mark()
        time.sleep(1.5)
        said = ""
        if how:
            said = self.call(*how)
        else:
            self.program.click(*desktop.PLAY)
        time.sleep(PAGE_HEARD_SECONDS)
        recorded, _ = self.capture.read(since)
        return recorded, said

    def test_1_chosen_rooms_hear_the_page_in_step_the_other_keeps_its_music(self):
        self.assertTrue(self.steady, "the rooms' music was never steady before the pages")
        self.assertIn("room1, room2", self.chosen)
        for number in (1, 2):
            recorded, _ = self.page()
            room1, room2 = (heard.paged_room(samples) for samples in recorded[:2])
            room3 = heard.unpaged_room(recorded[2])
            print(f"page {number}: room 1 {room1}\n  room 2 {room2}\n  room 3 {room3}")
            with self.subTest(page=number):
                self.assertIsNotNone(room1, "room 1 did not hear both chimes")
                self.assertIsNotNone(room2, "room 2 did not hear both chimes")
                for chime in (0, 1):
                    apart = abs(room1["chimes"][chime] - room2["chimes"][chime]) / audio.RATE
                    self.assertLessEqual(apart, IN_STEP_SECONDS, f"chime {chime + 1} apart")
                for room in (room1, room2):
                    self.assertLessEqual(room["under_db"], MUSIC_DOWN_DB)
                    self.assertIsNotNone(room["back_seconds"], "the music did not come back")
                    self.assertLessEqual(room["back_seconds"], MUSIC_BACK_SECONDS)
                self.assertFalse(room3["chime"], "room 3 heard the page")
                self.assertLessEqual(room3["moved_db"], UNPAGED_MOVE_DB)
                self.assertLess(room3["longest_silence"], UNPAGED_SILENCE_SECONDS)

    def test_2_every_room_chosen_hears_it(self):
        self.call("--rooms", "all")
        recorded, _ = self.page()
        for number, samples in enumerate(recorded, 1):
            found = audio.chime_starts(samples, heard.CHIME1_HZ, heard.CHIME2_HZ)
            self.assertTrue(found and None not in found, f"room {number} missed a chime")

    def test_3_killed_mid_page_every_room_has_its_music_back(self):
        self.call("--rooms", "room1,room2")
        self.program.click(*desktop.PLAY)
        time.sleep(2.0)  # the first chime is on its way to rooms 1 and 2
        since = self.capture.mark()
        self.program.process.send_signal(signal.SIGKILL)
        self.program.process.wait(timeout=10)
        time.sleep(6.0)
        recorded, _ = self.capture.read(since)
        type(self).start_program()
        for number, samples in enumerate(recorded, 1):
            back = heard.seconds_until_music_steady(samples)
            print(f"killed: room {number}: music steady {back} s after the kill")
            self.assertIsNotNone(back, f"room {number}'s music did not come back")
            self.assertLessEqual(back, KILLED_BACK_SECONDS, f"room {number}")

    def test_4_a_chosen_room_gone_is_named_the_other_paged(self):
        self.rooms.stop_room(3)
        self.call("--rooms", "room2,room3")
        recorded, said = self.page("--play-preset", "1")
        self.assertIn("These rooms did not hear the announcement: room3.", said)
        self.assertIsNotNone(heard.paged_room(recorded[1]), "room 2 did not hear the page")
        self.assertFalse(heard.unpaged_room(recorded[0])["chime"], "room 1 heard the page")

    def test_5_snapcast_gone_the_operator_is_told(self):
        sender = self.rooms.processes[0]
        sender.kill()
        sender.wait(timeout=10)
        said = self.call("--play-preset", "1")
        self.assertIn("Snapcast's server does not answer: the announcement went to all rooms.",
                      said)


if __name__ == "__main__":
    unittest.main()
