"""A stand-in for snapserver's control port, a program of its own so that
it can run as another user (through setpriv): it listens on 127.0.0.1,
prints its port, and answers every Server.GetStatus with one connected
room, room1, on the stream room_1, which the sender's mixer pages. Given to
python3 on its standard input, it needs no access to the tests' folders."""

import json
import socketserver

ROOMS = {"server": {"groups": [{"id": "g1", "name": "room1", "stream_id": "room_1",
                                "clients": [{"id": "c1", "connected": True}]}]}}


class Answers(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            request = json.loads(line)
            if request.get("method") == "Server.GetStatus":
                answer = {"id": request["id"], "jsonrpc": "2.0", "result": ROOMS}
                self.wfile.write(json.dumps(answer).encode() + b"\r\n")


server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Answers)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
