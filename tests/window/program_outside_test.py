"""Calls from outside the window, made to the real program on the test
desktop as a user, a script or a timer makes them: `parlaro --play-preset N`
and `--stop` from a shell, and `gapplication action` on the private session
bus. Each is judged on what the speaker played."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
APP_ID = "io.github.parlaro.Parlaro"
CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
WAIT_LIMIT = 20  # seconds an outside call waits for the announcer to be idle
GRACE = 2  # seconds past its limit that a caller still listens
LINE_WAIT = 3  # seconds the program gives a connection to send its request
BOX_TITLE = "^Parlaro$"
NO_ANSWER_IN_TIME = (f"parlaro: parlaro runs in this folder but gave no answer in time "
                     f"({WAIT_LIMIT} s): nothing is played for this call.")


def framed_messages(heard):
    """The length in seconds of each announcement heard, in order: the time
    from a first chime's end to the next second chime's start; None when the
    chimes do not come in pairs, first before second."""
    def chime_spans(frequency):
        runs = audio.spans(audio.tone_levels(heard, frequency), 0.005)
        return [(a, b) for a, b in runs if b - a + 1 >= CHIME_SECONDS * 100 * 0.75]

    firsts, seconds = chime_spans(CHIME1_HZ), chime_spans(CHIME2_HZ)
    framed_messages.last = (firsts, seconds)
    if len(firsts) != len(seconds):
        return None
    lengths = []
    for i, (first, second) in enumerate(zip(firsts, seconds)):
        following = firsts[i + 1][0] if i + 1 < len(firsts) else float("inf")
        if not first[1] < second[0] < following:
            return None
        lengths.append((second[0] - first[1]) / 100)
    return lengths


def run_call(args, cwd, env=None, timeout=90):
    """Runs a call from outside; returns (exit status, standard error)."""
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout)
    return done.returncode, done.stderr.strip()


def timed_call(args, cwd, env=None, timeout=90):
    """Runs a call from outside; returns (exit status, standard error, seconds
    until it answered)."""
    start = time.monotonic()
    status, said = run_call(args, cwd, env, timeout)
    return status, said, time.monotonic() - start


def folder_socket_name(folder):
    """The socket on which the program that works in `folder` takes calls: in
    the test desktop's private runtime folder."""
    here = os.stat(folder)
    return os.path.join(os.environ["XDG_RUNTIME_DIR"],
                        f"parlaro-{here.st_dev}-{here.st_ino}.socket")


def cli(*args):
    return [BINARY] + list(args)


def bus(action, *parameter):
    return ["gapplication", "action", APP_ID, action] + list(parameter)


