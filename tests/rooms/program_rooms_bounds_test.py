"""What the real parlaro binary does with what it meets on the rooms' side
that is not as it should be, on a desktop whose output Snapcast carries to
two rooms through the sender's mixer (each room recorded): a choice of rooms
that is no file to read (a named pipe, a link to /dev/zero, a folder, a huge
file, a choice of 10,000 rooms), room names that are not one line of text
or too many, a stand-in Snapcast server that answers without end, too much
or too deep, one run by another user, and a program frozen in the middle of
a page. Each case is
judged on what the rooms heard, on what the caller was told, and on how
soon the window and the caller answered; the times and the window's memory
are printed as the figures of docs/rooms.md."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import rooms  # noqa: E402
import screen_reader  # noqa: E402
import zones_heard as heard  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
STATUS_LINE = (220, 77)  # inside the status line, client coordinates
CHOICE = "chosen-rooms.txt"
# Bounds that only show a hang: every case here answers in well under them.
WINDOW_ANSWERS_SECONDS = 3.0
MENU_SECONDS = 5.0
CALLER_SECONDS = 30.0
# From the click until both chimes have reached the rooms and played.
HEARD_SECONDS = 2 * heard.CHIME_SECONDS + 1.5 + 2.5
MOST_ROOMS_LISTED = 64
NOT_READ = "The choice of rooms cannot be read: "
TO_ALL = " The announcement went to all rooms."
NOT_ANSWERING = "Snapcast's server does not answer: the announcement went to all rooms."
NOT_OURS = ("Snapcast's port is held by another user's program: the announcement went to all "
            "rooms.")
STAND_IN = os.path.join(os.path.dirname(__file__), "..", "support", "stand_in_snapcast.py")
ONE_LINE = "A room's name is one line of text: "


def memory_mb(pid, field="VmHWM"):
    """The process's peak resident memory (VmHWM), or another field of
    /proc/PID/status, in MB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return None


def reset_peak_memory(pid):
    """The kernel counts the peak again from now (clear_refs 5)."""
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


