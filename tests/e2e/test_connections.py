"""Connections: every request of a session shares one, a service's ordinary closing of an idle one
costs nothing, and a write is never sent twice, over HTTP/1.1 and HTTP/2."""

import itertools
import socket
import subprocess
import time

import pytest

from conftest import BINARY
from service_fixtures import SIGNED_IN_CONFIG, write_config

# Reads and writes of every method, each answered by the fake service's model.
MIXED = ["kv put k {n}", "kv get k", "queue push q {n}", "queue pop q", "kv put t text-{n}",
         "roles create r{n}", "kv get t"]


def mixed_lines(count):
    return [line.format(n=n) for n, line in zip(range(count), itertools.cycle(MIXED))]


def run_session(env, lines):
    proc = subprocess.run([str(BINARY)], env=env, input="".join(f"{line}\n" for line in lines).encode(),
                          capture_output=True, timeout=120)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def wait_for(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def run_paced_session(env, service, lines, pause):
    """A piped session that leaves the connection idle for `pause` seconds after each line's request."""
    proc = subprocess.Popen([str(BINARY)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        for line in lines:
            count = len(service.requests) + 1
            proc.stdin.write(f"{line}\n".encode())
            proc.stdin.flush()
            wait_for(lambda: len(service.requests) == count)
            time.sleep(pause)
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
        proc.wait()
    return proc.returncode, err


@pytest.fixture(params=["http", "https"])
def either_service(request, env):
    """The fake service over plain HTTP or over HTTPS, with a signed-in user."""
    started = request.getfixturevalue("service" if request.param == "http" else "tls_service")
    write_config(env, SIGNED_IN_CONFIG)
    return started


def test_a_session_of_mixed_lines_opens_one_connection(env, either_service):
    status, out, err = run_session(env, mixed_lines(100))
    assert (status, err) == (0, ""), err
    requests = either_service.requests
    assert len(requests) == 100
    assert {r.connection for r in requests} == {1}
    assert [r.method for r in requests[:7]] == ["PUT", "GET", "POST", "POST", "PUT", "POST", "GET"]


@pytest.mark.parametrize("close", ["fin", "notify"])
def test_a_connection_the_service_closed_while_idle_costs_no_write(env, either_service, close):
    # As a real service ends a kept-alive connection nobody uses. Over TLS, "notify" leaves
    # the service's close_notify waiting unread for a while before the connection closes.
    either_service.idle_timeout = 0.3
    either_service.idle_close = close
    status, err = run_paced_session(env, either_service, ["kv put k 1", "queue push q 2", "kv put k 3"], 0.8)
    assert (status, err) == (0, b""), err
    sent = [(r.method, r.path) for r in either_service.requests]
    assert sent == [("PUT", "/kv/acme/k"), ("POST", "/queue/acme/push/q"), ("PUT", "/kv/acme/k")]
    assert [r.connection for r in either_service.requests] == [1, 2, 3]


@pytest.mark.parametrize("status", [307, 308])
def test_a_redirected_write_follows_with_its_body_on_the_kept_connection(env, service, status):
    write_config(env, SIGNED_IN_CONFIG)
    service.script(method="PUT", path="/kv/acme/b", status=status, headers={"Location": f"{service.url}/moved"})
    service.script(method="PUT", path="/moved", body={"ok": True})
    status, out, err = run_session(env, ["kv put a 1", "kv put b 2"])
    assert (status, err) == (0, ""), err
    sent = [(r.method, r.path, r.body, r.connection) for r in service.requests]
    assert sent == [("PUT", "/kv/acme/a", b'{"value":1}', 1), ("PUT", "/kv/acme/b", b'{"value":2}', 1),
                    ("PUT", "/moved", b'{"value":2}', 1)], sent


# ---------------------------------------------------------------------------------------------
# HTTP/2: nginx in front of the fake service, as a real service is reached.

NGINX_CONF = """\
daemon off;
master_process off;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
  log_format front '$connection $request_method $request_uri $server_protocol $status';
  access_log {d}/access.log front;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  keepalive_timeout {idle};
  keepalive_requests {requests};
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    # Resets the stream without an answer.
    location = /queue/acme/push/reset {{ return 444; }}
    location / {{
      proxy_pass {upstream};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }}
  }}
}}
"""


class Nginx:
    """nginx over HTTPS with HTTP/2 on a free loopback port, passing every request to `upstream`."""

    def __init__(self, directory, tls, upstream, idle="60s", requests=1000):
        self.directory = directory
        directory.mkdir()
        for attempt in range(5):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            conf = directory / "nginx.conf"
            conf.write_text(NGINX_CONF.format(d=directory, idle=idle, requests=requests, port=self.port,
                                              cert=tls.cert, key=tls.key, upstream=upstream))
            self.proc = subprocess.Popen(["nginx", "-p", str(directory), "-c", str(conf),
                                          "-e", str(directory / "error.log")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._listening():
                return
            self.stop()
        raise AssertionError("nginx did not start:\n" + (directory / "error.log").read_text())

    def _listening(self):
        deadline = time.monotonic() + 10
        while self.proc.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    @property
    def url(self):
        return f"https://127.0.0.1:{self.port}"

    def log(self, entries):
        """(connection, method, path, protocol, status) of every request, in order, once there
        are at least `entries`: nginx writes an entry after its answer has gone out, so the
        client may be gone before the last one is written. Waits at most 10 s."""
        path = self.directory / "access.log"
        deadline = time.monotonic() + 10
        while True:
            lines = path.read_text().splitlines() if path.exists() else []
            if len(lines) >= entries or time.monotonic() > deadline:
                return [tuple(line.split(" ")) for line in lines]
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture
def front(env, tmp_path, tls_material, service):
    """Starts nginx with the given settings in front of the fake service; the program points at it."""
    started = []
    write_config(env, SIGNED_IN_CONFIG)
    env["SSL_CERT_FILE"] = str(tls_material.ca)

    def start(**settings):
        nginx = Nginx(tmp_path / f"nginx{len(started)}", tls_material, service.url, **settings)
        started.append(nginx)
        env["TOLVEX_API_URL"] = nginx.url
        return nginx

    yield start
    for nginx in started:
        nginx.stop()


def test_over_http2_a_session_keeps_one_connection(env, service, front):
    nginx = front()
    status, out, err = run_session(env, mixed_lines(100))
    assert (status, err) == (0, ""), err
    log = nginx.log(100)
    assert len(log) == 100 and len(service.requests) == 100
    assert {(connection, protocol) for connection, _, _, protocol, _ in log} == {(log[0][0], "HTTP/2.0")}


def test_over_http2_a_service_going_away_costs_no_write(env, service, front):
    # nginx sends GOAWAY with the fourth answer of each connection, and closes idle ones.
    nginx = front(requests=4, idle="1s")
    lines = mixed_lines(12)
    status, out, err = run_session(env, lines)
    assert (status, err) == (0, ""), err
    assert len({entry[0] for entry in nginx.log(12)}) == 3
    status, err = run_paced_session(env, service, ["kv put k 1", "queue push q 2"], 1.6)
    assert (status, err) == (0, b""), err
    log = nginx.log(14)
    assert [(method, path) for _, method, path, _, _ in log[12:]] == [("PUT", "/kv/acme/k"),
                                                                      ("POST", "/queue/acme/push/q")]
    assert log[12][0] != log[13][0]
    assert [(r.method, r.path) for r in service.requests] == [(e[1], e[2]) for e in log]


def test_over_http2_a_reset_write_is_reported_and_not_sent_again(env, service, front):
    nginx = front()
    status, out, err = run_session(env, ["kv put k 1", "queue push reset 1", "kv get k"])
    assert status == 0 and out.endswith('"value": 1\n}\n'), out
    assert err == f"error: error sending request for url ({nginx.url}/queue/acme/push/reset)\n"
    log = nginx.log(3)
    assert [(method, path, code) for _, method, path, _, code in log] == [
        ("PUT", "/kv/acme/k", "200"), ("POST", "/queue/acme/push/reset", "444"), ("GET", "/kv/acme/k", "200")]
