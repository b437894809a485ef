"""The working folder, as the real parlaro binary prepares it at start: made
when missing and entered; when it cannot be made or written, or the
launcher had no folder to give (HOME unset), the operator is told in a
"Parlaro" box naming the folder and the reason, and the program ends with
status 1 without showing its window.

Usage: program_folder_test.py PARLARO_BINARY PARLARO_LAUNCHER"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402

BINARY = LAUNCHER = None
BOX_TITLE = "^Parlaro$"


class WorkingFolderTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="parlaro-folder-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def start(self, command, env_changes, unset=()):
        env = dict(os.environ, **env_changes)
        for name in ("PARLARO_FOLDER",) + tuple(unset):
            if name not in env_changes:
                env.pop(name, None)
        self.log = tempfile.TemporaryFile()
        self.addCleanup(self.log.close)
        process = subprocess.Popen(command, env=env, cwd=self.scratch, stdout=self.log,
                                   stderr=subprocess.STDOUT)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def read_only_folder(self):
        """A folder nothing can be written in, even by root."""
        folder = os.path.join(self.scratch, "read-only")
        os.mkdir(folder)
        if os.geteuid() == 0:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder],
                           check=True)
            self.addCleanup(subprocess.run, ["umount", folder])
        else:
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
        return folder

    def test_failures_are_told_in_a_parlaro_box_and_end_with_status_1(self):
        a_file = os.path.join(self.scratch, "a-file")
        with open(a_file, "w") as f:
            f.write("not a folder")
        read_only = self.read_only_folder()
        # (case, command, environment, variables unset, the sentence's start)
        cases = (
            ("cannot be made", [BINARY], {"PARLARO_FOLDER": a_file + "/parlaro"}, (),
             f'The working folder "{a_file}/parlaro" could not be made: '),
            ("cannot be written", [BINARY], {"PARLARO_FOLDER": read_only}, (),
             f'The working folder "{read_only}" cannot be written: '),
            ("launcher without HOME", ["sh", LAUNCHER], {"PARLARO_BINARY": BINARY},
             ("HOME", "XDG_DATA_HOME"), "Parlaro has no working folder: HOME is not set"),
        )
        for name, command, env, unset, sentence in cases:
            with self.subTest(case=name):
                process = self.start(command, env, unset)
                boxes = desktop.wait_for(lambda: desktop.find_windows(BOX_TITLE), 15.0)
                self.assertEqual(len(boxes), 1, self.output())
                desktop.run("import", "-window", str(boxes[0]), os.path.join(
                    desktop.output_folder(), f"message-folder-{name.replace(' ', '-')}.png"))
                # The same sentence goes to standard error, whole.
                said = [line for line in self.output().splitlines()
                        if line.startswith("parlaro: ")]
                self.assertEqual(len(said), 1, self.output())
                self.assertTrue(said[0][len("parlaro: "):].startswith(sentence), said[0])
                self.assertTrue(said[0].endswith("."), said[0])
                self.assertGreater(len(said[0]), len("parlaro: ") + len(sentence) + 3)
                self.assertFalse(desktop.find_windows(desktop.WINDOW_TITLE),
                                 "the main window came up")
                status = desktop.close_box_and_wait(boxes[0], process)
                self.assertEqual(status, 1, self.output())

    def test_missing_folder_is_made_and_entered(self):
        folder = os.path.join(self.scratch, "new", "deeper")
        process = self.start([BINARY], {"PARLARO_FOLDER": folder})
        windows = desktop.wait_for(lambda: desktop.find_windows(desktop.WINDOW_TITLE), 15.0)
        self.assertTrue(windows, self.output())
        self.assertEqual(os.readlink(f"/proc/{process.pid}/cwd"), folder)
        self.assertEqual(os.listdir(folder), [], "the write check left a file")
        desktop.run("wmctrl", "-i", "-c", hex(windows[0]))
        self.assertEqual(process.wait(timeout=20), 0)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    LAUNCHER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
