"""parlaro-schedule as a user meets it: it writes systemd user timer and
service units that systemd-analyze accepts, refuses bad input, keeps each
folder's schedules apart, and a systemd user manager of the test's own runs
them: the folder's name arrives as it was given, a timer fires, remove
leaves nothing failed behind, and the service plays the preset in the
parlaro that works in the folder."""

import os
import re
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
NORMALIZED = "Mon..Fri *-*-* 17:55:00"
SYSTEMD = "/lib/systemd/systemd"

# What a service and a timer hold, line by line: nothing else may appear.
SERVICE_KEYS = ["[Unit]", "Description", "", "[Service]", "Type", "Environment",
                "Environment", "SyslogIdentifier", "ExecStart"]
TIMER_KEYS = ["[Unit]", "Description", "", "[Timer]", "OnCalendar", "AccuracySec",
              "Persistent", "", "[Install]", "WantedBy"]

# Folders whose names systemd would change or split if they were not quoted.
HOSTILE_FOLDERS = (
    "a%hb",
    "a%%b",
    'say "hello"',
    "it's",
    "back\\slash",
    "back\\nslash",
    "with  spaces ",
    "$HOME and ${HOME}",
    "trailing\\",
    "Café ñ 日本",
    "%h\\\"$HOME'\\",
)


