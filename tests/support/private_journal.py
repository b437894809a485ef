"""A private stand-in for the systemd journal, for tests that read what
parlaro logs with its fields.

The journal's sockets have fixed paths below /run/systemd/journal. The test
process moves into a mount namespace of its own (`enter_private_run`), where
a tmpfs covers /run/systemd; there it listens on the journal's socket, takes
the native protocol's datagrams (KEY=VALUE lines, or KEY, a 64-bit length
and the value) and offers the stream socket a service's standard error is
connected to. Programs it starts inherit the namespace; nothing outside it
sees either socket."""

import os
import socket
import struct
import subprocess
import sys
import threading

RUN_SYSTEMD = "/run/systemd"
JOURNAL = RUN_SYSTEMD + "/journal"
_MARK = "PARLARO_TEST_PRIVATE_RUN"


def enter_private_run():
    """Runs this script again in a mount namespace of its own with a tmpfs
    on /run/systemd; returns there. Needs root, as the test desktop has."""
    if os.environ.get(_MARK) == "1":
        return
    if os.geteuid() != 0:
        sys.exit(f"{sys.argv[0]}: needs root, to cover {RUN_SYSTEMD} in a namespace of its own")
    env = dict(os.environ, **{_MARK: "1"})
    script = ("mount -t tmpfs -o mode=0755 parlaro-test %s && exec \"$@\"" % RUN_SYSTEMD)
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                           "sh", sys.executable] + sys.argv, env=env)
    sys.exit(done.returncode)


def parse_entry(data):
    """One datagram of the native protocol as a dict of text fields."""
    fields = {}
    while data:
        newline = data.index(b"\n")
        line, data = data[:newline], data[newline + 1:]
        if b"=" in line:
            key, value = line.split(b"=", 1)
        else:
            size = struct.unpack("<Q", data[:8])[0]
            key, value, data = line, data[8:8 + size], data[8 + size + 1:]
        fields[key.decode()] = value.decode("utf-8", "replace")
    return fields


class PrivateJournal:
    """The journal's native socket and its stream socket, in this namespace."""

    def __init__(self):
        os.makedirs(JOURNAL, exist_ok=True)
        self.entries = []
        self.streamed = []
        self._lock = threading.Lock()
        self._native = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._native.bind(JOURNAL + "/socket")
        self._stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._stream.bind(JOURNAL + "/stdout")
        self._stream.listen(8)
        self._closed = False
        threading.Thread(target=self._take_entries, daemon=True).start()

    def _take_entries(self):
        while not self._closed:
            try:
                data = self._native.recv(1 << 20)
            except OSError:
                return
            with self._lock:
                self.entries.append(parse_entry(data))

    def service_stderr(self):
        """A socket connected as a systemd service's standard error is: to the
        journal's stream socket. Its bytes are kept in `streamed`."""
        ours = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        ours.connect(JOURNAL + "/stdout")
        theirs, _ = self._stream.accept()
        threading.Thread(target=self._take_stream, args=(theirs,), daemon=True).start()
        return ours

    def _take_stream(self, connection):
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    return
                with self._lock:
                    self.streamed.append(data)

    def logged(self, **wanted):
        """The entries whose fields hold the values given (PARLARO_CALLER="bus")."""
        with self._lock:
            return [e for e in self.entries if all(e.get(k) == v for k, v in wanted.items())]

    def stream_text(self):
        with self._lock:
            return b"".join(self.streamed).decode("utf-8", "replace")

    def clear(self):
        with self._lock:
            self.entries.clear()
            self.streamed.clear()

    def close(self):
        self._closed = True
        self._native.close()
        self._stream.close()
