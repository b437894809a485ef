"""What parlaro logs, read with its fields from a private journal: every
refused call from every caller (the command line, a timer's service, the
session bus) at warning priority, a call handed to the running window as
its caller's, and an announcement that went out with a note as played, with
its note, not as failed.

The journal is a stand-in listening at the journal's own paths in a mount
namespace of this test's (tests/support/private_journal.py); the program,
its front and GLib's journald writer are the real ones."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import private_journal  # noqa: E402

private_journal.enter_private_run()

import audio  # noqa: E402
import desktop  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
APP_ID = "io.github.parlaro.Parlaro"
WARNING, NOTICE = "4", "5"


class LogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.journal = private_journal.PrivateJournal()

    @classmethod
    def tearDownClass(cls):
        cls.journal.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("PARLARO_FOLDER", "PARLARO_CALLER")}
        audio.make_tone(self.path("tone_chime1.wav"), 880, 0.4)
        audio.make_tone(self.path("tone_chime2.wav"), 1320, 0.4)
        audio.make_tone(self.path("2_preset.wav"), 330, 1.0, rate=16000)
        self.journal.clear()

    def path(self, name):
        return os.path.join(self.folder, name)

    def call(self, args, env=None, stderr=subprocess.PIPE):
        done = subprocess.run(args, cwd=self.folder, env=env or self.env, stderr=stderr,
                              stdout=subprocess.DEVNULL, text=True, timeout=90)
        return done.returncode, (done.stderr or "").strip()

    def start_window(self):
        program = desktop.Program(BINARY, self.folder, env=self.env)
        program.start()
        self.addCleanup(program.cleanup_process)
        desktop.wait_for(lambda: program.client_size() == desktop.LAYOUT_CLIENT, 3.0)
        on_bus = desktop.wait_for(lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", APP_ID],
            capture_output=True, timeout=10).returncode == 0, 10.0)
        self.assertTrue(on_bus, "the program is not on the bus")
        return program

    def assert_refusal_logged(self, caller, what, why, context=""):
        found = desktop.wait_for(lambda: self.journal.logged(
            PARLARO_EVENT="failed", PARLARO_CALLER=caller, PARLARO_ANNOUNCEMENT=what), 5.0)
        self.assertTrue(found, f"no refusal of {what!r} from the {caller} in the log: "
                        f"{self.journal.entries} {context}")
        entry = found[-1]
        self.assertEqual(entry.get("PRIORITY"), WARNING, entry)
        self.assertEqual(entry.get("SYSLOG_IDENTIFIER"), "parlaro", entry)
        self.assertIn(why, entry.get("PARLARO_REASON", ""), entry)
        self.assertIn(why, entry.get("MESSAGE", ""), entry)
        return entry

    # -- refusals the front makes itself -----------------------------------

    def test_a_timers_refusal_is_a_warning_with_its_fields_said_once(self):
        # As a timer's service runs it: standard error is the journal's stream.
        env = dict(self.env, PARLARO_CALLER="timer")
        stream = self.journal.service_stderr()
        with stream:
            status, _ = self.call([BINARY, "--play-preset", "3"], env, stderr=stream.fileno())
        self.assertEqual(status, 1)
        self.assert_refusal_logged("timer", "Announcement #3", "No parlaro works in this folder")
        time.sleep(0.3)
        self.assertEqual(self.journal.stream_text(), "",
                         "the refusal was said again on the service's standard error")

    def test_refusals_of_the_command_line_are_logged_and_said(self):
        # A folder that cannot be made: below a file.
        missing = os.path.join(self.path("2_preset.wav"), "folder")
        cases = (
            ("a preset out of range", [BINARY, "--play-preset", "12"], {}, 2,
             "The command line", "presets go from 1 to 9"),
            ("an unknown option", [BINARY, "--loud"], {}, 2, "The command line", "--loud"),
            ("a folder that cannot be used", [BINARY, "--play-preset", "3"],
             {"PARLARO_FOLDER": missing}, 1, "Announcement #3", missing),
            ("a stop in a folder that cannot be used", [BINARY, "--stop"],
             {"PARLARO_FOLDER": missing}, 1, "The stop", missing),
        )
        for name, args, extra, expected, what, why in cases:
            with self.subTest(case=name):
                self.journal.clear()
                status, said = self.call(args, dict(self.env, **extra))
                self.assertEqual(status, expected, said)
                self.assertIn(why, said)
                self.assert_refusal_logged("command line", what, why, said)

    # -- refusals of the window's program ----------------------------------

    def test_every_refused_bus_call_is_logged(self):
        self.start_window()
        cases = (
            ("a preset that is no number", ["play-preset", "'three'"],
             'The action "play-preset"', "play-preset takes one int32"),
            ("a preset out of range", ["play-preset", "12"],
             'The action "play-preset"', "There is no preset 12"),
            ("stop with a parameter", ["stop", "3"], 'The action "stop"', "stop takes no"),
            ("an unknown action", ["shout"], 'The action "shout"', 'There is no action "shout"'),
            ("rooms that are no string", ["choose-rooms", "3"], 'The action "choose-rooms"',
             "choose-rooms takes one string"),
            ("a nameless preset", ["play-preset", "0"], 'The action "play-preset"',
             "There is no preset 0"),
        )
        for name, action, what, why in cases:
            with self.subTest(case=name):
                self.journal.clear()
                status, said = self.call(["gapplication", "action", APP_ID] + action)
                self.assertNotEqual(status, 0, said)
                self.assertIn(why, said)
                self.assert_refusal_logged("bus", what, why, said)

    def test_a_call_forwarded_to_the_window_is_logged_as_its_callers(self):
        # Each start hands its call to the window through the folder's socket.
        self.start_window()
        for caller, extra in (("command line", {}), ("timer", {"PARLARO_CALLER": "timer"})):
            with self.subTest(caller=caller):
                self.journal.clear()
                status, said = self.call([BINARY, "--play-preset", "3"], dict(self.env, **extra))
                self.assertEqual(status, 0, said)
                ended = desktop.wait_for(lambda: self.journal.logged(
                    PARLARO_EVENT="ended", PARLARO_ANNOUNCEMENT="Announcement #3"), 5.0)
                self.assertTrue(ended, f"not logged as played: {self.journal.entries}")
                logged = [(entry.get("PARLARO_EVENT"), entry.get("PARLARO_CALLER"))
                          for entry in self.journal.logged(SYSLOG_IDENTIFIER="parlaro")]
                self.assertEqual(logged, [("started", caller), ("ended", caller)])

    def test_an_announcement_with_a_note_is_logged_as_played_with_it(self):
        # An empty closing chime: the announcement goes out without it, and
        # the caller is told.
        open(self.path("tone_chime2.wav"), "wb").close()
        self.start_window()
        status, said = self.call([BINARY, "--play-preset", "3"])
        self.assertEqual(status, 0, said)
        self.assertIn("without its closing chime", said)
        ended = desktop.wait_for(lambda: self.journal.logged(
            PARLARO_EVENT="ended", PARLARO_ANNOUNCEMENT="Announcement #3"), 5.0)
        self.assertTrue(ended, f"not logged as played: {self.journal.entries}")
        self.assertEqual(ended[-1].get("PRIORITY"), NOTICE, ended[-1])
        self.assertEqual(ended[-1].get("PARLARO_CALLER"), "command line", ended[-1])
        self.assertIn("without its closing chime", ended[-1].get("PARLARO_NOTE", ""))
        self.assertIn("without its closing chime", ended[-1].get("MESSAGE", ""))
        self.assertEqual(self.journal.logged(PARLARO_EVENT="failed"), [],
                         "an announcement that went out was logged as failed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