class OutsideCallTest(audio.SpeechTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = dict(os.environ)
        self.env.pop("PARLARO_FOLDER", None)
        self.env.pop("PARLARO_CALLER", None)
        audio.make_tone(self.path("tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(self.path("tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        # Preset 3, as the selector shows it, holds a spoken message.
        subprocess.run(["sox", self.speech, "-r", "16000", "-c", "1", "-b", "16",
                        self.path("2_preset.wav")], check=True)
        self.preset_seconds = audio.wav_seconds(self.path("2_preset.wav"))
        self.program = None

    def path(self, name):
        return os.path.join(self.folder, name)

    def start_program(self):
        if self.program:
            self.program.cleanup_process()
        self.program = desktop.Program(BINARY, self.folder, env=self.env)
        self.program.env.pop("PARLARO_FOLDER", None)
        self.program.start()
        self.addCleanup(self.program.cleanup_process)
        desktop.wait_for(lambda: self.program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        # The bus name is this program's (the one before may just have let go).
        owner = desktop.wait_for(lambda: self.bus_owner() == self.program.process.pid, 10.0)
        self.assertTrue(owner, "the program does not own its name on the bus")

    def bus_owner(self):
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID],
            capture_output=True, text=True, timeout=10)
        found = re.search(r"uint32 (\d+)", done.stdout)
        return int(found.group(1)) if found else None

    def capture(self):
        return audio.SpeakerCapture(self.path("..speaker.raw"))

    def heard_after(self, speaker, seconds):
        time.sleep(seconds)
        return speaker.stop()

    def assert_heard(self, heard, lengths):
        """The announcements heard, each framed by both chimes, whole, in order."""
        found = framed_messages(heard)
        self.assertIsNotNone(found, "the chimes do not frame the announcements: first and "
                             f"second chimes heard at {framed_messages.last} (10 ms frames)")
        self.assertEqual(len(found), len(lengths), f"heard announcements of {found} s")
        for got, expected in zip(found, lengths):
            self.assertAlmostEqual(got, expected, delta=0.05)

    def boxes(self):
        # A button's tooltip bears the same title: a box is a dialog.
        return [window for window in desktop.find_windows(BOX_TITLE)
                if "DIALOG" in desktop.xprop(window, "_NET_WM_WINDOW_TYPE")
                .get("_NET_WM_WINDOW_TYPE", "")]

    def assert_no_box(self):
        self.assertEqual(self.boxes(), [], "a message box was opened")

    # -- a stored preset, from the command line and from the bus -----------

    def test_preset_from_outside_is_heard_between_the_chimes(self):
        cases = (("command line", cli("--play-preset", "3"), "Played Announcement #3."),
                 ("bus", bus("play-preset", "3"), ""))
        self.start_program()
        for name, command, answer in cases:
            with self.subTest(caller=name):
                speaker = self.capture()
                status, said = run_call(command, self.folder, self.env)
                heard = self.heard_after(speaker, 2 * CHIME_SECONDS + self.preset_seconds + 0.5)
                self.assertEqual(status, 0, said)
                if answer:
                    self.assertEqual(said, "parlaro: " + answer)
                self.assert_heard(heard, [self.preset_seconds])
                self.assert_no_box()
                # The log tells who asked.
                self.assertIn(f"Announcement #3 ended (from the {name}).", self.program.output())

    # -- during the operator's recording and announcement ------------------

    def operator_announces(self, during_recording=lambda: None, during_playback=lambda: None):
        """The operator records an instant announcement and plays it; returns
        its length."""
        self.program.click(*desktop.INSTANT)
        time.sleep(0.3)
        during_recording()
        audio.feed_microphone(self.speech)
        time.sleep(0.2)
        self.program.click(*desktop.INSTANT)
        saved = desktop.wait_for(lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5.0)
        self.assertTrue(saved, "the operator's recording was not saved")
        # Its playback starts about a second after the click.
        time.sleep(1.2)
        during_playback()
        return audio.wav_seconds(self.path("LastAnnouncement.wav"))

    def test_call_during_the_operators_work_waits_and_follows_it(self):
        cases = (("command line during the recording", cli("--play-preset", "3"), "recording"),
                 ("bus during the recording", bus("play-preset", "3"), "recording"),
                 ("command line during the announcement", cli("--play-preset", "3"), "playback"),
                 ("bus during the announcement", bus("play-preset", "3"), "playback"))
        for name, command, when in cases:
            with self.subTest(case=name):
                for leftover in ("LastAnnouncement.wav",):
                    if os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                self.start_program()
                results = []
                caller = threading.Thread(target=lambda: results.append(
                    run_call(command, self.folder, self.env)))
                speaker = self.capture()
                call = caller.start
                spoken = self.operator_announces(
                    during_recording=call if when == "recording" else lambda: None,
                    during_playback=call if when == "playback" else lambda: None)
                caller.join(60)
                heard = self.heard_after(speaker, 2 * CHIME_SECONDS + self.preset_seconds + 1.0)
                self.assertEqual(len(results), 1, "the call never returned")
                self.assertEqual(results[0][0], 0, results[0][1])
                # The operator's announcement whole first, then the preset.
                self.assert_heard(heard, [spoken, self.preset_seconds])
                self.assert_no_box()
                self.program.cleanup_process()

    def test_call_that_waits_longer_than_its_limit_is_refused_and_plays_nothing(self):
        self.start_program()
        speaker = self.capture()
        self.program.click(*desktop.INSTANT)
        time.sleep(0.3)
        # The operator goes on speaking past the call's limit.
        status, said = run_call(cli("--play-preset", "3"), self.folder, self.env)
        audio.feed_microphone(self.speech)
        time.sleep(0.2)
        self.program.click(*desktop.INSTANT)
        saved = desktop.wait_for(lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5.0)
        self.assertTrue(saved)
        spoken = audio.wav_seconds(self.path("LastAnnouncement.wav"))
        heard = self.heard_after(speaker, 1.5 + 2 * CHIME_SECONDS + spoken)
        self.assertEqual(status, 1)
        self.assertEqual(said, "parlaro: The program was busy with a recording or an "
                               f"announcement for {WAIT_LIMIT} s: nothing was played.")
        # Only the operator's announcement went out, whole.
        self.assert_heard(heard, [spoken])
        self.assertIn("Announcement #3 failed (from the command line)", self.program.output())

    # -- the caller's time -------------------------------------------------

    def hold_connections(self, count):
        """Opens `count` connections to the program's folder socket that say
        nothing, as a hung script would; they stay open for the call."""
        held = []
        for _ in range(count):
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            held.append(connection)
            # A program that leaves connections waiting to be accepted holds
            # this one back: that is a failure, not a wait.
            connection.settimeout(LINE_WAIT)
            try:
                connection.connect(folder_socket_name(self.folder))
            except OSError as error:
                self.fail(f"connection {len(held)} of {count} was not taken: {error}")
        self.addCleanup(lambda: [connection.close() for connection in held])
        return held

    def open_box(self):
        """The operator plays the empty preset 1: its box stays open."""
        self.program.click(*desktop.PLAY)
        self.assertTrue(desktop.wait_for(self.boxes, 10.0), "no box came up")

    def stop_window(self):
        """The window's process stops (SIGSTOP) for 30 s from now: the call
        is made meanwhile and its process continues only afterwards."""
        process = self.program.process

        def resume_it():
            if process.poll() is None:
                os.kill(process.pid, signal.SIGCONT)

        os.kill(process.pid, signal.SIGSTOP)
        self.addCleanup(resume_it)
        resume = threading.Timer(30.0, resume_it)
        resume.start()
        self.addCleanup(resume.cancel)
        return resume

    def sixty_rooms(self):
        """Snapcast runs without any room, and 60 rooms with long names are
        chosen: the refusal names them all, well over 1 KB."""
        rooms = [f"reading-room-{n:02d}-on-the-upper-floor" for n in range(1, 61)]
        status, said = run_call(cli("--rooms", ",".join(rooms)), self.folder, self.env)
        self.assertEqual(status, 0, said)
        return rooms

    def start_snapserver(self):
        """A real snapserver with its control port on loopback and no rooms;
        returns its port."""
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            control = probe.getsockname()[1]
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            stream = probe.getsockname()[1]
        folder = tempfile.mkdtemp(prefix="parlaro-snapserver-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "snapserver.conf"), "w") as conf:
            conf.write(f"[server]\ndatadir = {folder}\n[http]\nenabled = false\n"
                       f"[tcp]\nenabled = true\nbind_to_address = 127.0.0.1\nport = {control}\n"
                       f"[stream]\nbind_to_address = 127.0.0.1\nport = {stream}\n"
                       f"source = pipe://{folder}/room_0?name=unassigned&mode=create\n"
                       "[logging]\nsink = stderr\nfilter = *:error\n")
        server = subprocess.Popen(["snapserver", "-c", os.path.join(folder, "snapserver.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait(10)))

        def listening():
            try:
                socket.create_connection(("127.0.0.1", control), 0.2).close()
                return True
            except OSError:
                return False

        self.assertTrue(desktop.wait_for(listening, 10.0), "snapserver did not listen")
        return control

    def test_calls_keep_their_callers_time(self):
        """Each call is judged on the speaker, on when the window played it
        (its first chime) and on when the caller answered, from its request."""
        played = "parlaro: Played Announcement #3."
        whole = 2 * CHIME_SECONDS + self.preset_seconds
        cases = (
            # name, what is done before the call, exit status, answer, heard
            ("no connection held", lambda: self.hold_connections(0), 0, played, True),
            ("15 connections held", lambda: self.hold_connections(15), 0, played, True),
            ("200 connections held", lambda: self.hold_connections(200), 0, played, True),
            ("a box open", self.open_box, 0, played, True),
            ("the window stopped for 30 s", self.stop_window, 1, NO_ANSWER_IN_TIME, False),
            ("an answer naming 60 rooms", self.sixty_rooms, 1, None, False),
        )
        figures = []
        for name, before, expected_status, answer, heard_it in cases:
            with self.subTest(case=name):
                if name.startswith("an answer"):
                    self.env["PARLARO_ROOMS_CONTROL_PORT"] = str(self.start_snapserver())
                self.start_program()
                prepared = before()
                # A capture file of its own: one left by the row before
                # would seem to have started already.
                speaker = audio.SpeakerCapture(self.path(f"..speaker-{len(figures)}.raw"))
                asked_at = speaker.seconds_so_far()
                status, said, seconds = timed_call(cli("--play-preset", "3"), self.folder,
                                                   self.env)
                if isinstance(prepared, threading.Timer):
                    # Nothing plays once the window goes on either.
                    prepared.join(40)
                    time.sleep(2.0)
                heard = self.heard_after(speaker, 0.5 if heard_it else whole + 1.0)
                if answer is None:
                    answer = ("parlaro: None of the chosen rooms answers (" + ", ".join(prepared)
                              + "): nothing was played.")
                    self.assertGreater(len(answer), 1024)
                self.assertEqual((status, said), (expected_status, answer),
                                 self.program.what_happened(f"calls-time-{len(figures)}.png"))
                framed_messages(heard)
                firsts = framed_messages.last[0]
                window = firsts[0][0] / 100 - asked_at if firsts else None
                if heard_it:
                    self.assert_heard(heard, [self.preset_seconds])
                    # Not even one silent connection's time for its line was
                    # waited for: bounds that show a call held back, not
                    # speed goals.
                    self.assertLess(window, LINE_WAIT)
                    self.assertLess(seconds, whole + LINE_WAIT)
                else:
                    self.assertEqual(framed_messages(heard), [], "something was played")
                    self.assertEqual(firsts, [], "a chime was played")
                    self.assertLess(seconds, WAIT_LIMIT + GRACE + 6)
                if status == 1 and answer == NO_ANSWER_IN_TIME:
                    self.assertGreaterEqual(seconds, WAIT_LIMIT)
                    self.assertRegex(self.program.output(),
                                     r"Announcement #3 failed \(from the command line\): "
                                     r"(parlaro could not take the call within 20 s of its "
                                     r"request|The caller hung up before it could play)")
                if isinstance(prepared, threading.Timer):
                    # Once it goes on, the window takes calls again.
                    again = run_call(cli("--play-preset", "3"), self.folder, self.env)
                    self.assertEqual(again, (0, played))
                self.assertIsNone(self.program.process.poll(), "the program ended")
                figures.append((name, seconds, window))
                self.program.cleanup_process()
                self.env.pop("PARLARO_ROOMS_CONTROL_PORT", None)
        server = os.environ.get("PARLARO_SOUND_SERVER", "pulseaudio")
        for name, seconds, window in figures:
            played_at = "nothing played" if window is None else f"first chime at {window:.2f} s"
            print(f"[ figure ] {server}: {name}: caller answered in {seconds:.2f} s, "
                  f"{played_at}", file=sys.stderr)

    def test_a_request_line_without_a_deadline_is_still_carried_out(self):
        """An older start sends its line without " until MS": its wait counts
        from its arrival, and it hears "taken", then the outcome, then the end."""
        self.start_program()
        speaker = self.capture()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as asking:
            asking.settimeout(WAIT_LIMIT + 2 * CHIME_SECONDS + self.preset_seconds)
            asking.connect(folder_socket_name(self.folder))
            asking.sendall(b"play-preset 3\n")
            answer = b""
            while True:
                piece = asking.recv(4096)
                if not piece:
                    break
                answer += piece
        heard = self.heard_after(speaker, 0.5)
        self.assertEqual(answer, b"taken\ndone Played Announcement #3.\n")
        self.assert_heard(heard, [self.preset_seconds])

    # -- what is refused ---------------------------------------------------

    def test_bad_calls_are_refused_with_a_reason_and_play_nothing(self):
        no_preset = "presets go from 1 to 9."
        cases = (
            (cli("--play-preset", "0"), 2, "There is no preset 0: " + no_preset),
            (cli("--play-preset", "10"), 2, "There is no preset 10: " + no_preset),
            (cli("--play-preset", "-1"), 2, "\"-1\" is not a preset number: " + no_preset),
            (cli("--play-preset", "x"), 2, "\"x\" is not a preset number: " + no_preset),
            (cli("--play-preset"), 2, "--play-preset needs a preset number: " + no_preset),
            (cli("--loud"), 2, "Unknown option \"--loud\""),
            (cli("--play-preset", "3", "4"), 2, "Unexpected argument \"4\""),
            (cli("--play-preset", "5"), 1, "No message stored in this preset!"),
            (bus("play-preset", "0"), 1, "Error.BadParameter: There is no preset 0: " + no_preset),
            (bus("play-preset", "10"), 1, "Error.BadParameter: There is no preset 10"),
            (bus("play-preset", "-1"), 1, "Error.BadParameter: There is no preset -1"),
            (bus("play-preset", "'x'"), 1, "Error.BadParameter: play-preset takes one int32"),
            (bus("play-preset"), 1, "Error.BadParameter: play-preset takes one int32"),
            (bus("loud"), 1, "Error.UnknownAction: There is no action \"loud\""),
            (bus("stop", "1"), 1, "Error.BadParameter: stop takes no parameter."),
            (["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
              "/io/github/parlaro/Parlaro", "--method",
              "org.freedesktop.Application.ActivateAction", "play-preset", "[<3>, <4>]", "{}"],
             1, "Error.BadParameter: play-preset takes one int32"),
            (bus("play-preset", "5"), 1, "Error.Refused: No message stored in this preset!"),
            (bus("choose-rooms"), 1, "Error.BadParameter: choose-rooms takes one string"),
            (bus("choose-rooms", "3"), 1, "Error.BadParameter: choose-rooms takes one string"),
            (bus("choose-rooms", "' , '"), 1, "Error.BadParameter: choose-rooms takes one string"),
        )
        self.start_program()
        speaker = self.capture()
        for command, expected_status, reason in cases:
            with self.subTest(call=" ".join(command[1:])):
                status, said = run_call(command, self.folder, self.env)
                self.assertEqual(status, expected_status, said)
                self.assertIn(reason, said)
                self.assertEqual(len(said.splitlines()), 1, said)
                self.assert_no_box()
        heard = self.heard_after(speaker, 0.5)
        self.assertEqual(framed_messages(heard), [], "something was played")
        self.assertIsNone(self.program.process.poll())

    # -- no program running yet --------------------------------------------

    def test_without_a_program_in_the_folder(self):
        status, said = run_call(cli("--stop"), self.folder, self.env)
        self.assertEqual((status, said),
                         (0, "parlaro: Nothing was going out: no parlaro works in this folder."))
        timer = dict(self.env, PARLARO_CALLER="timer")
        status, said = run_call(cli("--play-preset", "3"), self.folder, timer)
        self.assertEqual((status, said),
                         (1, "parlaro: No parlaro works in this folder: nothing was played."))
        self.assertEqual(desktop.find_windows(desktop.WINDOW_TITLE), [], "a timer opened a window")

        # From a shell, the program starts and then plays.
        speaker = self.capture()
        log = tempfile.TemporaryFile()
        started = subprocess.Popen(cli("--play-preset", "3"), cwd=self.folder, env=self.env,
                                   stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: started.poll() is None and (started.kill(), started.wait()))
        windows = desktop.wait_for(lambda: desktop.find_windows(desktop.WINDOW_TITLE), 15.0)
        self.assertTrue(windows, "no window came up")

        def told():
            log.seek(0)
            return "parlaro: Played Announcement #3." in log.read().decode(errors="replace")

        self.assertTrue(desktop.wait_for(told, 30.0), "it never said it played")
        heard = self.heard_after(speaker, 0.5)
        self.assert_heard(heard, [self.preset_seconds])
        self.assertIsNone(started.poll(), "the program did not stay")


if __name__ == "__main__":
    unittest.main(verbosity=2)
