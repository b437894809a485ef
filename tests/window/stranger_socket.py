"""Another user's program that takes a parlaro folder's socket name first
and poses as the parlaro working there: it answers a request to come
forward with "yes" and any other as carried out. With LOCK, it also holds
that lock file first, as the parlaro working there would. Prints
"listening" once it listens, then each line it is sent.

Usage: stranger_socket.py ADDRESS [LOCK]   (a leading @ names an abstract socket)"""

import fcntl
import socket
import sys

if len(sys.argv) not in (2, 3):
    sys.exit(__doc__)
if len(sys.argv) == 3:
    lock = open(sys.argv[2], "w")
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
address = sys.argv[1]
if address.startswith("@"):
    address = "\0" + address[1:]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(address)
server.listen(16)
print("listening", flush=True)
while True:
    connection, _ = server.accept()
    with connection:
        try:
            connection.settimeout(2)
            line = connection.makefile().readline()
            if line:
                print(line.strip(), flush=True)
            connection.sendall(b"yes\n" if line == "forward\n"
                               else b"taken\ndone Played Announcement #3.\n")
        except OSError:
            pass  # the asker hung up, as parlaro does on meeting a stranger
