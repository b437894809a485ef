"""Rooms on 127.0.0.1 for the tests and the bench: the sending desktop's
default output carried to the rooms by the engines that scripts/rooms/ sets
up, Snapcast for two rooms in step or a tunnel sink for one room. Both rooms
play into one private sound server, each into its own channel of the null
sink "heard", so that one recording of its monitor hears every room against
one clock. Nothing listens on any address but 127.0.0.1, and nothing is
announced by multicast (no system bus for the engines' zeroconf)."""

import array
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import audio

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ROOM_SCRIPTS = os.path.join(ROOT, "scripts", "rooms")
SOUND_SERVER = os.path.join(ROOT, "scripts", "sound-server.sh")
LOOPBACK = "127.0.0.1"
ROOM_SINKS = ("room1", "room2", "room3")
# Each room's channel of the sink "heard".
ROOM_CHANNELS = ("front-left", "front-right", "front-center")
# What the desktop sends is recorded with a latency no lower than its player
# asks for: a sink's latency follows the lowest asked of it, its monitor's
# recordings included, and a tunnel then holds no more than that for the
# room, too little on a busy machine.
SENT_CAPTURE_LATENCY_MSEC = 250
# The rooms count as in step when a click reaches them this close together:
# snapclient keeps them within a millisecond or two, a player that misjudged
# its speaker plays some 140 ms apart, and the tests allow 20 ms.
IN_STEP_SECONDS = 0.010
IN_STEP_TRIES = 4
CLICK_HZ = 3000
CLICK_LEVEL = 3000 / 32768  # where the click begins
# From the click until every room has played it: Snapcast's 1 s buffer, the
# pipes on the way and the rooms' players (up to 2 s on a busy machine), with
# room to spare.
CLICK_HEARD_SECONDS = 4.0


def free_port():
    """A TCP port on 127.0.0.1 that nobody listens on just now."""
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def wait_for(condition, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} within {limit} s")


def pactl(address, *args):
    """pactl against the server at `address` (None: this desktop's)."""
    env = dict(os.environ)
    if address:
        env["PULSE_SERVER"] = address
    return subprocess.run(["pactl", *args], env=env, capture_output=True, text=True, timeout=10)


def record_rooms(address, count, path):
    """Records every room, one channel each, from the rooms' server at
    `address` into `path` (raw); the recording runs until it is ended."""
    return subprocess.Popen(
        ["parecord", "--raw", "--format=s16le", f"--rate={audio.RATE}", f"--channels={count}",
         "--latency-msec=20", "-d", "heard.monitor", path],
        env=dict(os.environ, PULSE_SERVER=address))