class HostileSnapcast:
    """A stand-in for snapserver's control port on 127.0.0.1: every request
    is answered by `answer(connection, request)`."""

    def __init__(self, answer):
        self.answer = answer
        self.listener = socket.socket()
        self.listener.bind((rooms.LOOPBACK, 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            received = b""
            try:
                while True:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    received += chunk
                    while b"\n" in received:
                        line, received = received.split(b"\n", 1)
                        self.answer(connection, json.loads(line))
            except OSError:
                return  # the program hung up on it

    def close(self):
        self.listener.close()


def stand_in_snapcast(as_nobody):
    """The stand-in Snapcast of stand_in_snapcast.py, started as nobody or
    as this user: (the process, its port)."""
    other = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    with open(STAND_IN) as script:
        server = subprocess.Popen((other if as_nobody else []) + ["/usr/bin/python3", "-"],
                                  stdin=script, stdout=subprocess.PIPE, text=True, cwd="/")
    return server, int(server.stdout.readline())


def user_of(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Uid:"))


def endless(connection, request):
    chunk = b"x" * 65536
    while True:
        connection.sendall(chunk)


def hundred_megabytes(connection, request):
    chunk = b"x" * (1 << 20)
    for _ in range(100):
        connection.sendall(chunk)
    connection.sendall(b"\n")


def nested(connection, request):
    connection.sendall(b'{"id":%d,"result":' % request["id"] + b"[" * 100000 + b"]" * 100000
                       + b"}\n")


def ten_thousand_rooms(connection, request):
    groups = [{"id": f"g{i}", "name": f"room{i}", "stream_id": f"room_{i}",
               "clients": [{"id": f"c{i}", "connected": True}]} for i in range(1, 10001)]
    answer = {"id": request["id"], "jsonrpc": "2.0", "result": {"server": {"groups": groups}}}
    connection.sendall(json.dumps(answer, separators=(",", ":")).encode() + b"\r\n")


class RoomsBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = heard.PagedRooms("parlaro-bounds-", count=2, settle_seconds=2.0)
        cls.rooms, cls.folder, cls.env = cls.rig.rooms, cls.rig.folder, cls.rig.env
        cls.capture = cls.rig.capture
        cls.sender = cls.rig.sender
        cls.program = None
        cls.start_program(cls.env)
        heard.wait_until_steady(cls.capture)

    @classmethod
    def tearDownClass(cls):
        if cls.program:
            cls.program.cleanup_process()
        cls.rig.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def start_program(cls, env):
        if cls.program:
            cls.program.cleanup_process()
        cls.program = desktop.Program(BINARY, cls.folder, env).start()
        desktop.wait_for(lambda: cls.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        cls.app = screen_reader.application()
        time.sleep(0.5)

    def call(self, *args, env=None):
        """parlaro ARGS in the working folder, as a script would run it:
        (exit status, what it printed, seconds it took)."""
        started = time.monotonic()
        try:
            done = subprocess.run([BINARY, *args], cwd=self.folder, env=env or self.env,
                                  capture_output=True, text=True, timeout=CALLER_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"parlaro {' '.join(args)[:80]} gave no answer within {CALLER_SECONDS} s")
        return done.returncode, done.stdout + done.stderr, time.monotonic() - started

    def remove_choice(self):
        choice = self.path(CHOICE)
        if os.path.isdir(choice) and not os.path.islink(choice):
            shutil.rmtree(choice)
        elif os.path.lexists(choice):
            os.unlink(choice)

    def open_menu(self, limit=MENU_SECONDS):
        """Right-clicks the window: (the menu's items as (name, ticked), or
        None when none came within `limit`; seconds from the click until the
        window answered the window manager again, the menu's reading of
        Snapcast and of the choice done)."""
        desktop.run("xdotool", "mousemove", "--window", str(self.program.window),
                    *map(str, STATUS_LINE))
        time.sleep(0.2)
        clicked = time.monotonic()
        desktop.run("xdotool", "click", "3")
        answered = self.program.ping_seconds(WINDOW_ANSWERS_SECONDS)
        took = None if answered is None else time.monotonic() - clicked

        def find():
            found = [n for n in screen_reader.nodes(self.app)
                     if n.getRole() == pyatspi.ROLE_CHECK_MENU_ITEM and
                     n.getState().contains(pyatspi.STATE_SHOWING)]
            return found or None
        items = desktop.wait_for(find, limit)
        if items is None:
            return None, took
        shown = [(i.name, i.getState().contains(pyatspi.STATE_CHECKED)) for i in items]
        desktop.run("xdotool", "key", "Escape")
        time.sleep(0.3)
        return shown, took

    def play(self):
        """The first preset asked for from a shell: (what the caller was
        told, seconds until it answered, what each room heard)."""
        since = self.capture.mark()
        _, said, took = self.call("--play-preset", "1")
        time.sleep(max(0.0, HEARD_SECONDS - took) + 1.0)
        recorded, _ = self.capture.read(since)
        return said, took, recorded

    def heard_chimes(self, samples):
        found = audio.chime_starts(samples, heard.CHIME1_HZ, heard.CHIME2_HZ)
        return bool(found) and None not in found

    def test_1_a_choice_that_cannot_be_read_plays_to_every_room_at_once(self):
        def huge(path):
            with open(path, "wb") as f:
                f.truncate(8 << 30)  # 8 GiB, sparse

        def ten_thousand(path):
            with open(path, "w") as f:
                f.writelines(f"room{i}\n" for i in range(10000))

        cases = [
            ("named pipe", lambda p: os.mkfifo(p),
             "chosen-rooms.txt is a named pipe, not a regular file."),
            ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p),
             "chosen-rooms.txt is a device, not a regular file."),
            ("folder", lambda p: os.mkdir(p), "chosen-rooms.txt is a folder, not a regular file."),
            ("8 GiB file", huge, "chosen-rooms.txt is larger than 16384 bytes."),
            ("10,000 rooms", ten_thousand, "chosen-rooms.txt is larger than 16384 bytes."),
        ]
        for name, make, why in cases:
            with self.subTest(case=name):
                self.remove_choice()
                make(self.path(CHOICE))
                reset_peak_memory(self.program.process.pid)
                resident = memory_mb(self.program.process.pid, "VmRSS")
                items, menu_seconds = self.open_menu()
                said, caller_seconds, recorded = self.play()
                ping = self.program.ping_seconds(WINDOW_ANSWERS_SECONDS)
                memory = memory_mb(self.program.process.pid) - resident
                print(f"choice {name}: the window answered {menu_seconds} s after the right "
                      f"click, the caller in "
                      f"{caller_seconds:.2f} s, the window's peak {memory:.1f} MB over its memory "
                      f"before")
                self.assertIsNotNone(items, f"no menu with a choice that is a {name}" +
                                     self.program.what_happened("rooms-bounds-menu.png"))
                self.assertLess(menu_seconds, MENU_SECONDS)
                # Where the next announcement goes: every room.
                self.assertEqual(items[0], ("All rooms", True))
                self.assertEqual(sorted(items[1:]), [("room1", False), ("room2", False)])
                self.assertIn(NOT_READ + why + TO_ALL, said)
                for number, samples in enumerate(recorded, 1):
                    self.assertTrue(self.heard_chimes(samples), f"room {number} missed a chime")
                self.assertIsNotNone(ping, "the window did not answer after the announcement")
        self.remove_choice()

    def test_2_room_names_that_are_not_one_line_or_too_many_are_refused_everywhere(self):
        self.assertEqual(self.call("--rooms", "room1")[0], 0)
        cases = [
            ("line break", "room1\nall", "no control characters, such as a line break."),
            ("escape", "room\x1b[2J", "no control characters, such as a line break."),
            ("201 bytes", "k" * 201, "a name of 201 bytes is longer than 200."),
            ("65 rooms", ",".join(f"r{i}" for i in range(65)),
             "at most 64 rooms are chosen at once."),
            ("10,000 rooms", ",".join(f"r{i}" for i in range(10000)),
             "at most 64 rooms are chosen at once."),
        ]
        for name, rooms_list, why in cases:
            with self.subTest(case=name, path="command line"):
                status, said, took = self.call("--rooms", rooms_list)
                self.assertEqual(status, 2)
                self.assertIn(ONE_LINE + why, said)
                self.assertLess(took, CALLER_SECONDS)
            with self.subTest(case=name, path="bus"):
                started = time.monotonic()
                done = subprocess.run(
                    ["gdbus", "call", "--session", "--dest", "io.github.parlaro.Parlaro",
                     "--object-path", "/io/github/parlaro/Parlaro", "--method",
                     "org.freedesktop.Application.ActivateAction", "choose-rooms",
                     f"[<{json.dumps(rooms_list)}>]", "{}"],
                    capture_output=True, text=True, timeout=CALLER_SECONDS)
                took = time.monotonic() - started
                print(f"names {name}: the bus answered in {took:.2f} s")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("io.github.parlaro.Parlaro.Error.BadParameter", done.stderr)
                self.assertIn(ONE_LINE + why, done.stderr)
            with open(self.path(CHOICE)) as f:
                self.assertEqual(f.read(), "room1\n", f"{name} changed the choice")
        self.assertIsNotNone(self.program.ping_seconds(WINDOW_ANSWERS_SECONDS))
        # The choice as it is still pages room 1 alone.
        said, _, recorded = self.play()
        self.assertNotIn(NOT_READ, said)
        self.assertTrue(self.heard_chimes(recorded[0]), "room 1 missed the page")
        self.assertFalse(heard.unpaged_room(recorded[1])["chime"], "room 2 heard the page")

    def test_3_a_snapcast_server_that_answers_too_much_holds_nothing_up(self):
        cases = [
            # name, answer, menu expected, what the caller is told, rooms that hear it
            ("endless answer", endless, False, NOT_ANSWERING, (1, 2)),
            ("100 MB answer", hundred_megabytes, False, NOT_ANSWERING, (1, 2)),
            ("nested 100,000 deep", nested, False, NOT_ANSWERING, (1, 2)),
            # room1 of the stand-in plays room_1, which the real mixer pages.
            ("10,000 rooms", ten_thousand_rooms, True, None, (1,)),
        ]
        self.assertEqual(self.call("--rooms", "room1")[0], 0)
        try:
            for name, answer, menu, told, hearing in cases:
                with self.subTest(case=name):
                    server = HostileSnapcast(answer)
                    env = dict(self.env, PARLARO_ROOMS_CONTROL_PORT=str(server.port))
                    try:
                        type(self).start_program(env)
                        reset_peak_memory(self.program.process.pid)
                        resident = memory_mb(self.program.process.pid, "VmRSS")
                        items, menu_seconds = self.open_menu(MENU_SECONDS if menu else 1.5)
                        memory = memory_mb(self.program.process.pid) - resident
                        since = self.capture.mark()
                        _, said, caller_seconds = self.call("--play-preset", "1", env=env)
                        time.sleep(max(0.0, HEARD_SECONDS - caller_seconds) + 1.0)
                        recorded, _ = self.capture.read(since)
                    finally:
                        server.close()
                    print(f"snapcast {name}: the window answered {menu_seconds} s after the "
                          f"right click, its peak {memory:.1f} MB over its memory before, the "
                          f"caller in {caller_seconds:.2f} s")
                    self.assertIsNotNone(menu_seconds, "the window did not answer")
                    self.assertEqual(items is not None, menu)
                    if menu:
                        self.assertEqual(items[0], ("All rooms", False))
                        self.assertEqual(len(items) - 1, MOST_ROOMS_LISTED)
                        self.assertIn(("room1", True), items)
                    self.assert_told_and_heard(told, said, recorded, hearing)
        finally:
            type(self).start_program(self.env)

    def test_5_a_snapcast_server_of_another_users_is_not_believed(self):
        self.assertEqual(self.call("--rooms", "room1")[0], 0)
        cases = [
            # name, run as nobody, menu expected, what the caller is told, rooms that hear it
            ("another user's", True, False, NOT_OURS, (1, 2)),
            # The same stand-in as ours: believed, so it is the user that is refused.
            ("our own", False, True, None, (1,)),
        ]
        try:
            for name, as_nobody, menu, told, hearing in cases:
                with self.subTest(case=name):
                    server, port = stand_in_snapcast(as_nobody)
                    env = dict(self.env, PARLARO_ROOMS_CONTROL_PORT=str(port))
                    try:
                        self.assertEqual(user_of(server.pid) != os.getuid(), as_nobody)
                        type(self).start_program(env)
                        items, _ = self.open_menu(MENU_SECONDS if menu else 1.5)
                        since = self.capture.mark()
                        _, said, caller_seconds = self.call("--play-preset", "1", env=env)
                        time.sleep(max(0.0, HEARD_SECONDS - caller_seconds) + 1.0)
                        recorded, _ = self.capture.read(since)
                    finally:
                        server.kill()
                        server.wait()
                        server.stdout.close()
                    print(f"snapcast {name}: the caller told {said.strip()!r}")
                    self.assertEqual(items, [("All rooms", False), ("room1", True)] if menu
                                     else None)
                    self.assert_told_and_heard(told, said, recorded, hearing)
        finally:
            type(self).start_program(self.env)

    def assert_told_and_heard(self, told, said, recorded, hearing):
        """The caller told `told` (or nothing of Snapcast), and the rooms in
        `hearing` alone heard the announcement."""
        if told:
            self.assertIn(told, said)
        else:
            self.assertNotIn("Snapcast", said)
        for number, samples in enumerate(recorded, 1):
            self.assertEqual(self.heard_chimes(samples), number in hearing, f"room {number}")

    def mixer_paging(self):
        """What the sender's mixer pages now ("paging room_1 .."), asked on
        its socket."""
        with socket.socket(socket.AF_UNIX) as mixer:
            mixer.settimeout(2)
            mixer.connect(os.path.join(self.sender, "control"))
            mixer.sendall(b"status\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = mixer.recv(256)
                if not chunk:
                    break
                answer += chunk
        return answer.decode().strip()

    def test_4_a_program_frozen_mid_page_keeps_no_room_down_for_long(self):
        self.assertEqual(self.call("--rooms", "room1")[0], 0)
        length = 2 * heard.CHIME_SECONDS + 1.5
        since = self.capture.mark()
        marked = time.monotonic()
        time.sleep(1.0)
        self.program.click(*desktop.PLAY)
        self.assertTrue(desktop.wait_for(lambda: self.mixer_paging() == "paging room_1", 5.0),
                        "the page did not begin")
        paged = time.monotonic()
        # Frozen with its page's connection open, as a hung program would be.
        self.program.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(length + 5.0 + 6.0)
            recorded, _ = self.capture.read(since)
        finally:
            self.program.process.send_signal(signal.SIGCONT)
        paged_at = int((paged - marked) * audio.RATE)
        before = heard.median(heard.music_levels(recorded[0][:audio.RATE]))
        levels = [heard.db(level / before)
                  for level in heard.music_levels(recorded[0][paged_at:])]
        lowest = min(levels)
        down = levels.index(lowest)
        # Back: from where on it stays within a decibel or so of its level
        # before the page (None: still down when the recording ended).
        back = next((i * heard.MUSIC_STEP / audio.RATE for i in range(down, len(levels) - 10)
                     if all(level > -heard.STEADY_DB for level in levels[i:])), None)
        print(f"frozen mid-page: room 1's music {lowest:.1f} dB down, back {back} s after the "
              f"page began")
        self.assertLess(lowest, -20.0, "room 1 was never paged")
        self.assertIsNotNone(back, "room 1's music did not come back while parlaro was frozen")
        # Snapcast's buffer and the pipes (2 s at most), the page's length
        # and the mixer's margin of 5 s.
        self.assertLess(back, 2.0 + length + 5.0 + 1.0)
        self.assertLess(heard.unpaged_room(recorded[1])["moved_db"], 1.0)
        self.assertIsNotNone(self.program.ping_seconds(WINDOW_ANSWERS_SECONDS),
                             "the window did not answer once it ran again")

if __name__ == "__main__":
    unittest.main(verbosity=2)
