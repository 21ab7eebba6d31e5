"""What goes wrong on the way: the network, the service, the disk, signals. Each fault ends in a clear
error and the right status, and never costs the saved credential."""

import os
import resource
import signal
import subprocess
import time

import pytest

from conftest import BINARY, Run
from service import make_ca, make_server_cert, FakeService
from service_fixtures import OWNER_KEY, SIGNED_IN_CONFIG, write_config

SEND_ERROR = "Error: error sending request for url ("


@pytest.fixture
def saved(env, service):
    """A signed-in configuration, and a check that it is still there byte for byte."""
    path = write_config(env, SIGNED_IN_CONFIG)
    before = path.read_bytes()
    yield path
    assert path.read_bytes() == before
    assert sorted(p.name for p in path.parent.iterdir()) == ["config.toml"]  # no temporary file left behind


@pytest.mark.parametrize(
    "script, first_line, cause",
    [
        (dict(drop="before-head"), SEND_ERROR, ""),
        (dict(body={"account_id": "a", "kv_count": 1, "pad": "x" * 8000}, drop="mid-body"),
         "Error: error reading a body from connection\n", ""),
        (dict(status=500, body="y" * 8000, drop="mid-body"), "Error: 500 Internal Server Error \n", None),
        (dict(body=b'{"account_id": "\xff", "kv_count": 1}'), "Error: error decoding response body\n",
         "parse error at line 1, column 17: syntax error while parsing value - invalid string: ill-formed UTF-8 "
         "byte; last read: '\"\ufffd'"),
        (dict(body=b"not json"), "Error: error decoding response body\n", "parse error at line 1, column 2"),
    ],
    ids=["dropped before head", "dropped mid-body", "failing status dropped mid-body", "invalid UTF-8",
         "not JSON"],
)
def test_network_and_answer_faults(tolvex, service, saved, script, first_line, cause):
    service.script(path="/stats", **script)
    run = tolvex("stats")
    assert (run.status, run.out) == (1, ""), run
    assert run.err.startswith(first_line), run
    if cause is None:
        assert run.err == first_line
    else:
        assert "\nCaused by:\n    " + cause in run.err, run


def test_invalid_utf8_in_a_generic_answer_prints_null(tolvex, service, saved):
    service.script(body=b'{"value": "\xff\xfe"}')
    run = tolvex("kv", "get", "k")
    assert (run.status, run.out) == (0, "null\n"), run


def test_a_large_answer_is_printed_whole(tolvex, service, saved):
    items = [{"id": i, "name": f"item {i} \u00e9", "tags": ["a", "b"], "score": i / 7} for i in range(600_000)]
    service.script(body={"items": items})
    run = tolvex("kv", "get", "big", timeout=120)
    assert run.status == 0 and run.err == "", run.err
    assert len(service.last.body) == 0 and service.last.method == "GET"
    assert run.out.count('"id": ') == len(items)
    assert len(run.out.encode()) > 50_000_000


@pytest.mark.slow
def test_a_stalled_service_times_out(tolvex, service, saved):
    service.script(path="/stats", delay=45)
    started = time.monotonic()
    run = tolvex("stats", timeout=90)
    assert run.status == 1 and run.err.startswith(f"{SEND_ERROR}{service.url}/stats)"), run
    assert 25 < time.monotonic() - started < 60


@pytest.fixture(scope="module")
def bad_certificates(tmp_path_factory):
    directory = tmp_path_factory.mktemp("bad-tls")
    ca = make_ca(directory)
    return {
        "expired": make_server_cert(ca, directory, expired=True, name="expired"),
        "wrong host": make_server_cert(ca, directory, hosts=("example.invalid",), name="wrong-host"),
    }


@pytest.mark.parametrize("kind, cause", [("expired", "expired"), ("wrong host", "127.0.0.1")])
def test_certificates_that_do_not_check_out_are_refused(tolvex, env, saved, bad_certificates, kind, cause):
    tls = bad_certificates[kind]
    with FakeService(tls=tls) as bad:
        run = tolvex("stats", extra_env={"TOLVEX_API_URL": bad.url, "SSL_CERT_FILE": str(tls.ca)})
        assert run.status == 1 and run.err.startswith(f"{SEND_ERROR}{bad.url}/stats)"), run
        assert cause in run.err, run
        assert bad.requests == []


def run_limited(env, words, preexec=None, prefix=()):
    proc = subprocess.run([*prefix, str(BINARY), *words], env=env, capture_output=True, preexec_fn=preexec,
                          timeout=60)
    return Run(proc)


def no_room_to_write():
    # The file-size limit stands in for a full disk: every write that grows a file fails with EFBIG.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))


def test_a_full_disk_during_sign_in_keeps_the_old_file(env, service, saved):
    service.device_defaults.update(approve_on_poll=1)
    run = run_limited(env, ["auth", "device-login"], preexec=no_room_to_write)
    assert run.status == 1, run
    assert run.err == f"Error: writing {saved}\n\nCaused by:\n    File too large (os error 27)\n", run


def test_a_read_only_folder_during_sign_out_keeps_the_old_file(env, saved):
    folder = saved.parent
    folder.chmod(0o555)
    # root writes anywhere; without the override capability it meets the folder's mode like anyone else.
    prefix = ("setpriv", "--bounding-set=-dac_override,-dac_read_search") if os.geteuid() == 0 else ()
    try:
        run = run_limited(env, ["auth", "logout"], prefix=prefix)
    finally:
        folder.chmod(0o700)
    assert run.status == 1, run
    assert run.err == f"Error: writing {saved}\n\nCaused by:\n    Permission denied (os error 13)\n", run


@pytest.mark.parametrize("make", ["huge", "endless"])
def test_a_runaway_config_file_is_refused(tolvex, env, service, make):
    path = write_config(env, "")
    if make == "huge":
        path.write_text('owner_key = "' + "k" * (9 * 1024 * 1024) + '"\n')
    else:
        path.unlink()
        path.symlink_to("/dev/zero")
    run = tolvex("tools", "hash", "x")
    assert run.status == 1, run
    assert run.err == (f"Error: reading {path}\n\nCaused by:\n    "
                       "the file is larger than 8 MiB, far more than any configuration holds\n"), run
    assert service.requests == []


def test_ctrl_c_during_a_one_shot_request_ends_the_process_as_usual(env, service, saved):
    service.script(path="/stats", delay=30)
    # A shell that starts a job in the background without job control ignores SIGINT for
    # it, and the program rightly keeps that; the test wants the terminal's default.
    proc = subprocess.Popen([str(BINARY), "stats"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        deadline = time.monotonic() + 20
        while not service.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        assert service.requests, "the request never arrived"
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.communicate()
    assert proc.returncode == -signal.SIGINT


def test_the_credential_never_shows(tolvex, service, saved):
    outputs = []
    for words, script in [
        (["stats"], dict(status=500, body="boom")),
        (["kv", "get", "k"], dict(drop="before-head")),
        (["profiles"], None),
        (["auth", "whoami"], None),
        (["roles", "list"], dict(status=401, body="bad credential")),
        (["kv", "get", ".."], None),
        (["stats"], None),
    ]:
        if script:
            service.script(**script)
        run = tolvex(*words)
        outputs.append(run.out + run.err)
    outputs.append(tolvex("stats", extra_env={"TOLVEX_API_URL": "http://127.0.0.1:1"}).err)
    assert not [o for o in outputs if OWNER_KEY in o], outputs
