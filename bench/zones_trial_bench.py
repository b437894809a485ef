"""Two ways of paging rooms tried by hand, neither switching a room's
stream during a page: three rooms through Snapcast, each on a stream of
its own ("room_N"), a music tone on the desktop, rooms 1 and 2 paged RUNS
times with both chimes and a message played into parlaro_pages.
  loopback: the sender's set-up (scripts/rooms/setup-sender.sh): the music
      and the pages reach each room's pipe sink through loopbacks; a page
      lowers rooms 1 and 2's music loopbacks by 26 dB and unmutes their
      pages' loopbacks with pactl.
  mix: bench/zones_mix_sender.py: one process mixes the music's and the
      pages' pipes into every room's pipe; a page is held on its control
      socket.
RESTORE_AFTER (0.4 s) after the closing chime left the desktop all is put
back. Prints what zones_bench.py prints for each page, so the ways can be
set side by side. Each room is put on its stream once, before the music
(KNOWN=1: snapserver knows it there from the start; AT_ONCE=1: as soon as
its player has connected; RESTART=1: then snapserver restarted;
SERVER_EACH=1, mix only: a snapserver for each room, nothing to choose;
MIXER=PATH, mix only: parlaro-rooms-mix does the mixing; KEEP_LOGS=1: the
sender's and the rooms' players' logs are kept).

  mixer: setup-sender.sh --rooms 3 --mixer $MIXER, running parlaro-rooms-mix
      (the same as mix with MIXER set, started by the sender's set-up).

Usage: zones_trial_bench.py loopback|mix|mixer RUNS"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import audio  # noqa: E402
import rooms  # noqa: E402
import zones_bench  # noqa: E402


# The volumes act where the loopbacks meet in each room's sink, before
# Snapcast's buffer: so the page is put back once the closing chime has gone
# through its loopback (250 ms), not once the rooms have played it.
RESTORE_AFTER = float(os.environ.get("RESTORE_AFTER", "0.4"))
# KNOWN=1: the rooms start on their streams (rooms.rooms_known_on_streams);
# AT_ONCE=1: each is put on its stream as soon as its player has connected;
# else all are put there once, with Group.SetStream, before the music.
KNOWN = os.environ.get("KNOWN") == "1"
AT_ONCE = os.environ.get("AT_ONCE") == "1"
# RESTART=1 (loopback): snapserver is restarted once the rooms are on their
# streams, so that each player starts again on its own stream.
RESTART = os.environ.get("RESTART") == "1"
# SERVER_EACH=1 (mix): a snapserver for each room (zones_mix_sender.py).
SERVER_EACH = os.environ.get("SERVER_EACH") == "1"


class RoomsOnServersOfTheirOwn(rooms.Rooms):
    """Room N's player connects to the snapserver on port + N - 1."""

    def start_room(self, number):
        self.clients[number] = self._start_logged(
            f"room{number}",
            [os.path.join(rooms.ROOM_SCRIPTS, "setup-room.sh"), "run", rooms.LOOPBACK, "--port",
             str(self.port + number - 1), "--name", f"room{number}", "--sink",
             rooms.ROOM_SINKS[number - 1]],
            dict(self.env, PULSE_SERVER=self.server.address))


class RoomsPutOnTheirStreamsAtOnce(rooms.Rooms):
    """Each room's group put on its stream the moment snapserver lists its
    player, as a sender that watches for new rooms would."""

    def start_room(self, number):
        super().start_room(number)
        end = time.monotonic() + 5.0
        while time.monotonic() < end:
            try:
                status = rooms.snapcast_call(self.control_port, "Server.GetStatus")
            except OSError:
                status = {"server": {"groups": []}}
            for group in status["server"]["groups"]:
                if any(client["id"] == f"room{number}" and client["connected"]
                       for client in group["clients"]):
                    if group["stream_id"] != f"room_{number}":
                        rooms.snapcast_call(self.control_port, "Group.SetStream",
                                            {"id": group["id"], "stream_id": f"room_{number}"})
                    return
            time.sleep(0.02)


