#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that puts a fixed delay on each way, as a long link would.

    relay.py --port PORT --target PORT --delay-ms MS --count-file FILE

Each connection accepted on PORT is connected to 127.0.0.1:TARGET and bytes are forwarded
both ways. A chunk read at time t is written at t + MS, whatever came before it: each
direction is a queue of chunks stamped with when they are due, written in order by a thread
of its own. The kernel completes the client's TCP handshake at once, so what the client sends
in its first round trip (MS × 2 from the accept) is held as if it were sent at the end of it,
which is when its connect() would have returned over the link. An end of stream is forwarded
as a half-close once the data before it has been written; both sockets are closed when both
directions have ended, and at once when either side fails. FILE holds the number of
connections accepted so far: 0 once the relay listens, rewritten on each accept.
"""

import argparse
import os
import queue
import socket
import threading
import time

CHUNK = 65536


class Connection:
    def __init__(self, client: socket.socket, server: socket.socket):
        self.sockets = (client, server)
        self.lock = threading.Lock()
        self.open_directions = 2

    def abort(self) -> None:
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def direction_ended(self) -> None:
        with self.lock:
            self.open_directions -= 1
            last = self.open_directions == 0
        if last:
            for s in self.sockets:
                s.close()


def forward(connection: Connection, src: socket.socket, dst: socket.socket, delay: float, held_until: float) -> None:
    """Reads src, and has a second thread write each chunk to dst once it is due."""
    chunks: queue.SimpleQueue = queue.SimpleQueue()

    def write() -> None:
        try:
            while True:
                due, data = chunks.get()
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
        except OSError:
            connection.abort()
        finally:
            connection.direction_ended()

    threading.Thread(target=write, daemon=True).start()
    try:
        while data := src.recv(CHUNK):
            chunks.put((max(time.monotonic(), held_until) + delay, data))
    except OSError:
        connection.abort()
    chunks.put((max(time.monotonic(), held_until) + delay, b""))


def write_count(path: str, count: int) -> None:
    with open(f"{path}.new", "w", encoding="ascii") as f:
        f.write(f"{count}\n")
    os.replace(f"{path}.new", path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--count-file", required=True)
    args = parser.parse_args()
    delay = args.delay_ms / 1000

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(128)
    accepted = 0
    write_count(args.count_file, accepted)
    while True:
        client, _ = listener.accept()
        accepted_at = time.monotonic()
        accepted += 1
        write_count(args.count_file, accepted)
        try:
            server = socket.create_connection(("127.0.0.1", args.target))
        except OSError:
            client.close()
            continue
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = Connection(client, server)
        threading.Thread(
            target=forward, args=(connection, client, server, delay, accepted_at + 2 * delay), daemon=True
        ).start()
        threading.Thread(target=forward, args=(connection, server, client, delay, 0.0), daemon=True).start()


if __name__ == "__main__":
    main()
