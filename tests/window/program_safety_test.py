"""What must never go out on the PA, tried with the real parlaro binary as
operators act: double clicks and held keys on a record button, a second copy
started in the same folder, a muted microphone, a preset file that cannot be
played, a broadcast that must stop, and presets stored where storing is hard.
What the speaker played is recorded from its monitor; message boxes and the
status line are read through the accessibility bus."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402
import screen_reader  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
NO_FILE_LOCKS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

INSTANT = desktop.INSTANT
RECORD = desktop.RECORD
PLAY = desktop.PLAY
START_TEXT = desktop.STATUS["Start"]
CHIME_HZ, CHIME_SECONDS = 880, 0.4
SPEECH = "Attention please. The shop closes in ten minutes."
NOTHING_HEARD = ("Nothing was heard from the microphone: check that it is plugged in and not "
                 "muted. ")


def heard_anything(samples, level=0.01):
    return any(value > level for value in audio.loudness(samples))


def remove_any(path):
    """Removes a file, a named pipe or an empty folder, if there."""
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.remove(path)


def last_loud_second(samples, level=0.01):
    loud = [i for i, value in enumerate(audio.loudness(samples)) if value > level]
    return (loud[-1] + 1) / 100 if loud else 0.0


class SafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sounds = tempfile.mkdtemp(prefix="parlaro-sounds-")
        cls.speech = audio.make_speech(os.path.join(cls.sounds, "speech.wav"), SPEECH)
        # A quiet voice at a distance: 40 dB down, peaks near -45 dBFS.
        cls.quiet_speech = os.path.join(cls.sounds, "quiet.wav")
        subprocess.run(["sox", cls.speech, cls.quiet_speech, "vol", "0.01"], check=True)
        cls.long_tone = audio.make_tone(os.path.join(cls.sounds, "long.wav"), 330, 20,
                                        rate=16000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sounds, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.add_chimes(self.folder)

    def add_chimes(self, folder):
        audio.make_tone(os.path.join(folder, "tone_chime1.wav"), CHIME_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(folder, "tone_chime2.wav"), CHIME_HZ, CHIME_SECONDS)

    def start(self, folder=None, env=None):
        program = desktop.Program(BINARY, folder or self.folder, env).start()
        self.addCleanup(program.cleanup_process)
        desktop.wait_for(lambda: program.outer_geometry()[2:] == (283, 112), 3.0)
        self.app = screen_reader.application()
        self.assertIsNotNone(self.app, "parlaro is not on the accessibility bus")
        return program

    def path(self, name, folder=None):
        return os.path.join(folder or self.folder, name)

    def read(self, name, folder=None):
        with open(self.path(name, folder), "rb") as f:
            return f.read()

    def expect_box(self, *fragments):
        """Waits for a "Parlaro" box, checks its text, and closes it."""
        texts = screen_reader.box_texts(self.app)
        self.assertIsNotNone(texts, "no message box appeared")
        text = " ".join(texts)
        for fragment in fragments:
            self.assertIn(fragment, text)
        boxes = desktop.find_windows("^Parlaro$")
        if boxes:
            desktop.run("xdotool", "windowactivate", "--sync", str(boxes[0]), check=False)
        desktop.run("xdotool", "key", "Return")
        desktop.wait_for(lambda: not desktop.find_windows("^Parlaro$"), 5.0)
        return text

    def record(self, program, button, speech=None):
        program.click(*button)
        time.sleep(0.3)
        audio.feed_microphone(speech or self.speech)
        time.sleep(0.2)
        program.click(*button)

    # -- double clicks and held keys -------------------------------------

    def test_a_double_click_on_a_record_button_only_starts_the_recording(self):
        for button, name in ((INSTANT, "announce now"), (RECORD, "record preset")):
            with self.subTest(button=name):
                folder = tempfile.mkdtemp(prefix="parlaro-work-")
                self.addCleanup(shutil.rmtree, folder, True)
                self.add_chimes(folder)
                audio.make_tone(self.path("0_preset.wav", folder), 400, 0.5, rate=16000)
                preset = self.read("0_preset.wav", folder)
                program = self.start(folder)
                speaker = audio.SpeakerCapture(self.path("..speaker.raw", folder))
                x, y = button
                desktop.run("xdotool", "mousemove", "--window", str(program.window), str(x),
                            str(y), "click", "--repeat", "2", "--delay", "150", "1")
                time.sleep(2.0)
                heard = speaker.stop()
                self.assertFalse(heard_anything(heard), "something was broadcast")
                self.assertFalse(os.path.exists(self.path("LastAnnouncement.wav", folder)),
                                 "the second click stopped the recording")
                self.assertEqual(self.read("0_preset.wav", folder), preset)
                self.assertEqual(screen_reader.status_text(self.app), desktop.STATUS["Recording"])
                program.cleanup_process()

    def test_a_held_key_starts_a_recording_and_its_repeats_never_stop_it(self):
        program = self.start()
        # Give the big button the keyboard focus without clicking it: press on
        # it, move away, release.
        x, y = INSTANT
        desktop.run("xdotool", "mousemove", "--window", str(program.window), str(x), str(y),
                    "mousedown", "1", "mousemove", "--window", str(program.window), "200", "85",
                    "mouseup", "1")
        speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
        desktop.run("xdotool", "keydown", "space")
        try:
            audio.feed_microphone(self.speech)  # some seconds of key repeats
        finally:
            desktop.run("xdotool", "keyup", "space")
        time.sleep(1.0)
        heard = speaker.stop()
        self.assertEqual(screen_reader.status_text(self.app), desktop.STATUS["Recording"])
        self.assertFalse(os.path.exists(self.path("LastAnnouncement.wav")),
                         "a key repeat stopped the recording")
        self.assertFalse(heard_anything(heard), "a fragment was broadcast")

    # -- two copies --------------------------------------------------------

    def test_a_second_start_in_the_same_folder_brings_the_first_forward(self):
        first = self.start()
        desktop.run("xdotool", "windowminimize", "--sync", str(first.window))
        self.assertEqual(desktop.find_windows(desktop.WINDOW_TITLE), [])
        second = subprocess.run([BINARY], cwd=self.folder, capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(desktop.wait_for(lambda: desktop.find_windows(desktop.WINDOW_TITLE),
                                          5.0), [first.window])
        self.assertEqual(desktop.find_windows("^Parlaro$"), [])
        # The claim does not outlive its process, even a killed one.
        first.process.kill()
        first.process.wait()
        third = self.start()
        self.assertIsNone(third.process.poll())
        # Another folder is another program's.
        other = tempfile.mkdtemp(prefix="parlaro-work-")
        self.addCleanup(shutil.rmtree, other, True)
        fourth = desktop.Program(BINARY, other).start()
        self.addCleanup(fourth.cleanup_process)
        both = desktop.wait_for(lambda: len(desktop.find_windows(desktop.WINDOW_TITLE)) == 2, 10.0)
        self.assertTrue(both, "a program in another folder did not start")

    # -- nothing to announce -------------------------------------------------

    def test_a_muted_microphone_is_told_and_nothing_goes_out(self):
        cases = ((INSTANT, "Nothing was played."), (RECORD, "The preset was not changed."))
        audio.make_tone(self.path("0_preset.wav"), 400, 0.5, rate=16000)
        preset = self.read("0_preset.wav")
        program = self.start()
        desktop.run("pactl", "set-source-mute", "mic", "1")
        self.addCleanup(desktop.run, "pactl", "set-source-mute", "mic", "0")
        for button, what_is_lost in cases:
            with self.subTest(what_is_lost=what_is_lost):
                speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
                self.record(program, button)
                self.expect_box(NOTHING_HEARD + what_is_lost)
                heard = speaker.stop()
                self.assertFalse(heard_anything(heard), "chimes went out around nothing")
                self.assertEqual(self.read("0_preset.wav"), preset)
                # What the recorder wrote is still there to look at.
                self.assertTrue(os.path.exists(self.path("LastAnnouncement.wav")))
                self.assertEqual(screen_reader.status_text(self.app), START_TEXT)

    def test_a_quiet_voice_is_announced(self):
        program = self.start()
        speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
        self.record(program, INSTANT, self.quiet_speech)
        message_seconds = audio.wav_seconds(self.path("LastAnnouncement.wav")) if \
            desktop.wait_for(lambda: os.path.exists(self.path("LastAnnouncement.wav")), 5) else 0
        time.sleep(1.0 + 2 * CHIME_SECONDS + message_seconds + 0.5)
        heard = speaker.stop()
        # Speech touches the chime's pitch for a moment; a chime is a long run.
        chimes = [(a, b) for a, b in audio.spans(audio.tone_levels(heard, CHIME_HZ), 0.005)
                  if b - a + 1 >= CHIME_SECONDS * 100 * 0.5]
        self.assertEqual(len(chimes), 2, f"chimes heard as {chimes}")
        self.assertEqual(screen_reader.box_texts(self.app, 0.5), None)

    def test_a_preset_that_cannot_be_played_plays_nothing_at_all(self):
        header_only = self.path("..header.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", header_only, "trim",
                        "0", "0"], check=True)
        def writes(content):
            def make(path):
                with open(path, "wb") as f:
                    f.write(content)
            return make

        # A named pipe, a device and a folder must not block the window
        # either (its tooltip reads the preset's length too).
        refused = "This preset could not be played"
        cases = (("empty", writes(b""), refused),
                 ("garbage", writes(bytes(range(16))), refused),
                 ("header only", writes(self.read("..header.wav")), refused),
                 ("a named pipe", os.mkfifo, "is not an ordinary file"),
                 ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path),
                  "is not an ordinary file"),
                 ("a folder", os.mkdir, "No message stored in this preset!"))
        program = self.start()
        for name, make, told in cases:
            with self.subTest(preset=name):
                remove_any(self.path("0_preset.wav"))
                make(self.path("0_preset.wav"))
                speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
                program.click(*PLAY)
                self.expect_box(told)
                heard = speaker.stop()
                self.assertFalse(heard_anything(heard), "a chime went out around nothing")

    def test_a_preset_changed_while_it_plays_is_cut_and_told(self):
        # Written over in place or cut short, the file would go out as the
        # start of one message and the rest of another: the announcement
        # stops and says why. Renamed over, the old message plays whole.
        other = self.path("..other.wav")
        audio.make_tone(other, 660, 6, rate=16000)

        def copy_over():
            shutil.copyfile(other, self.path("0_preset.wav"))

        def cut_short():
            os.truncate(self.path("0_preset.wav"), 30000)

        def rename_over():
            shutil.copyfile(other, self.path("..new.wav"))
            os.rename(self.path("..new.wav"), self.path("0_preset.wav"))

        changed = "was changed while it was played"
        cases = (("copied over", copy_over, True), ("cut short", cut_short, True),
                 ("renamed over", rename_over, False))
        program = self.start()
        for name, change, cut in cases:
            for caller in ("window", "command line"):
                with self.subTest(change=name, caller=caller):
                    shutil.copy(self.long_tone, self.path("0_preset.wav"))
                    speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
                    call = None
                    if caller == "window":
                        program.click(*PLAY)
                    else:
                        call = subprocess.Popen([BINARY, "--play-preset", "1"], cwd=self.folder,
                                                stderr=subprocess.PIPE, text=True)
                    time.sleep(2.0)
                    change()
                    if caller == "window" and cut:
                        self.expect_box(changed)
                    said = ""
                    if call is not None:
                        said = call.communicate(timeout=60)[1].strip()
                        self.assertEqual(call.returncode, 1 if cut else 0, said)
                    elif not cut:
                        desktop.wait_for(lambda: screen_reader.status_text(self.app)
                                         == desktop.STATUS["Done"], 30.0)
                    time.sleep(0.8)
                    heard = speaker.stop()
                    message = audio.spans(audio.tone_levels(heard, 330), 0.005)
                    spliced = audio.spans(audio.tone_levels(heard, 660), 0.005)
                    self.assertEqual(spliced, [], "the new file's sound went out")
                    length = sum(b - a + 1 for a, b in message) / 100
                    if call is not None:
                        self.assertIn(changed if cut else "Played Announcement #1.", said)
                    if cut:
                        self.assertLess(length, 5.0, "the message played on")
                        self.assertFalse(heard_anything(heard[-int(0.4 * audio.RATE):]),
                                         "sound went on after the cut")
                    else:
                        self.assertAlmostEqual(length, 20.0, delta=0.05)

    def test_a_broken_chime_is_left_out_and_told(self):
        audio.make_tone(self.path("0_preset.wav"), 330, 1.0, rate=16000)
        cases = {"empty": lambda path: open(path, "wb").close(),
                 "a folder": os.mkdir,
                 "a named pipe": os.mkfifo}
        program = self.start()
        for name, make in cases.items():
            with self.subTest(opening_chime=name):
                remove_any(self.path("tone_chime1.wav"))
                make(self.path("tone_chime1.wav"))
                speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
                program.click(*PLAY)
                text = self.expect_box("without its opening chime", "tone_chime1.wav")
                done = subprocess.run([BINARY, "--play-preset", "1"], cwd=self.folder,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("without its opening chime", done.stderr)
                time.sleep(0.8)
                heard = speaker.stop()
                message = audio.spans(audio.tone_levels(heard, 330), 0.005)
                chimes = audio.spans(audio.tone_levels(heard, CHIME_HZ), 0.005)
                self.assertEqual(len(message), 2, f"messages heard as {message}; box: {text}")
                # Only the closing chime of each, right after its message.
                self.assertEqual(len(chimes), 2, f"chimes heard as {chimes}")
                for (_, message_end), (chime_start, _) in zip(message, chimes):
                    self.assertLess(abs(chime_start - message_end), 5)

    # -- stopping a broadcast ------------------------------------------------

    def test_close_and_escape_silence_a_playing_preset_at_once(self):
        cases = (("close box", ["wmctrl", "-i", "-c"]), ("alt+F4", ["alt+F4"]),
                 ("Escape", ["Escape"]))
        shutil.copy(self.long_tone, self.path("0_preset.wav"))
        for name, action in cases:
            with self.subTest(action=name):
                program = self.start()
                speaker = audio.SpeakerCapture(self.path("..speaker.raw"))
                program.click(*PLAY)
                time.sleep(2.0)
                if action[0] == "wmctrl":
                    acted_at = speaker.seconds_so_far()
                    desktop.run(*action, hex(program.window))
                else:
                    desktop.run("xdotool", "windowactivate", "--sync", str(program.window))
                    acted_at = speaker.seconds_so_far()
                    desktop.run("xdotool", "key", action[0])
                if name == "Escape":
                    time.sleep(1.0)
                    self.assertIsNone(program.process.poll())
                    self.assertEqual(screen_reader.status_text(self.app), START_TEXT)
                    program.cleanup_process()
                else:
                    status = program.wait_exit(5.0)
                    output = program.output()
                    program.cleanup_process()
                    self.assertEqual(status, 0, output)
                time.sleep(0.5)
                heard = speaker.stop()
                self.assertTrue(heard_anything(heard), "the preset never played")
                print(f"{name}: silent {last_loud_second(heard) - acted_at:.3f} s after the action")
                self.assertLess(last_loud_second(heard) - acted_at, 0.3,
                                "the speaker went on playing")

    def test_the_window_answers_the_window_manager_while_it_plays(self):
        shutil.copy(self.long_tone, self.path("0_preset.wav"))
        program = self.start()
        program.click(*PLAY)
        time.sleep(1.5)
        answered = program.ping_seconds()
        self.assertIsNotNone(answered, "the window did not answer the ping")
        print(f"ping answered after {answered * 1000:.0f} ms during playback")
        self.assertLess(answered, 1.0)

    # -- storing presets -----------------------------------------------------

    def test_a_preset_is_stored_in_a_deep_folder_and_without_file_locks(self):
        deep = self.folder
        while len(deep) < 1100:
            deep = os.path.join(deep, "a-rather-long-folder-name-for-the-announcements")
        os.makedirs(deep)
        self.add_chimes(deep)
        cases = [("deep folder", deep, None)]
        if NO_FILE_LOCKS:
            plain = tempfile.mkdtemp(prefix="parlaro-work-")
            self.addCleanup(shutil.rmtree, plain, True)
            self.add_chimes(plain)
            cases.append(("no file locks", plain, {
                "LD_PRELOAD": NO_FILE_LOCKS,
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                ":verify_asan_link_order=0"}))
        for name, folder, env in cases:
            with self.subTest(case=name):
                program = self.start(folder, env)
                self.record(program, RECORD)
                stored = desktop.wait_for(lambda: os.path.exists(self.path("0_preset.wav", folder)),
                                          5.0)
                self.assertTrue(stored, program.output())
                self.assertEqual(self.read("0_preset.wav", folder),
                                 self.read("LastAnnouncement.wav", folder))
                self.assertEqual(screen_reader.box_texts(self.app, 0.5), None)
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])
                program.cleanup_process()

    def test_a_failed_store_names_the_preset_and_keeps_it(self):
        os.mkdir(self.path("2_preset.wav"))  # cannot be replaced by a file
        program = self.start()
        program.click(*desktop.SELECTOR_ARROW)
        time.sleep(0.5)
        desktop.run("xdotool", "key", "Down", "Down", "Return")
        time.sleep(0.3)
        self.record(program, RECORD)
        self.expect_box('The recording could not be stored in "Announcement #3"',
                        "The preset was not changed.")
        self.assertTrue(os.path.isdir(self.path("2_preset.wav")))

    def test_a_removed_working_folder_is_named_and_used_again_once_back(self):
        program = self.start()
        shutil.rmtree(self.folder)
        program.click(*PLAY)
        self.expect_box(f'The working folder "{self.folder}" is no longer there')
        program.click(*RECORD)
        self.expect_box(f'The working folder "{self.folder}" is no longer there')
        os.mkdir(self.folder)
        self.add_chimes(self.folder)
        self.record(program, RECORD)
        self.assertTrue(desktop.wait_for(lambda: os.path.exists(self.path("0_preset.wav")), 5.0))
        self.assertEqual(screen_reader.box_texts(self.app, 0.5), None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
