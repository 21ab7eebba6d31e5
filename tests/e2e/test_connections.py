"""Connections: every request of a session shares one, a service's ordinary closing of an idle one
costs nothing, and a write is never sent twice, over HTTP/1.1 and HTTP/2."""

import itertools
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
    proc = subprocess.Popen([str(BINARY)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        for count, line in enumerate([b"kv put k 1\n", b"queue push q 2\n", b"kv put k 3\n"], start=1):
            proc.stdin.write(line)
            proc.stdin.flush()
            wait_for(lambda: len(either_service.requests) == count)
            time.sleep(0.8)
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
        proc.wait()
    assert (proc.returncode, err) == (0, b""), err
    sent = [(r.method, r.path) for r in either_service.requests]
    assert sent == [("PUT", "/kv/acme/k"), ("POST", "/queue/acme/push/q"), ("PUT", "/kv/acme/k")]
    assert [r.connection for r in either_service.requests] == [1, 2, 3]
