"""The test desktop's sound devices on a private PulseAudio that a long run
owns, so that it can do what a day of use does to a desktop: plug in a new
speaker and microphone and make them the defaults, and restart the sound
server. Run it on a test desktop started with --no-sound; it points
PULSE_SERVER at its own server for everything started afterwards.

Each speaker is a null sink played to (record its monitor), each microphone
a remapped monitor of a null sink that is fed, as scripts/test-desktop.sh
makes them; the server itself is scripts/sound-server.sh."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOUND_SERVER = os.path.join(ROOT, "scripts", "sound-server.sh")


class Devices:
    """One plugged-in pair: a speaker and a microphone, with the sink that
    feeds the microphone."""

    def __init__(self, number):
        suffix = "" if number == 1 else str(number)
        self.speaker = f"speaker{suffix}"
        self.feed = f"micfeed{suffix}"
        self.microphone = f"mic{suffix}"

    def setup_lines(self):
        # norewinds=1: the monitor then records exactly what the sink plays
        # (see scripts/test-desktop.sh).
        return [f"load-module module-null-sink sink_name={self.speaker} norewinds=1",
                f"load-module module-null-sink sink_name={self.feed}",
                f"load-module module-remap-source source_name={self.microphone}"
                f" master={self.feed}.monitor"]

    def sinks(self):
        return [self.speaker, self.feed]


class PluggedSound:
    """A private PulseAudio with the desktop's first speaker and microphone;
    more can be plugged in, and a restart brings back every device plugged
    in so far with the same defaults, as a desktop's server restores them."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="parlaro-plugged-sound-")
        self.address = f"unix:{self.folder}/runtime/pulse/native"
        os.environ["PULSE_SERVER"] = self.address
        self.plugged = [Devices(1)]
        self.server = None
        self._start()

    @property
    def current(self):
        """The devices plugged in last: the defaults."""
        return self.plugged[-1]

    def pactl(self, *args, check=True):
        done = subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=10)
        if check and done.returncode != 0:
            raise RuntimeError(f"pactl {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def plug_in(self):
        """A new speaker and microphone appear and become the defaults;
        returns them."""
        devices = Devices(len(self.plugged) + 1)
        self.plugged.append(devices)
        for line in devices.setup_lines():
            self.pactl(*line.split())
        self._make_defaults()
        self._keep_prompt(devices.sinks())
        return devices

    def restart(self):
        """Ends the server as a desktop's service manager does (SIGTERM) and
        starts it again with the same devices and defaults."""
        self._stop_server()
        self._start()

    def pid(self):
        return self.server.pid

    def close(self):
        self._stop_server()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _start(self):
        lines = [line for devices in self.plugged for line in devices.setup_lines()]
        self.server = subprocess.Popen(
            [SOUND_SERVER, "run", self.folder], stdin=subprocess.PIPE, text=True)
        self.server.stdin.write("\n".join(lines) + "\n")
        self.server.stdin.close()
        end = time.monotonic() + 10
        while self.pactl("info", check=False) == "" and time.monotonic() < end:
            time.sleep(0.05)
        self.pactl("info")
        self._make_defaults()
        self._keep_prompt([sink for devices in self.plugged for sink in devices.sinks()])

    def _make_defaults(self):
        self.pactl("set-default-sink", self.current.speaker)
        self.pactl("set-default-source", self.current.microphone)

    def _keep_prompt(self, sinks):
        """Keeps the null sinks handing out audio promptly (their monitors
        recorded for as long as the server runs)."""
        subprocess.run([SOUND_SERVER, "keep-sinks-prompt", *sinks], check=True, timeout=10)

    def _stop_server(self):
        if self.server is not None and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait(timeout=10)
