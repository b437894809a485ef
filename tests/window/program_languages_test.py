"""The real program in the desktop's language: German from LANGUAGE and
LANG, its status line and its boxes; a language without a catalog, and a
program whose catalogs are missing, show the English texts. Read through
AT-SPI (run by CTest under dbus-run-session)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402
import screen_reader  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")


def without_catalogs():
    """The three programs copied to a folder of their own, with no catalogs
    beside them nor where an installed copy looks."""
    folder = tempfile.mkdtemp(prefix="parlaro-no-catalogs-")
    for name in ("parlaro", "parlaro-window", "parlaro-duck"):
        shutil.copy2(os.path.join(os.path.dirname(BINARY), name), folder)
    return folder


class LanguageTest(unittest.TestCase):
    def test_texts_follow_the_desktops_language_and_fall_back_to_english(self):
        bare = without_catalogs()
        self.addCleanup(shutil.rmtree, bare, ignore_errors=True)
        cases = [
            ("German", BINARY, "de_DE.UTF-8", " Klicken Sie zum Start ",
             "Auf diesem Speicherplatz ist keine Durchsage gespeichert!"),
            ("Italian, no catalog", BINARY, "it_IT.UTF-8", " Click a button to start ",
             "No message stored in this preset!"),
            ("German, catalogs missing", os.path.join(bare, "parlaro"), "de_DE.UTF-8",
             " Click a button to start ", "No message stored in this preset!"),
        ]
        for name, binary, locale, status, box in cases:
            with self.subTest(name):
                language = locale.split("_")[0]
                program = desktop.Program(binary, env={"LANGUAGE": language, "LANG": locale})
                program.start()
                try:
                    app = screen_reader.application("parlaro", 10.0)
                    self.assertIsNotNone(app, "parlaro is not on the accessibility bus")
                    self.assertEqual(screen_reader.status_text(app), status)
                    program.click(*desktop.PLAY)  # preset 1 was never recorded
                    self.assertIn(box, screen_reader.box_texts(app) or [],
                                  program.what_happened(f"languages-{language}.png"))
                finally:
                    program.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
