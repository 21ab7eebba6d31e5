"""The HTTP/1.1 side of the fake service: requests recorded as they arrived, scripted answers.

It listens on 127.0.0.1 only. An answer is taken from the first script that matches the request,
or else from `answer_by_default`, which the model of the service provides.
"""

from __future__ import annotations

import dataclasses
import http
import itertools
import json
import socket
import socketserver
import ssl
import threading
import traceback
from http.server import ThreadingHTTPServer
from typing import Any, Iterable, Optional, Union

from .certs import TlsFiles

DROPS = ("before-head", "mid-body")
MAX_LINE = 65536


# ---------------------------------------------------------------------------------------------
# What was received and what is sent back


@dataclasses.dataclass
class Request:
    """One request as it arrived: header names keep their case, values lose only leading blanks.

    Header lines are decoded as Latin-1, so `value.encode("latin-1")` gives back the bytes sent.
    """

    method: str
    path: str
    version: str
    headers: list[tuple[str, str]]
    body: bytes
    connection: int
    raw_head: bytes = dataclasses.field(repr=False, default=b"")

    def header(self, name: str) -> Optional[str]:
        """The first value of the header `name` (any case), or None."""
        values = self.headers_named(name)
        return values[0] if values else None

    def headers_named(self, name: str) -> list[str]:
        """Every value of the header `name` (any case), in received order."""
        wanted = name.lower()
        return [value for key, value in self.headers if key.lower() == wanted]

    def json(self) -> Any:
        return json.loads(self.body)


HeaderList = Union[dict, Iterable[tuple[str, Optional[str]]]]


@dataclasses.dataclass
class Answer:
    """A response to send. A header given with the value None is left out of the response."""

    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = "application/json"
    headers: list[tuple[str, Optional[str]]] = dataclasses.field(default_factory=list)
    reason: Optional[str] = None  # the status line's reason phrase; None: Python's for the status
    delay: float = 0.0
    drop: Optional[str] = None
    # Bytes written as they are in place of a composed answer; the connection then closes.
    raw: Optional[bytes] = None
    # After `raw`, this block again and again, `pace` seconds apart, until the peer leaves.
    endless: Optional[bytes] = None
    pace: float = 0.0


def encode_body(body: Any) -> bytes:
    """Bytes stay, text is UTF-8, anything else becomes its JSON text."""
    if isinstance(body, (bytes, bytearray)):
        return bytes(body)
    if isinstance(body, str):
        return body.encode("utf-8")
    return json.dumps(body, ensure_ascii=False).encode("utf-8")


def json_answer(value: Any, status: int = 200) -> Answer:
    return Answer(status, encode_body(value))


def text_answer(text: str, status: int) -> Answer:
    return Answer(status, text.encode("utf-8"), "text/plain; charset=utf-8")


@dataclasses.dataclass
class Script:
    """A canned answer for the next `times` requests matching method and raw path (None: any)."""

    answer: Answer
    method: Optional[str] = None
    path: Optional[str] = None
    times: Optional[int] = 1

    def matches(self, request: Request) -> bool:
        return (self.method is None or self.method == request.method) and (
            self.path is None or self.path == request.path
        )


# ---------------------------------------------------------------------------------------------
# Connections and the server