def loopbacks():
    """media.name ("parlaro-music-room_1" ...) -> the sink input's index."""
    listing = rooms.pactl(None, "list", "sink-inputs").stdout
    found = {}
    for block in listing.split("Sink Input #")[1:]:
        name = re.search(r'media\.name = "(parlaro-[a-z]+-room_\d+)"', block)
        if name:
            found[name.group(1)] = block.split()[0]
    return found


class MixPage:
    """A page held on the trial mixer's control socket."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "sender", "control")
        self.connection = None

    def __call__(self, numbers, paged):
        if paged:
            self.connection = socket.socket(socket.AF_UNIX)
            self.connection.connect(self.path)
            self.connection.sendall(("page " + " ".join(map(str, numbers)) + "\n").encode())
            self.connection.recv(100)
        else:
            self.connection.close()


def set_paged(numbers, paged):
    streams = loopbacks()
    for number in numbers:
        rooms.pactl(None, "--", "set-sink-input-volume", streams[f"parlaro-music-room_{number}"],
                    "-26dB" if paged else "100%")
        rooms.pactl(None, "set-sink-input-mute", streams[f"parlaro-pages-room_{number}"],
                    "0" if paged else "1")


def main():
    way, runs = sys.argv[1], int(sys.argv[2])
    sender = ([sys.executable, os.path.join(os.path.dirname(__file__), "zones_mix_sender.py")]
              if way == "mix" else None)
    options = ["--rooms", "3"]
    if way == "mixer":  # setup-sender.sh running parlaro-rooms-mix
        options += ["--mixer", os.environ["MIXER"]]
    kind = (RoomsPutOnTheirStreamsAtOnce if AT_ONCE else
            RoomsOnServersOfTheirOwn if SERVER_EACH else rooms.Rooms)
    setup = kind("snapcast", count=3, settle_seconds=1.0, sender=sender, sender_options=options,
                 sender_known=rooms.rooms_known_on_streams(3) if KNOWN else None)
    page_rooms = MixPage(setup.folder) if way in ("mix", "mixer") else set_paged
    folder = tempfile.mkdtemp(prefix="parlaro-zones-trial-")
    music = None
    capture = None
    try:
        if not SERVER_EACH:
            rooms.give_each_room_its_stream(setup.control_port, 3)
        if RESTART:
            time.sleep(1.0)  # snapserver writes server.json
            setup.restart_sender()
        page_file = os.path.join(folder, "page.wav")
        parts = [audio.make_tone(os.path.join(folder, f"{name}.wav"), hz, seconds, 48000)
                 for name, hz, seconds in (("c1", zones_bench.CHIME1_HZ, zones_bench.CHIME_SECONDS),
                                           ("m", zones_bench.MESSAGE_HZ, 1.5),
                                           ("c2", zones_bench.CHIME2_HZ, zones_bench.CHIME_SECONDS))]
        subprocess.run(["sox", *parts, page_file], check=True)
        music_file = os.path.join(folder, "music.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", music_file, "synth",
                        "3600", "sine", str(zones_bench.MUSIC_HZ), "vol", "0.25"], check=True)
        music = subprocess.Popen(["paplay", music_file])
        capture = rooms.RoomsCapture(setup, os.path.join(folder, "rooms.raw"))
        time.sleep(5.0)  # the rooms settle on their streams
        for number in range(1, runs + 1):
            since = capture.mark()
            time.sleep(1.5)
            page_rooms((1, 2), True)
            subprocess.run(["paplay", "-d", "parlaro_pages", "--latency-msec=2000", page_file],
                           check=True, timeout=30)
            time.sleep(RESTORE_AFTER)
            page_rooms((1, 2), False)
            time.sleep(7.0)
            heard, _ = capture.read(since)
            zones_bench.report_page(heard, number)
    finally:
        # snapserver's own word on a stream that fell behind and was set
        # again by its clock: that shifts the stream against the others.
        with open(os.path.join(setup.folder, "sender.log"), errors="replace") as log:
            for line in log:
                if "onResync" in line:
                    print("snapserver:", line.strip())
        if os.environ.get("KEEP_LOGS") == "1":
            kept = tempfile.mkdtemp(prefix="parlaro-zones-trial-logs-")
            for name in os.listdir(setup.folder):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(setup.folder, name), kept)
            print("logs kept in", kept)
        if capture:
            capture.close()
        if music:
            music.kill()
        setup.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
