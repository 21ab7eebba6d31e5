"""Requests through a real HTTP proxy (tinyproxy): the tunnel, NO_PROXY, and a proxy that refuses."""

import shutil
import socket
import subprocess
import time
import urllib.parse

import pytest

from conftest import BINARY
from fake_service import make_ca
from service_fixtures import SIGNED_IN_CONFIG, write_config

pytestmark = pytest.mark.skipif(shutil.which("tinyproxy") is None, reason="tinyproxy is not installed")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Proxy:
    """tinyproxy on 127.0.0.1, in the foreground, allowing CONNECT to the given ports only."""

    def __init__(self, directory, connect_ports):
        self.port = free_port()
        self.log = directory / "tinyproxy.log"
        conf = directory / "tinyproxy.conf"
        conf.write_text(
            f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Connect\n"
            + "".join(f"ConnectPort {port}\n" for port in connect_ports)
        )
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdout=self.log.open("wb"),
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("tinyproxy did not start:\n" + self.log.read_text())
                time.sleep(0.05)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def tunnels(self) -> int:
        return self.log.read_text().count("Established connection")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def proxy(tmp_path, tls_service):
    """A proxy that tunnels to the fake HTTPS service, and a way to start one that refuses it."""
    started = []

    def start(allow_service=True):
        port = urllib.parse.urlsplit(tls_service.url).port
        folder = tmp_path / f"proxy{len(started)}"
        folder.mkdir()
        started.append(Proxy(folder, [port] if allow_service else [port + 1 if port < 65535 else port - 1]))
        return started[-1]

    yield start
    for each in started:
        each.stop()


def run(env, words, proxy_url, input=None, **extra):
    proc = subprocess.run([str(BINARY), *words], input=input, capture_output=True, timeout=60,
                          env={**env, "https_proxy": proxy_url, "HTTPS_PROXY": proxy_url, **extra})
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def test_requests_go_through_the_tunnel_one_shot_and_at_the_prompt(env, tls_service, proxy):
    write_config(env, SIGNED_IN_CONFIG)
    through = proxy()
    status, out, err = run(env, ["tools", "hash", "abc"], through.url)
    assert (status, err) == (0, ""), err
    assert '"digest"' in out or "sha256" in out
    status, out, err = run(env, [], through.url, input=b"kv put k 1\nkv get k\n")
    assert (status, err) == (0, "") and out.endswith('"value": 1\n}\n'), (out, err)
    assert len(tls_service.requests) == 3
    assert through.tunnels() >= 2


def test_no_proxy_goes_around_the_proxy(env, tls_service, proxy):
    refusing = proxy(allow_service=False)
    status, _, err = run(env, ["tools", "hash", "abc"], refusing.url, NO_PROXY="127.0.0.1")
    assert (status, err) == (0, ""), err
    assert refusing.tunnels() == 0 and len(tls_service.requests) == 1


def test_a_refused_tunnel_is_a_send_error_with_the_proxy_answer_as_cause(env, tls_service, proxy):
    refusing = proxy(allow_service=False)
    status, out, err = run(env, ["tools", "hash", "abc"], refusing.url)
    assert (status, out) == (1, "")
    assert err == (f"Error: error sending request for url ({tls_service.url}/tools/hash)\n\n"
                   "Caused by:\n    CONNECT tunnel failed, response 403\n")
    assert tls_service.requests == []


def test_a_tls_failure_behind_an_allowed_tunnel_is_a_send_error(env, tmp_path, tls_service, proxy):
    through = proxy()
    stranger = make_ca(tmp_path / "other", name="other")  # a CA that never signed the service's certificate
    status, out, err = run(env, ["tools", "hash", "abc"], through.url, SSL_CERT_FILE=str(stranger.cert))
    assert (status, out) == (1, "")
    assert err.startswith(f"Error: error sending request for url ({tls_service.url}/tools/hash)\n\nCaused by:\n    ")
    assert "certificate" in err, err
    assert tls_service.requests == []