class _Connection(socketserver.StreamRequestHandler):
    """One client connection: any number of keep-alive exchanges, each recorded before answering."""

    def setup(self):
        self.files_open = False
        self.abrupt = False
        self.number = self.server._register(self.request)
        context = self.server.ssl_context
        if context is not None:
            raw = self.request
            try:
                raw.settimeout(30)
                self.request = context.wrap_socket(raw, server_side=True)
                self.request.settimeout(None)
            except OSError:  # includes every TLS failure: the client refused our certificate, say
                self.server._unregister(raw)
                return
            self.server._swap(raw, self.request)
        super().setup()
        self.files_open = True

    def handle(self):
        while self.files_open and not self.server.stopping.is_set():
            try:
                if not self.exchange():
                    return
            except (OSError, ValueError):  # the peer went away, or stop() closed the socket
                self.abrupt = True
                return

    def finish(self):
        if self.files_open:
            try:
                super().finish()
            except OSError:
                pass
        self.server._unregister(self.request)
        try:
            if isinstance(self.request, ssl.SSLSocket) and not self.abrupt:
                self.request.settimeout(2)
                self.request.unwrap()  # close_notify, so a body delimited by the close reads cleanly
        except (OSError, ValueError):
            pass
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.request.close()

    def exchange(self) -> bool:
        """Reads one request and answers it; False when the connection is to be closed."""
        idle = self.server.idle_timeout
        if idle is not None:
            self.request.settimeout(idle)
        try:
            line = self.rfile.readline(MAX_LINE + 1)
        except TimeoutError:  # as a real service ends a kept-alive connection nobody uses
            self.abrupt = self.server.idle_close == "fin"
            return False
        if idle is not None:
            self.request.settimeout(None)
        if not line:
            return False
        if line in (b"\r\n", b"\n"):
            return True
        head = [line]
        parts = line.decode("latin-1").rstrip("\r\n").split(" ")
        if len(parts) != 3 or len(line) > MAX_LINE:
            self.send(text_answer("bad request line", 400), close=True)
            return False
        method, target, version = parts
        headers = []
        while True:
            field_line = self.rfile.readline(MAX_LINE + 1)
            if not field_line:
                return False
            head.append(field_line)
            if field_line in (b"\r\n", b"\n"):
                break
            name, colon, value = field_line.decode("latin-1").rstrip("\r\n").partition(":")
            if not colon or len(head) > 500:
                self.send(text_answer("bad header line", 400), close=True)
                return False
            headers.append((name, value.lstrip(" \t")))
        request = Request(method, target, version, headers, b"", self.number, b"".join(head))
        if (request.header("expect") or "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        if "chunked" in (request.header("transfer-encoding") or "").lower():
            request.body = self.read_chunked()
        else:
            try:
                length = int(request.header("content-length") or "0")
            except ValueError:
                self.send(text_answer("bad content-length", 400), close=True)
                return False
            request.body = self.rfile.read(length)
            if len(request.body) < length:
                return False
        self.server._record(request)
        tokens = {token.strip().lower() for token in ",".join(request.headers_named("connection")).split(",")}
        close = "close" in tokens or (version != "HTTP/1.1" and "keep-alive" not in tokens)
        answer = self.server._answer(request)
        return self.send(answer, close, head_only=method == "HEAD")

    def read_chunked(self) -> bytes:
        body = b""
        while True:
            size = int(self.rfile.readline(MAX_LINE + 1).split(b";")[0].strip(), 16)
            if size == 0:
                while self.rfile.readline(MAX_LINE + 1) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline(MAX_LINE + 1)

    def send(self, answer: Answer, close: bool, head_only: bool = False) -> bool:
        """Writes `answer`; False when the connection is to be closed."""
        if answer.delay and self.server.stopping.wait(answer.delay):
            return False
        if answer.drop == "before-head":
            self.abrupt = True
            return False
        if answer.raw is not None:
            self.abrupt = True
            self.wfile.write(answer.raw)
            self.wfile.flush()
            while answer.endless is not None and not self.server.stopping.is_set():
                self.wfile.write(answer.endless)
                self.wfile.flush()
                if answer.pace:
                    self.server.stopping.wait(answer.pace)
            return False
        status = answer.status
        bodiless = status < 200 or status in (204, 304)
        body = b"" if bodiless else answer.body
        fields_out = []
        if answer.content_type is not None:
            fields_out.append(("Content-Type", answer.content_type))
        if not bodiless:
            announced = max(len(body), 1) if answer.drop == "mid-body" else len(body)
            fields_out.append(("Content-Length", str(announced)))
        for name, value in answer.headers:
            fields_out = [pair for pair in fields_out if pair[0].lower() != name.lower()]
            if value is not None:
                fields_out.append((name, value))
        if not bodiless and not any(name.lower() == "content-length" for name, _ in fields_out):
            close = True  # the body ends where the connection does
        if close:
            fields_out.append(("Connection", "close"))
        reason = answer.reason if answer.reason is not None else reason_phrase(status)
        head = f"HTTP/1.1 {status} {reason}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in fields_out) + "\r\n"
        if head_only:
            body = b""
        elif answer.drop == "mid-body":
            body = body[: len(body) // 2]
            self.abrupt = True
            close = True
        self.wfile.write(head.encode("utf-8") + body)
        return not close


def reason_phrase(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


class ScriptedServer(ThreadingHTTPServer):
    """An HTTP server on 127.0.0.1 and a free port, over HTTPS when `tls` is given.

    It records every request, answers from its scripts first and from `answer_by_default` for the
    rest, and keeps the tracebacks of its own failures in `errors`.
    """

    daemon_threads = True
    block_on_close = True
    request_queue_size = 64

    def __init__(self, tls: Optional[TlsFiles] = None):
        self.tls = tls
        self.ssl_context = None
        if tls is not None:
            self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ssl_context.load_cert_chain(str(tls.cert), str(tls.key))
        self.stopping = threading.Event()
        # Seconds a connection may wait for its next request before the service closes it,
        # and how: "fin" closes at once; "notify" first sends TLS's close_notify and waits
        # up to two seconds for the client's before closing, as many TLS servers do.
        self.idle_timeout: Optional[float] = None
        self.idle_close = "notify"
        self._io_lock = threading.Lock()
        self._requests: list[Request] = []
        self._scripts: list[Script] = []
        self._sockets: set = set()
        self._connection_numbers = itertools.count(1)
        self._thread: Optional[threading.Thread] = None
        self._stopped = False
        self.errors: list[str] = []
        ThreadingHTTPServer.__init__(self, ("127.0.0.1", 0), _Connection)

    # Life cycle.

    @property
    def url(self) -> str:
        scheme = "https" if self.tls is not None else "http"
        return f"{scheme}://127.0.0.1:{self.server_address[1]}"

    def start(self) -> "ScriptedServer":
        """Serves in a thread of its own; starting a started service changes nothing."""
        if self._thread is not None:
            return self
        self._thread = threading.Thread(
            target=self.serve_forever, kwargs={"poll_interval": 0.05}, name=f"fake service {self.url}", daemon=True
        )
        self._thread.start()
        return self

    def stop(self) -> None:
        """Stops accepting, ends pending delays, closes every open connection and waits for all threads."""
        if self._stopped:
            return
        self._stopped = True
        self.stopping.set()
        if self._thread is not None:
            self.shutdown()
            self._thread.join()
        with self._io_lock:
            for sock in list(self._sockets):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self.server_close()

    def __enter__(self) -> "ScriptedServer":
        return self.start()

    def __exit__(self, *exc_info) -> None:
        self.stop()

    # What was received.

    @property
    def requests(self) -> list[Request]:
        """A snapshot of every request received so far, in arrival order."""
        with self._io_lock:
            return list(self._requests)

    @property
    def last(self) -> Request:
        with self._io_lock:
            if not self._requests:
                raise AssertionError("the fake service has received no request")
            return self._requests[-1]

    def clear(self) -> None:
        with self._io_lock:
            self._requests.clear()

    # Scripted answers.

    def script(
        self,
        status: int = 200,
        body: Any = b"",
        method: Optional[str] = None,
        path: Optional[str] = None,
        headers: Optional[HeaderList] = None,
        delay: float = 0.0,
        drop: Optional[str] = None,
        content_type: Optional[str] = "application/json",
        times: Optional[int] = 1,
        reason: Optional[str] = None,
        raw: Optional[bytes] = None,
        endless: Optional[bytes] = None,
        pace: float = 0.0,
    ) -> Script:
        """Queues an answer for the next `times` matching requests (None: every one from now on).

        `reason` replaces the status line's usual reason phrase. `raw` bytes replace the composed
        answer, optionally followed by an `endless` body."""
        if drop is not None and drop not in DROPS:
            raise ValueError(f"drop must be one of {DROPS}")
        pairs = list((headers or {}).items() if isinstance(headers, dict) else headers or [])
        answer = Answer(status, encode_body(body), content_type, pairs, reason, delay, drop, raw, endless, pace)
        entry = Script(answer, method, path, times)
        with self._io_lock:
            self._scripts.append(entry)
        return entry

    @property
    def pending_scripts(self) -> list[Script]:
        with self._io_lock:
            return list(self._scripts)

    # Plumbing used by the connections.

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)  # no reverse lookup of the address
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, address

    def handle_error(self, request, client_address):
        self.errors.append(traceback.format_exc())

    def _register(self, sock) -> int:
        with self._io_lock:
            self._sockets.add(sock)
            return next(self._connection_numbers)

    def _swap(self, old, new) -> None:
        with self._io_lock:
            self._sockets.discard(old)
            self._sockets.add(new)
        if self.stopping.is_set():
            try:
                new.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _unregister(self, sock) -> None:
        with self._io_lock:
            self._sockets.discard(sock)

    def _record(self, request: Request) -> None:
        with self._io_lock:
            self._requests.append(request)

    def answer_by_default(self, request: Request) -> Answer:
        """The answer to a request that no script matches."""
        return text_answer("no such endpoint", 404)

    def _answer(self, request: Request) -> Answer:
        answer = self._take_script(request)
        if answer is not None:
            return answer
        try:
            return self.answer_by_default(request)
        except Exception:
            self.errors.append(traceback.format_exc())
            return text_answer("fake service failure:\n" + self.errors[-1], 500)

    def _take_script(self, request: Request) -> Optional[Answer]:
        with self._io_lock:
            for entry in self._scripts:
                if entry.matches(request):
                    if entry.times is not None:
                        entry.times -= 1
                        if entry.times <= 0:
                            self._scripts.remove(entry)
                    return entry.answer
        return None