def read_rooms(path, count, since=0):
    """Each room's samples as floats from a recording of record_rooms(),
    from frame `since` on."""
    samples = array.array("h")
    frame = 2 * count
    with open(path, "rb") as f:
        f.seek(since * frame)
        data = f.read()
    samples.frombytes(data[:len(data) // frame * frame])
    return [[s / 32768.0 for s in samples[channel::count]] for channel in range(count)]


class PrivateServer:
    """A private PulseAudio (scripts/sound-server.sh) in `folder`."""

    def __init__(self, folder, setup):
        self.folder = folder
        self.address = f"unix:{folder}/runtime/pulse/native"
        self.process = subprocess.Popen([SOUND_SERVER, "run", folder], stdin=subprocess.PIPE,
                                        text=True)
        self.process.stdin.write(setup)
        self.process.stdin.close()
        try:
            wait_for(lambda: pactl(self.address, "info").returncode == 0, 10,
                     "the rooms' sound server did not start")
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)


class Rooms:
    """The sending desktop (the sound server of this environment) joined to
    `count` rooms (two or three) by `engine`: "snapcast" (every room) or
    "tunnel" (room 1)."""

    def __init__(self, engine, settle_seconds=5.0, count=2):
        self.engine = engine
        self.count = count
        self.sinks = ROOM_SINKS[:count]
        self.folder = tempfile.mkdtemp(prefix="parlaro-rooms-")
        self.port = free_port()
        self.control_port = free_port()
        self.clients = {}
        self.processes = []
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.folder}/no-bus")
        self.server = PrivateServer(os.path.join(self.folder, "rooms"),
                                    f"load-module module-null-sink sink_name=heard channels={count}"
                                    f" channel_map={','.join(ROOM_CHANNELS[:count])}\n")
        try:
            # "heard" delivers promptly before the rooms' sinks are made on it
            # and any room plays: restarting it under the rooms' players (as a
            # recording of its own would) moves their sound card's latency,
            # and each player then jumps by a few milliseconds to fall into
            # step again, seconds later, in the middle of what is judged.
            subprocess.run([SOUND_SERVER, "keep-sinks-prompt", "heard"], check=True, timeout=10,
                           env=dict(os.environ, PULSE_SERVER=self.server.address))
            for sink, side in zip(self.sinks, ROOM_CHANNELS):
                made = pactl(self.server.address, "load-module", "module-remap-sink",
                             f"sink_name={sink}", "master=heard", "channels=1",
                             "channel_map=mono", f"master_channel_map={side}", "remix=no")
                if made.returncode != 0:
                    raise RuntimeError(f"the room's sink {sink} was not made: {made.stderr}")
            pactl(self.server.address, "set-default-sink", ROOM_SINKS[0])
            if engine == "snapcast":
                self._start_snapcast(settle_seconds)
            elif engine == "tunnel":
                self._start_tunnel()
            else:
                raise ValueError(f"no engine {engine}")
        except BaseException:
            self.close()
            raise

    def _start_logged(self, name, args, env):
        """Starts a program whose output goes to `name`.log in the folder."""
        with open(os.path.join(self.folder, name + ".log"), "w") as log:
            return subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT)

    def _start_snapcast(self, settle_seconds):
        sender_folder = os.path.join(self.folder, "sender")
        command = [os.path.join(ROOM_SCRIPTS, "setup-sender.sh"), "run", LOOPBACK, "--port",
                   str(self.port), "--control-port", str(self.control_port),
                   "--folder", sender_folder, "--rooms", str(self.count)]
        # The mixer of the build under test (CMake names it), else the one
        # setup-sender.sh finds.
        if os.environ.get("PARLARO_ROOMS_MIX"):
            command += ["--mixer", os.environ["PARLARO_ROOMS_MIX"]]
        # The rooms have visited before: snapserver's server.json has each
        # player on its room's stream, so none is moved (the sender's mixer
        # moves a new room once, which the zones tests check).
        os.makedirs(sender_folder, mode=0o700)
        with open(os.path.join(sender_folder, "server.json"), "w") as known:
            json.dump(rooms_known_on_streams(self.count), known)
        self.processes.append(self._start_logged("sender", command, self.env))
        wait_for(self._port_open, 10, "snapserver did not listen")
        for number in range(1, self.count + 1):
            self.start_room(number)
        wait_for(lambda: self._room_streams() >= self.count, 10,
                 "the rooms' players did not start")
        # A room that has just joined takes a few seconds to fall into step.
        time.sleep(settle_seconds)
        # Now and then a player misjudges its speaker's latency as it starts
        # (by some 140 ms) and plays that much apart from the others for as
        # long as it runs: the players start again until they are in step.
        for _ in range(IN_STEP_TRIES):
            heard = self._click_heard()
            if heard is not None and heard <= IN_STEP_SECONDS:
                return
            told = ("a room did not hear the click" if heard is None
                    else f"the click was heard {heard * 1000:.1f} ms apart")
            print(f"the rooms' players were not in step ({told}): starting them again",
                  file=sys.stderr)
            for number in range(1, self.count + 1):
                self.stop_room(number)
                self.start_room(number)
            wait_for(lambda: self._room_streams() >= self.count, 10,
                     "the rooms' players did not start again")
            time.sleep(max(settle_seconds, 2.0))
        raise RuntimeError(f"the rooms' players were not in step after {IN_STEP_TRIES} starts")

    def _click_heard(self):
        """How far apart the rooms hear a click played on the desktop, in
        seconds (None: a room did not hear it)."""
        path = os.path.join(self.folder, "in-step.raw")
        click = os.path.join(self.folder, "click.wav")
        if not os.path.exists(click):
            audio.make_tone(click, CLICK_HZ, 0.05)
        recording = record_rooms(self.server.address, self.count, path)
        try:
            time.sleep(0.3)
            subprocess.run(["paplay", click], check=True, timeout=10)
            time.sleep(CLICK_HEARD_SECONDS)
        finally:
            recording.terminate()
            recording.wait(timeout=10)
        starts = [next((i for i, sample in enumerate(samples) if abs(sample) > CLICK_LEVEL), None)
                  for samples in read_rooms(path, self.count)]
        if None in starts:
            return None
        return (max(starts) - min(starts)) / audio.RATE

    def start_room(self, number):
        """Runs room `number`'s player, as its machine would."""
        self.clients[number] = self._start_logged(
            f"room{number}",
            [os.path.join(ROOM_SCRIPTS, "setup-room.sh"), "run", LOOPBACK, "--port",
             str(self.port), "--name", f"room{number}", "--sink", ROOM_SINKS[number - 1]],
            dict(self.env, PULSE_SERVER=self.server.address))

    def stop_room(self, number):
        """Room `number`'s machine goes away: its player is killed at once."""
        self.clients[number].kill()
        self.clients[number].wait(timeout=10)

    def _start_tunnel(self):
        for script, sound_server, options in (
                ("setup-room.sh", self.server.address, ["--listen", LOOPBACK]),
                ("setup-sender.sh", None, [])):
            env = dict(self.env, PULSE_SERVER=sound_server) if sound_server else self.env
            subprocess.run([os.path.join(ROOM_SCRIPTS, script), "tunnel", LOOPBACK, "--port",
                            str(self.port), *options], env=env, check=True, timeout=30)
        wait_for(lambda: "parlaro_room" in pactl(None, "list", "short", "sinks").stdout, 10,
                 "the tunnel sink did not appear")

    def _port_open(self):
        with socket.socket() as probe:
            return probe.connect_ex((LOOPBACK, self.port)) == 0

    def _room_streams(self):
        listing = pactl(self.server.address, "list", "short", "sink-inputs").stdout
        return len(listing.splitlines())

    def default_sink(self):
        return pactl(None, "get-default-sink").stdout.strip()

    def close(self):
        """Stops everything started here and gives the desktop its own
        speaker back."""
        for process in list(self.clients.values()) + self.processes:
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)
        for module in ("module-pipe-sink", "module-tunnel-sink-new", "module-tunnel-sink"):
            pactl(None, "unload-module", module)
        pactl(None, "set-default-sink", "speaker")
        self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


