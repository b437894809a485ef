"""parlaro-schedule as a user meets it: it writes systemd user timer and
service units that systemd-analyze accepts, lists and removes them, refuses
bad input, and the service's own command, run as systemd would run it,
plays the preset in the parlaro that works in the folder."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import audio  # noqa: E402
import desktop  # noqa: E402

SCHEDULE, LAUNCHER, BINARY = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:4]
CHIME1_HZ, CHIME2_HZ, CHIME_SECONDS = 880, 1320, 0.4
CALENDAR = "Mon..Fri 17:55"


class ScheduleTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="parlaro-schedule-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.folder = os.path.join(self.scratch, "work")
        os.makedirs(self.folder)
        self.units = os.path.join(self.scratch, "config", "systemd", "user")
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=self.scratch,
                        XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
                        XDG_RUNTIME_DIR=runtime, PARLARO_LAUNCHER=LAUNCHER,
                        PARLARO_FOLDER=self.folder)
        self.env.pop("PARLARO_CALLER", None)

    def schedule(self, *args):
        done = subprocess.run([SCHEDULE] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def unit_files(self):
        return sorted(os.listdir(self.units)) if os.path.isdir(self.units) else []

    def manager_answers(self):
        return subprocess.run(["systemctl", "--user", "show-environment"], env=self.env,
                              capture_output=True, timeout=30).returncode == 0

    def add(self):
        status, out, err = self.schedule("add", CALENDAR, "3")
        # Without a user manager the units are written and the user is told
        # how to start them.
        self.assertEqual(status, 0 if self.manager_answers() else 1, err)
        timers = [name for name in self.unit_files() if name.endswith(".timer")]
        self.assertEqual(len(timers), 1, self.unit_files())
        return timers[0][:-len(".timer")]

    def unit(self, name):
        with open(os.path.join(self.units, name)) as f:
            return f.read()

    def test_bad_input_is_refused_and_writes_nothing(self):
        cases = (
            (("add", "Mon..Fri 25:00", "3"), 2, "is not a calendar expression"),
            (("add", "sometimes", "3"), 2, "is not a calendar expression"),
            (("add", CALENDAR, "0"), 2, "there is no preset \"0\""),
            (("add", CALENDAR, "10"), 2, "there is no preset \"10\""),
            (("add", CALENDAR, "x"), 2, "there is no preset \"x\""),
            (("add", CALENDAR), 2, "Usage:"),
            (("add", CALENDAR, "3", "4"), 2, "Usage:"),
            (("remove", "ssh-agent"), 2, "is not a schedule of parlaro's"),
            (("remove", "parlaro-preset3-00000000"), 1, "there is no schedule"),
            (("sometime",), 2, "Usage:"),
        )
        for args, expected, reason in cases:
            with self.subTest(args=args):
                status, _, err = self.schedule(*args)
                self.assertEqual(status, expected, err)
                self.assertIn(reason, err)
                self.assertEqual(self.unit_files(), [])

    def test_add_writes_units_systemd_accepts_then_list_and_remove(self):
        name = self.add()
        self.assertRegex(name, r"^parlaro-preset3-[0-9a-f]{8}$")
        timer, service = self.unit(name + ".timer"), self.unit(name + ".service")
        self.assertIn(f"OnCalendar={CALENDAR}\n", timer)
        self.assertIn("Persistent=false\n", timer)
        self.assertIn("AccuracySec=1s\n", timer)
        self.assertIn(f'ExecStart="{LAUNCHER}" --play-preset 3\n', service)
        self.assertIn("Environment=PARLARO_CALLER=timer\n", service)
        self.assertIn(f'Environment="PARLARO_FOLDER={self.folder}"\n', service)
        self.assertIn("SyslogIdentifier=parlaro\n", service)

        verified = subprocess.run(
            ["systemd-analyze", "verify", "--user", os.path.join(self.units, name + ".timer"),
             os.path.join(self.units, name + ".service")],
            env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(verified.stderr.strip(), "")

        # The same preset at the same times is the same schedule.
        self.assertEqual(self.add(), name)
        status, out, _ = self.schedule("list")
        self.assertEqual((status, out), (0, f"{name}\tpreset 3\t{CALENDAR}\n"))

        status, out, err = self.schedule("remove", name)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.unit_files(), [])
        self.assertEqual(self.schedule("list")[:2], (0, ""))

    def service_command(self, name):
        """The service's command and environment, as systemd would run them."""
        service = self.unit(name + ".service")
        command = shlex.split(re.search(r"^ExecStart=(.*)$", service, re.M).group(1))
        env = dict(os.environ, PARLARO_BINARY=BINARY)
        env.pop("PARLARO_FOLDER", None)
        for line in re.findall(r"^Environment=(.*)$", service, re.M):
            key, value = shlex.split(line)[0].split("=", 1)
            env[key] = value
        return command, env

    def test_the_services_command_plays_the_preset_in_the_running_program(self):
        audio.make_tone(os.path.join(self.folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(self.folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        speech = audio.make_speech(os.path.join(self.scratch, "speech.wav"), audio.SPEECH)
        subprocess.run(["sox", speech, "-r", "16000", "-c", "1", "-b", "16",
                        os.path.join(self.folder, "2_preset.wav")], check=True)
        message_seconds = audio.wav_seconds(os.path.join(self.folder, "2_preset.wav"))
        command, env = self.service_command(self.add())

        # No parlaro in the folder: refused, and no window opens.
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("No parlaro works in this folder: nothing was played.", done.stderr)
        self.assertEqual(desktop.find_windows(desktop.WINDOW_TITLE), [])

        program = desktop.Program(BINARY, self.folder).start()
        self.addCleanup(program.cleanup_process)
        speaker = audio.SpeakerCapture(os.path.join(self.scratch, "speaker.raw"))
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=90)
        time.sleep(CHIME_SECONDS + 0.5)
        heard = speaker.stop()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.strip(), "parlaro: Played Announcement #3.")
        self.assertEqual(audio.announcement_problems(heard, message_seconds, CHIME1_HZ,
                                                     CHIME2_HZ, CHIME_SECONDS), [])
        self.assertIn("Announcement #3 ended (from the timer).", program.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