class UserManager:
    """A systemd user manager of the test's own, on a private runtime folder.
    It starts only the timers: the sound servers the system enables for
    users would otherwise start too."""

    def __init__(self, env, log):
        self.env, self.log, self.process = env, log, None

    def start(self):
        command = [SYSTEMD, "--user", "--unit=timers.target"]
        if not os.path.isdir("/run/systemd/system"):
            # systemd runs as a user manager only where it booted the system;
            # in a container without, a private mount gives it the marker.
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system'
                       ' && exec "$0" "$@"'] + command
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(command, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT)
        running = desktop.wait_for(lambda: self.process.poll() is not None or self.state()
                                   in ("running", "degraded"), limit=60)
        if self.process.poll() is not None:
            with open(self.log, errors="replace") as log:
                return f"no systemd user manager can run here: {log.read().strip()}"
        if not running:
            raise AssertionError(f"the user manager does not answer: {self.state()}")
        return None

    def state(self):
        # Not is-system-running: it says "offline" where /proc/1 is not ours.
        return self.systemctl("show", "-P", "SystemState").stdout.strip()

    def systemctl(self, *args):
        return subprocess.run(["systemctl", "--user"] + list(args), env=self.env,
                              capture_output=True, text=True, timeout=60)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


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
        self.manager = None

    def start_manager(self):
        # systemctl reaches this manager through its private socket, not
        # through the desktop's session bus, where no manager is.
        bus = self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # The services get the manager's environment: none of the folder or
        # the caller, so that what arrives comes from the unit.
        env = dict(self.env, PARLARO_BINARY=BINARY)
        env.pop("PARLARO_FOLDER")
        self.manager = UserManager(env, os.path.join(self.scratch, "manager.log"))
        self.addCleanup(self.manager.stop)
        reason = self.manager.start()
        if reason:
            self.skipTest(reason)
        if bus:
            # The services reach the desktop's parlaro on its bus.
            self.manager.systemctl("set-environment", f"DBUS_SESSION_BUS_ADDRESS={bus}")
        return self.manager

    def stand_in_launcher(self):
        """A launcher, in a folder whose name systemd would change if it were
        not quoted, that keeps its arguments, folder and caller."""
        folder = os.path.join(self.scratch, "bin $HOME %h é")
        os.makedirs(folder)
        path = os.path.join(folder, "launcher")
        self.record = os.path.join(self.scratch, "record")
        self.launcher_status = os.path.join(self.scratch, "launcher-status")
        with open(path, "w") as f:
            f.write(f"""#!/bin/sh
{{ printf '%s\\0' "$0" "$@"; printf '%s\\0' "${{PARLARO_FOLDER-unset}}" \\
    "${{PARLARO_CALLER-unset}}"; }} >"{self.record}.part"
mv "{self.record}.part" "{self.record}"
exit "$(cat "{self.launcher_status}" 2>/dev/null || echo 0)"
""")
        os.chmod(path, 0o755)
        self.env["PARLARO_LAUNCHER"] = path
        return path

    def recorded_call(self):
        """(arguments, folder, caller) of the stand-in's last call."""
        with open(self.record, "rb") as f:
            *arguments, folder, caller, end = f.read().split(b"\0")
        self.assertEqual(end, b"")
        return arguments, folder, caller

    def schedule(self, *args, **env):
        environment = dict(self.env)
        for key, value in env.items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        done = subprocess.run([SCHEDULE] + list(args), env=environment, capture_output=True,
                              cwd=self.scratch, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def unit_files(self):
        return sorted(os.listdir(self.units)) if os.path.isdir(self.units) else []

    def timers(self):
        return [name[:-len(".timer")] for name in self.unit_files() if name.endswith(".timer")]

    def add(self, calendar=CALENDAR, preset="3", **env):
        before = set(self.timers())
        status, out, err = self.schedule("add", calendar, preset, **env)
        # Without a user manager the units are written and the user is told
        # how to start them.
        self.assertEqual(status, 0 if self.manager else 1, err)
        added = set(self.timers()) - before
        self.assertLessEqual(len(added), 1, self.unit_files())
        return added.pop() if added else None

    def unit(self, name):
        with open(os.path.join(self.units, name), "rb") as f:
            return f.read().decode()

    def check_units(self, name):
        """The units hold their own lines and nothing else, and systemd
        finds nothing wrong with them."""
        for suffix, keys in ((".service", SERVICE_KEYS), (".timer", TIMER_KEYS)):
            lines = self.unit(name + suffix).split("\n")
            self.assertEqual([line.split("=", 1)[0] for line in lines[:-1]], keys, lines)
            self.assertEqual(lines[-1], "")
        verified = subprocess.run(
            ["systemd-analyze", "verify", "--user", os.path.join(self.units, name + ".timer"),
             os.path.join(self.units, name + ".service")],
            env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(verified.stderr.strip(), "")

    def next_elapse(self, calendar):
        shown = subprocess.run(["systemd-analyze", "calendar", calendar], capture_output=True,
                               text=True, timeout=60, check=True).stdout
        return re.search(r"^ *Next elapse: (.*)$", shown, re.M).group(1)

    def test_bad_input_is_refused_and_writes_nothing(self):
        pwned = os.path.join(self.scratch, "pwned")
        added_line = f"\nExecStartPre=/bin/touch {pwned}"
        quoted_launcher = os.path.join(self.scratch, 'say "hi"', "launcher")
        os.makedirs(os.path.dirname(quoted_launcher))
        shutil.copy(LAUNCHER, quoted_launcher)
        cases = (
            # Calendars
            (("add", "Mon..Fri 25:00", "3"), {}, "is not a calendar expression"),
            (("add", "sometimes", "3"), {}, "is not a calendar expression"),
            (("add", "daily %h", "3"), {}, "is not a calendar expression"),
            (("add", "%", "3"), {}, "is not a calendar expression"),
            (("add", "2020-01-01 10:00", "3"), {}, "is in the past: it would never play"),
            (("add", "daily" + added_line, "3"), {}, "must be one line"),
            (("add", "daily\rExecStartPre=/bin/true", "3"), {}, "must be one line"),
            (("add", "--version", "3"), {}, 'there is no option "--version"'),
            (("add", "-1 day", "3"), {}, 'there is no option "-1 day"'),
            # Presets
            (("add", CALENDAR, "0"), {}, 'there is no preset "0"'),
            (("add", CALENDAR, "10"), {}, 'there is no preset "10"'),
            (("add", CALENDAR, "x"), {}, 'there is no preset "x"'),
            (("add", CALENDAR, "1;rm"), {}, 'there is no preset "1;rm"'),
            (("add", CALENDAR, ""), {}, 'there is no preset ""'),
            (("add", CALENDAR, "-1"), {}, 'there is no option "-1"'),
            # Folders and the launcher
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": self.folder + added_line},
             "the folder's name holds a line break or another control character"),
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": self.folder + "\r"},
             "the folder's name holds a line break or another control character"),
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": self.folder + "\ta\x1b[2J"},
             "the folder's name holds a line break or another control character"),
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": self.folder + "\u0085"},
             "the folder's name holds a line break or another control character"),
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": self.folder + "\udcff"},
             "the folder's name is not valid UTF-8"),
            (("add", CALENDAR, "3"), {"PARLARO_FOLDER": None, "HOME": None,
                                      "XDG_DATA_HOME": None}, "there is no folder to play in"),
            (("add", CALENDAR, "3"), {"PARLARO_LAUNCHER": quoted_launcher},
             "systemd does not run a program whose path holds a quote or a backslash"),
            (("add", CALENDAR, "3"), {"PARLARO_LAUNCHER": LAUNCHER + "\nExecStartPre=/bin/true"},
             "the launcher's name holds a line break"),
            (("add", CALENDAR, "3"), {"PARLARO_LAUNCHER": self.scratch + "/none"},
             "there is no launcher to run"),
            # The rest
            (("add", CALENDAR), {}, "Usage:"),
            (("add", CALENDAR, "3", "4"), {}, "Usage:"),
            (("remove", "ssh-agent"), {}, "is not a schedule of parlaro's"),
            (("remove", "--all"), {}, 'there is no option "--all"'),
            (("remove", "parlaro-preset3-00000000"), {}, "there is no schedule"),
            (("sometime",), {}, "Usage:"),
        )
        for args, env, reason in cases:
            with self.subTest(args=args, env=env):
                status, out, err = self.schedule(*args, **env)
                self.assertEqual(status, 1 if "there is no schedule" in reason else 2, err)
                self.assertIn(reason, err)
                self.assertEqual(out, "")
                self.assertEqual(self.unit_files(), [])
                self.assertFalse(os.path.exists(pwned))
                shutil.rmtree(self.units, True)

    def test_help_anywhere_prints_the_usage_and_does_nothing_else(self):
        for args in (("--help",), ("-h",), ("add", "--help", "5"), ("add", CALENDAR, "3", "-h"),
                     ("list", "--help"), ("remove", "--help")):
            with self.subTest(args=args):
                status, out, err = self.schedule(*args)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("Usage: parlaro-schedule add CALENDAR PRESET\n"),
                                out)
                for part in ("-h, --help", "PARLARO_FOLDER", "Exit status:"):
                    self.assertIn(part, out)
                self.assertEqual(self.unit_files(), [])

    def test_without_a_manager_the_units_are_written_and_listed_with_computed_times(self):
        name = self.add()
        self.assertRegex(name, r"^parlaro-preset3-[0-9a-f]{8}$")
        self.check_units(name)
        timer, service = self.unit(name + ".timer"), self.unit(name + ".service")
        self.assertIn(f"OnCalendar={NORMALIZED}\n", timer)
        self.assertIn("Persistent=false\n", timer)
        self.assertIn("AccuracySec=1s\n", timer)
        self.assertIn(f'ExecStart="{LAUNCHER}" --play-preset 3\n', service)
        self.assertIn("Environment=PARLARO_CALLER=timer\n", service)
        self.assertIn(f'Environment="PARLARO_FOLDER={self.folder}"\n', service)
        self.assertIn("SyslogIdentifier=parlaro\n", service)
        status, _, err = self.schedule("add", CALENDAR, "3")
        self.assertIn(f"systemctl --user daemon-reload && systemctl --user enable --now "
                      f"{name}.timer", err)

        # The same preset at the same times, however written, is the same
        # schedule.
        self.assertIsNone(self.add(NORMALIZED))
        status, out, err = self.schedule("list")
        self.assertEqual((status, out), (0, f"{name}\tpreset 3\t{NORMALIZED}\tnext "
                                            f"{self.next_elapse(CALENDAR)}\t{self.folder}\n"))
        self.assertIn("no systemd user manager answers: the next times are computed", err)

        status, out, err = self.schedule("remove", name)
        self.assertEqual((status, out), (0, f"{name}: removed\n"), err)
        self.assertEqual(self.unit_files(), [])
        self.assertEqual(self.schedule("list"), (0, "", ""))

    def test_the_folders_name_arrives_as_it_was_given(self):
        manager = self.start_manager()
        launcher = self.stand_in_launcher()
        for given in HOSTILE_FOLDERS:
            # A relative folder is the one where the schedule was made.
            for folder in (os.path.join(self.folder, given), given):
                with self.subTest(folder=folder):
                    # Each case on its own, whatever the one before left.
                    for name in self.timers():
                        self.schedule("remove", name)
                    name = self.add(PARLARO_FOLDER=folder)
                    self.check_units(name)
                    expected = os.path.join(self.scratch, folder)
                    if os.path.exists(self.record):
                        os.remove(self.record)
                    started = manager.systemctl("start", name + ".service")
                    self.assertEqual(started.returncode, 0, started.stderr)
                    self.assertEqual(self.recorded_call(),
                                     ([os.fsencode(launcher), b"--play-preset", b"3"],
                                      os.fsencode(expected), b"timer"))
                    status, out, _ = self.schedule("list")
                    self.assertEqual(status, 0)
                    self.assertEqual(out.rstrip("\n").split("\t")[-1], expected)
                    self.assertEqual(self.schedule("remove", name)[0], 0)

    def test_each_folder_has_its_own_schedules(self):
        self.start_manager()
        other = os.path.join(self.scratch, "other")
        first, second = self.add(), self.add(PARLARO_FOLDER=other)
        self.assertIsNotNone(second)
        self.assertNotEqual(first, second)
        self.assertIsNone(self.add(PARLARO_FOLDER=other))
        status, out, _ = self.schedule("list")
        self.assertEqual(status, 0)
        next_time = self.next_elapse(CALENDAR)
        self.assertEqual(sorted(out.splitlines()), sorted([
            f"{first}\tpreset 3\t{NORMALIZED}\tnext {next_time}\t{self.folder}",
            f"{second}\tpreset 3\t{NORMALIZED}\tnext {next_time}\t{other}"]))

    def test_a_timer_fires(self):
        manager = self.start_manager()
        launcher = self.stand_in_launcher()
        name = self.add("*:*:0/2", "5")
        self.assertEqual(manager.systemctl("is-enabled", name + ".timer").stdout, "enabled\n")
        self.assertEqual(manager.systemctl("is-active", name + ".timer").stdout, "active\n")
        self.assertTrue(desktop.wait_for(lambda: os.path.exists(self.record), limit=60))
        self.assertEqual(self.recorded_call(),
                         ([os.fsencode(launcher), b"--play-preset", b"5"],
                          os.fsencode(self.folder), b"timer"))

        status, out, err = self.schedule("remove", name)
        self.assertEqual((status, out), (0, f"{name}: removed\n"), err)
        self.assertNotIn(name + ".timer",
                         manager.systemctl("list-units", "--all", "--no-legend").stdout)

    def test_remove_leaves_nothing_failed(self):
        manager = self.start_manager()
        self.stand_in_launcher()
        # The launcher fails, as it does when no parlaro works in the folder.
        with open(self.launcher_status, "w") as f:
            f.write("1\n")
        name = self.add()
        self.assertNotEqual(manager.systemctl("start", name + ".service").returncode, 0)
        self.assertIn(name + ".service", manager.systemctl("--failed", "--no-legend").stdout)

        status, out, err = self.schedule("remove", name)
        self.assertEqual((status, out), (0, f"{name}: removed\n"), err)
        self.assertEqual(self.unit_files(), [])
        self.assertEqual(manager.systemctl("--failed", "--no-legend").stdout, "")
        self.assertNotIn(name, manager.systemctl("list-units", "--all", "--no-legend").stdout)
        self.assertEqual(self.schedule("list"), (0, "", ""))

    def test_the_service_plays_the_preset_in_the_running_program(self):
        manager = self.start_manager()
        audio.make_tone(os.path.join(self.folder, "tone_chime1.wav"), CHIME1_HZ, CHIME_SECONDS)
        audio.make_tone(os.path.join(self.folder, "tone_chime2.wav"), CHIME2_HZ, CHIME_SECONDS)
        speech = audio.make_speech(os.path.join(self.scratch, "speech.wav"), audio.SPEECH)
        subprocess.run(["sox", speech, "-r", "16000", "-c", "1", "-b", "16",
                        os.path.join(self.folder, "2_preset.wav")], check=True)
        message_seconds = audio.wav_seconds(os.path.join(self.folder, "2_preset.wav"))
        service = self.add() + ".service"

        # No parlaro in the folder: refused, and no window opens.
        started = manager.systemctl("start", service)
        self.assertNotEqual(started.returncode, 0)
        self.assertEqual(manager.systemctl("show", "-P", "ExecMainStatus", service).stdout, "1\n")
        self.assertEqual(desktop.find_windows(desktop.WINDOW_TITLE), [])

        # One runtime folder for the session and its manager, as logind
        # gives them: the folder's socket is found there.
        program = desktop.Program(BINARY, self.folder,
                                  env={"XDG_RUNTIME_DIR": self.env["XDG_RUNTIME_DIR"]}).start()
        self.addCleanup(program.cleanup_process)
        speaker = audio.SpeakerCapture(os.path.join(self.scratch, "speaker.raw"))
        started = manager.systemctl("start", service)
        time.sleep(CHIME_SECONDS + 0.5)
        heard = speaker.stop()
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertEqual(manager.systemctl("show", "-P", "ExecMainStatus", service).stdout, "0\n")
        self.assertEqual(audio.announcement_problems(heard, message_seconds, CHIME1_HZ,
                                                     CHIME2_HZ, CHIME_SECONDS), [])
        self.assertIn("Announcement #3 ended (from the timer).", program.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