class RoomsCapture:
    """Records what each room played, against one clock, and what the
    desktop sent them (its default output's monitor), to tell a sound lost
    on the way from one lost before it left."""

    def __init__(self, rooms, path):
        self.path = path
        self.channels = rooms.count
        self.address = rooms.server.address
        self.process = record_rooms(self.address, rooms.count, path)
        self.sent = audio.SpeakerCapture(path + ".sent", rooms.default_sink() + ".monitor",
                                         latency_msec=SENT_CAPTURE_LATENCY_MSEC)
        # "heard" already delivers promptly (Rooms keeps it so).
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) >= audio.RATE, 5,
                 "nothing was recorded from the rooms")

    def mark(self):
        """Where both recordings are now, for read()."""
        return (os.path.getsize(self.path) // (2 * self.channels),
                os.path.getsize(self.sent.path) // 2)

    def read(self, since=(0, 0)):
        """Each room's samples as floats, and what was sent, from the mark
        `since` up to now; the recording goes on."""
        sent = array.array("h")
        with open(self.sent.path, "rb") as f:
            f.seek(since[1] * 2)
            data = f.read()
        sent.frombytes(data[:len(data) // 2 * 2])
        return (read_rooms(self.path, self.channels, since[0]),
                [s / 32768.0 for s in sent])

    def close(self):
        """Ends the captures if they still run."""
        for process in (self.process, self.sent.process):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)

    def stop(self):
        """Ends the captures; returns what read() does."""
        self.close()
        return self.read()


def snapcast_call(port, method, params=None):
    """One JSON-RPC call to snapserver's control port; its "result"."""
    request = {"id": 1, "jsonrpc": "2.0", "method": method}
    if params is not None:
        request["params"] = params
    with socket.create_connection((LOOPBACK, port), timeout=5) as connection:
        connection.sendall((json.dumps(request) + "\r\n").encode())
        received = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                raise RuntimeError(f"snapserver hung up on {method}")
            received += chunk
            while b"\n" in received:
                line, received = received.split(b"\n", 1)
                answer = json.loads(line)
                if answer.get("id") == 1:
                    return answer["result"]


def rooms_known_on_streams(count):
    """snapserver's server.json with room N's player ("roomN") in a group
    of its own on the stream "room_N", as if it had been put there on an
    earlier visit: its player starts on that stream, with no switch."""
    return {"ConfigVersion": 2, "Groups": [
        {"clients": [{"config": {"instance": 1, "latency": 0, "name": "",
                                 "volume": {"muted": False, "percent": 100}},
                      "connected": False,
                      "host": {"arch": "", "ip": "", "mac": "", "name": "", "os": ""},
                      "id": f"room{number}", "lastSeen": {"sec": 0, "usec": 0},
                      "snapclient": {"name": "", "protocolVersion": 1, "version": ""}}],
         "id": f"group-{number}", "muted": False, "name": "", "stream_id": f"room_{number}"}
        for number in range(1, count + 1)]}


