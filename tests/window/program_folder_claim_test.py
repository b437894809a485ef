"""One parlaro per working folder, with another local user against it: a
program of `nobody` (through setpriv) that takes the folder's socket name
first and poses as the parlaro working there. With a private runtime folder
the real program holds the folder all the same; without one, the operator
is told and nothing starts. A socket file left by a killed copy does not
block the next start.

Usage: program_folder_claim_test.py PARLARO_BINARY"""

import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

BINARY = None
STRANGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stranger_socket.py")
BOX_TITLE = "^Parlaro$"
NOBODY = 65534


def stranger_holds(outcome):
    return ("parlaro: Another user's program holds this working folder's name, so parlaro "
            f"cannot tell whether it already works here. {outcome} Without a runtime folder "
            "of its own (XDG_RUNTIME_DIR), parlaro cannot keep other users from doing this.")


class FolderClaimTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="parlaro-claim-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        os.chmod(self.scratch, 0o711)  # the stranger reaches its own folder in it
        self.folder = os.path.join(self.scratch, "work")
        os.mkdir(self.folder)
        self.env = dict(os.environ)
        for name in ("PARLARO_FOLDER", "PARLARO_CALLER"):
            self.env.pop(name, None)
        # The test desktop's runtime folder, private as a login's is.
        runtime = self.env["XDG_RUNTIME_DIR"]
        self.assertEqual(os.stat(runtime).st_uid, os.getuid())
        self.assertEqual(stat.S_IMODE(os.stat(runtime).st_mode), 0o700)
        here = os.stat(self.folder)
        self.name = f"parlaro-{here.st_dev}-{here.st_ino}"
        self.strangers = []

    # -- helpers -------------------------------------------------------------

    def stranger(self, address, lock=None):
        """Another user's program listening at `address` (@ for abstract),
        holding `lock` if given."""
        process = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             sys.executable, STRANGER, address] + ([lock] if lock else []),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        ready = select.select([process.stdout], [], [], 10)[0]
        said = process.stdout.readline() if ready else ""
        self.assertEqual(said, "listening\n", f"the stranger did not listen at {address}")
        self.strangers.append(process)
        return process

    def end_strangers(self):
        """Ends the strangers; returns what they were told."""
        heard = ""
        for process in self.strangers:
            process.kill()
            heard += process.stdout.read()
            process.wait()
        self.strangers = []
        return heard

    def abstract_name(self):
        """The folder's abstract socket name, which any user may take."""
        return f"@parlaro-{os.getuid()}-{self.name[len('parlaro-'):]}"

    def call(self, *args, env=None):
        """Runs parlaro with `args` in the folder; (exit status, standard error).
        A start that stays (a second window) is ended and told as such."""
        try:
            done = subprocess.run([BINARY] + list(args), cwd=self.folder, env=env or self.env,
                                  capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail(f"parlaro {' '.join(args)} did not end: it went on as a copy of its own")
        return done.returncode, done.stderr.strip()

    def start_window(self, env=None):
        program = desktop.Program(BINARY, self.folder)
        program.env = dict(env or self.env)  # as given: without XDG_RUNTIME_DIR too
        program.start()
        self.addCleanup(program.cleanup_process)
        return program

    def windows(self):
        return desktop.find_windows(desktop.WINDOW_TITLE)

    def assert_holds_the_folder(self, program, env=None):
        """`program` is the one parlaro of the folder: a second start comes
        forward to it, and requests from a shell reach it."""
        self.assertEqual(self.windows(), [program.window])
        self.assertEqual(self.call(env=env), (0, ""))
        self.assertEqual(self.windows(), [program.window], "a second window came up")
        self.assertEqual(self.call("--stop", env=env), (0, "parlaro: Nothing was going out."))
        self.assertIsNone(program.process.poll())

    def private_runtime_folder(self, owner, mode, name="runtime"):
        folder = os.path.join(self.scratch, name)
        os.mkdir(folder)
        os.chown(folder, owner, -1)
        os.chmod(folder, mode)
        return folder

    # -- with the private runtime folder ------------------------------------

    def test_a_stranger_on_the_abstract_name_leaves_the_folder_to_parlaro(self):
        audio.make_tone(os.path.join(self.folder, "tone_chime1.wav"), 880, 0.2)
        audio.make_tone(os.path.join(self.folder, "tone_chime2.wav"), 1320, 0.2)
        audio.make_tone(os.path.join(self.folder, "2_preset.wav"), 440, 0.5, rate=16000)
        self.stranger(self.abstract_name())
        program = self.start_window()
        self.assert_holds_the_folder(program)
        self.assertEqual(self.call("--play-preset", "3"),
                         (0, "parlaro: Played Announcement #3."))
        self.assertIn("Announcement #3 ended (from the command line).", program.output())
        timer = dict(self.env, PARLARO_CALLER="timer")
        self.assertEqual(self.call("--play-preset", "3", env=timer),
                         (0, "parlaro: Played Announcement #3."))
        self.assertEqual(self.windows(), [program.window])
        self.assertEqual(self.end_strangers(), "",
                         "parlaro told another user's program its request")

    def test_a_killed_copys_socket_does_not_block_the_next_start(self):
        socket_file = os.path.join(self.env["XDG_RUNTIME_DIR"], self.name + ".socket")
        first = self.start_window()
        first.process.send_signal(signal.SIGKILL)
        first.process.wait()
        left = os.path.lexists(socket_file) and stat.S_ISSOCK(os.lstat(socket_file).st_mode)
        self.assertTrue(left, "the killed copy left no socket file")
        self.assertEqual(self.call("--stop"),
                         (0, "parlaro: Nothing was going out: no parlaro works in this folder."))
        # Two starts at once: one holds the folder, the other comes forward.
        starts = [subprocess.Popen([BINARY], cwd=self.folder, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                  for _ in range(2)]
        for start in starts:
            self.addCleanup(start.stderr.close)
            self.addCleanup(lambda s=start: s.poll() is None and (s.kill(), s.wait()))

        def ended_starts():
            # A start that asked before the other's window was up is told in
            # a box that the other runs here: also one copy.
            for box in desktop.find_windows(BOX_TITLE):
                desktop.run("xdotool", "windowactivate", "--sync", str(box))
                desktop.run("xdotool", "key", "Return")
            return [s for s in starts if s.poll() is not None]

        ended = desktop.wait_for(ended_starts, 30.0)
        self.assertEqual(len(ended), 1, "both starts stayed, or both ended")
        self.assertEqual(ended[0].returncode, 0, ended[0].stderr.read())
        staying = [s for s in starts if s.poll() is None]
        self.assertEqual(len(staying), 1)
        windows = desktop.wait_for(self.windows, 15.0)
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.call("--stop"), (0, "parlaro: Nothing was going out."))
        self.assertEqual(self.windows(), windows)

    # -- without one ----------------------------------------------------------

    def fallbacks(self):
        """(case, XDG_RUNTIME_DIR, whether another user can put a socket
        there): runtime folders that parlaro must not use."""
        # Unset, the folder logind makes for the user is looked for instead.
        unset = () if os.path.isdir(f"/run/user/{os.getuid()}") else (("unset", None, False),)
        return unset + (
            ("empty", "", False),
            ("another user's", self.private_runtime_folder(NOBODY, 0o700, "nobodys"), True),
            ("open to others", self.private_runtime_folder(os.getuid(), 0o777, "open"), True),
            ("too long for a socket's address",
             self.private_runtime_folder(os.getuid(), 0o700, "r" * 100), False),
        )

    def environment(self, runtime):
        env = dict(self.env)
        if runtime is None:
            env.pop("XDG_RUNTIME_DIR")
        else:
            env["XDG_RUNTIME_DIR"] = runtime
        return env

    def test_without_a_private_runtime_folder_a_stranger_is_told(self):
        for case, runtime, open_to_stranger in self.fallbacks():
            with self.subTest(runtime_folder=case):
                self.end_strangers()
                env = self.environment(runtime)
                # A stranger where parlaro would look (its socket and lock),
                # had it taken that folder, changes nothing: one copy holds
                # the folder.
                if open_to_stranger:
                    self.stranger(os.path.join(runtime, self.name + ".socket"),
                                  os.path.join(runtime, self.name + ".lock"))
                program = self.start_window(env)
                self.assert_holds_the_folder(program, env)
                program.cleanup_process()

                # One on the abstract name is told of.
                self.stranger(self.abstract_name())
                timer = dict(env, PARLARO_CALLER="timer")
                self.assertEqual(self.call("--stop", env=env),
                                 (1, stranger_holds("Nothing was done.")))
                self.assertEqual(self.call("--play-preset", "3", env=timer),
                                 (1, stranger_holds("Nothing was done.")))
                self.assert_window_start_is_told(env)
                self.assertEqual(self.end_strangers(), "",
                                 "parlaro told another user's program its request")

    def assert_window_start_is_told(self, env):
        """A box with the sentence, the same on standard error, no window, and
        status 1 once the box is closed."""
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        start = subprocess.Popen([BINARY], cwd=self.folder, env=env, stdout=log,
                                 stderr=subprocess.STDOUT)
        self.addCleanup(lambda: start.poll() is None and (start.kill(), start.wait()))
        boxes = desktop.wait_for(lambda: desktop.find_windows(BOX_TITLE), 15.0)
        log.seek(0)
        said = log.read().decode(errors="replace")
        self.assertEqual(len(boxes), 1, said)
        self.assertIn(stranger_holds("parlaro does not start here."), said.splitlines())
        self.assertEqual(self.windows(), [], "the main window came up")
        desktop.run("import", "-window", str(boxes[0]), os.path.join(
            desktop.output_folder(), "message-stranger-holds-folder.png"))
        status = desktop.close_box_and_wait(boxes[0], start)
        self.assertEqual(status, 1, said)
        self.assertEqual(self.windows(), [], "the main window came up")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
