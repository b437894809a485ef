"""A trial sender for paging rooms (bench/zones_mix_bench.py): the desktop's
default output and the pages each a pipe sink, and one process mixing the
two into every room's pipe, which snapserver reads as that room's stream
"room_N". A room is paged by its gains: its music 26 dB down and the pages
on, for as long as a connection to the control socket that named it stays
open. Every room's sound comes from the same two reads, so the rooms stay
sample for sample in step.

Usage: zones_mix_sender.py FOLDER ADDRESS PORT CONTROL_PORT (three rooms)"""

import audioop
import os
import socket
import subprocess
import sys
import threading

FOLDER, ADDRESS, PORT, CONTROL_PORT = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:5])
ROOMS = 3
# snapserver's read of each pipe (20 ms by its default): when it falls
# behind it sets a stream again by its clock, each stream on its own, which
# can put the rooms up to one read apart.
CHUNK_MS = int(os.environ.get("CHUNK_MS", "20"))
# SERVER_EACH=1: a snapserver for each room, room N's on PORT + N - 1 (and
# its control port CONTROL_PORT + N - 1), so no room has a stream to choose.
SERVER_EACH = os.environ.get("SERVER_EACH") == "1"
# MIXER=PATH: parlaro-rooms-mix does the mixing (the same pipes and socket).
MIXER = os.environ.get("MIXER")
BLOCK = 4 * 480  # 10 ms of s16le stereo at 48 kHz
MUSIC_UNDER_PAGE = 10 ** (-26 / 20)

paged = set()
paged_lock = threading.Lock()


def pactl(*args):
    subprocess.run(["pactl", *args], check=True, stdout=subprocess.DEVNULL)


def read_block(pipe):
    """A block of what the pipe holds, made up with silence: a sink that
    nothing plays into is suspended and writes nothing. A sink that runs
    keeps its pipe full, so then the block is whole."""
    try:
        data = os.read(pipe, BLOCK)
    except BlockingIOError:
        data = b""
    return data + bytes(BLOCK - len(data))


def serve_control():
    """Lines "page N N ..."; the page holds until the connection closes."""
    path = os.path.join(FOLDER, "control")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen()
    while True:
        connection, _ = server.accept()
        threading.Thread(target=hold_page, args=(connection,), daemon=True).start()


def hold_page(connection):
    mine = set()
    with connection:
        for line in connection.makefile():
            words = line.split()
            if words and words[0] == "page":
                mine = {int(word) for word in words[1:]}
                with paged_lock:
                    paged.update(mine)
                connection.sendall(b"paged\n")
    with paged_lock:
        paged.difference_update(mine)


def start_server(name, control_port, port, sources):
    folder = os.path.join(FOLDER, name)
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, "snapserver.conf")
    with open(config, "w") as f:
        f.write(f"[server]\ndatadir = {folder}\n[http]\nenabled = false\n[tcp]\nenabled = true\n"
                f"bind_to_address = 127.0.0.1\nport = {control_port}\n[stream]\n"
                f"bind_to_address = {ADDRESS}\nport = {port}\n{sources}codec = flac\n"
                f"chunk_ms = {CHUNK_MS}\n"
                "buffer = 1000\n[logging]\nsink = stderr\n")
    return subprocess.Popen(["snapserver", "-c", config])


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for sink in ("parlaro_rooms", "parlaro_pages"):
        pactl("load-module", "module-pipe-sink", f"sink_name={sink}",
              f"file={FOLDER}/{sink}", "format=s16le", "rate=48000", "channels=2")
    pactl("set-default-sink", "parlaro_rooms")
    sources = ""
    for number in range(1, ROOMS + 1):
        os.mkfifo(os.path.join(FOLDER, f"room_{number}"))
        sources += (f"source = pipe://{FOLDER}/room_{number}?name=room_{number}&mode=read"
                    "&sampleformat=48000:16:2\n")
    if SERVER_EACH:
        servers = [start_server(f"server_{n}", CONTROL_PORT + n - 1, PORT + n - 1,
                                sources.splitlines(True)[n - 1]) for n in range(1, ROOMS + 1)]
    else:
        servers = [start_server("server", CONTROL_PORT, PORT, sources)]
    if MIXER:
        # The mixer in C++ (zones/parlaro_rooms_mix.cpp) in place of the loop below.
        mixer = subprocess.Popen([MIXER, FOLDER, str(ROOMS)])
        try:
            mixer.wait()
        finally:
            for server in servers:
                server.terminate()
        return
    threading.Thread(target=serve_control, daemon=True).start()
    music = os.open(os.path.join(FOLDER, "parlaro_rooms"), os.O_RDONLY | os.O_NONBLOCK)
    pages = os.open(os.path.join(FOLDER, "parlaro_pages"), os.O_RDONLY | os.O_NONBLOCK)
    rooms = [os.open(os.path.join(FOLDER, f"room_{n}"), os.O_WRONLY)
             for n in range(1, ROOMS + 1)]
    try:
        while True:
            heard_music = read_block(music)
            heard_pages = read_block(pages)
            lowered = audioop.add(audioop.mul(heard_music, 2, MUSIC_UNDER_PAGE), heard_pages, 2)
            with paged_lock:
                now = set(paged)
            for number, room in enumerate(rooms, 1):
                os.write(room, lowered if number in now else heard_music)
    finally:
        for server in servers:
            server.terminate()


if __name__ == "__main__":
    main()
