"""What goes wrong on the way: the network, the service, the disk, signals. Each fault ends in a clear
error and the right status, and never costs the saved credential."""

import os
import resource
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BINARY, Run
from fake_service import FakeService, make_ca, make_server_cert
from service_fixtures import OWNER_KEY, SIGNED_IN_CONFIG, write_config

SEND_ERROR = "Error: error sending request for url ("


@pytest.fixture
def saved(env, service):
    """A signed-in configuration, and a check that it is still there byte for byte."""
    path = write_config(env, SIGNED_IN_CONFIG)
    before = path.read_bytes()
    yield path
    assert path.read_bytes() == before
    # No temporary file left behind (a prompt session may have written its history).
    assert sorted(p.name for p in path.parent.iterdir() if p.name != "history") == ["config.toml"]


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


@pytest.mark.measures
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


@pytest.mark.parametrize("second_link", [False, True], ids=["replaced", "written in place"])
def test_a_full_disk_during_sign_in_keeps_the_old_file(env, service, tmp_path, second_link):
    # The old text differs from the new one from its first byte, so a write cut short would show.
    old = "# signed in by hand\n" + SIGNED_IN_CONFIG
    path = write_config(env, old)
    if second_link:
        os.link(path, tmp_path / "second-name")  # a file with two names is written in place
    service.device_defaults.update(approve_on_poll=1)
    run = run_limited(env, ["auth", "device-login"], preexec=no_room_to_write)
    assert run.status == 1, run
    assert run.err == f"Error: writing {path}\n\nCaused by:\n    File too large (os error 27)\n", run
    assert path.read_text() == old and os.listdir(path.parent) == ["config.toml"]


def test_a_file_the_user_made_read_only_is_not_replaced_behind_its_back(env, saved):
    saved.chmod(0o400)
    # root writes anywhere; without the override capability it meets the file's mode like anyone else.
    prefix = ("setpriv", "--bounding-set=-dac_override,-dac_read_search") if os.geteuid() == 0 else ()
    run = run_limited(env, ["auth", "logout"], prefix=prefix)
    assert run.status == 1, run
    assert run.err == f"Error: writing {saved}\n\nCaused by:\n    Permission denied (os error 13)\n", run
    assert stat.S_IMODE(saved.stat().st_mode) == 0o400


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
    proc = subprocess.Popen([str(BINARY), "stats"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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


@pytest.mark.parametrize("proxy", ["http://user:SECRET@[::1", "user:SECRET@[::1"])
def test_a_proxy_password_never_shows(tolvex, service, saved, proxy):
    run = tolvex("stats", extra_env={"http_proxy": proxy, "https_proxy": proxy, "ALL_PROXY": proxy})
    assert run.status == 1 and "user:***@[::1" in run.err, run
    assert "SECRET" not in run.err, run


# --- A hostile service: answers that never end, trickle, nest without bound or break off in the head.

ANSWER_CAP = "the answer is larger than 256 MiB, the most the program reads"
TYPED_ANSWER_CAP = "the answer is larger than 16 MiB, the most the program reads"
READ_ERROR = "Error: error reading a body from connection\n"
OK_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
MIB = 1024 * 1024


def sanitized() -> bool:
    """Whether the program under test is the sanitizer build, whose runtime cannot live under an address-space limit."""
    return b"__asan_init" in BINARY.read_bytes()


def address_space(kib):
    """A preexec function that limits the program's address space as `ulimit -v` does."""
    if sanitized():
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))


def nested(depth):
    return "[" * depth + "]" * depth


@pytest.mark.parametrize(
    "words, script, kib, first_line, cause",
    [
        # An answer may not grow without bound, whatever status it has and whoever reads it.
        (["kv", "get", "k"], dict(raw=OK_HEAD, endless=b"x" * MIB), 2_000_000, READ_ERROR, ANSWER_CAP),
        # A typed call's small record is read from a small answer.
        (["stats"], dict(body=b"[" + b"0," * (8 * MIB) + b"0]"), None, READ_ERROR, TYPED_ANSWER_CAP),
        (["kv", "get", "k"], dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n{}"), None,
         READ_ERROR, ANSWER_CAP),
        # A length the machine cannot make room for ahead of time is no reason to abort.
        (["kv", "get", "k"], dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 268435455\r\n\r\n{}"), 250_000,
         READ_ERROR, "transfer closed with 268435453 bytes remaining to read"),
        # A head that breaks off is no answer, for a generic call and a typed one alike.
        (["kv", "get", "k"], dict(raw=b"HTTP/1.1 200 OK\r\nContent-Ty"), None, SEND_ERROR,
         "the connection closed before the answer's head was complete"),
        (["stats"], dict(raw=b"HTTP/1.1 200 OK\r\n"), None, SEND_ERROR,
         "the connection closed before the answer's head was complete"),
        # Nesting past the limit is not decodable: the typed call's decoding error names where.
        (["stats"], dict(body=nested(20000)), None, "Error: error decoding response body\n",
         "parse error at line 1, column 1001: nested more than 1000 levels deep"),
    ],
    ids=["endless body", "typed answer past its cap", "announced past the cap", "announced beyond memory",
         "head cut in a field", "head cut after the status line", "typed answer nested too deep"],
)
def test_hostile_answers_end_in_a_report(env, service, saved, words, script, kib, first_line, cause):
    service.script(**script)
    run = run_limited(env, words, preexec=address_space(kib) if kib else None)
    assert (run.status, run.out) == (1, ""), run
    assert run.err.startswith(first_line), run
    assert f"\nCaused by:\n    {cause}" in run.err, run


ERROR_PAGE = 64 * 1024
HEAD_500 = b"HTTP/1.1 500 Internal Server Error\r\n\r\n"


@pytest.mark.parametrize(
    "words, script, shown",
    [
        # Past the typed calls' cap, and past what is shown of an error, the status still tells.
        (["stats"], dict(status=500, body=b"y" * (20 * MIB)),
         "y" * ERROR_PAGE + f" (and {20 * MIB - ERROR_PAGE} more bytes, not shown)"),
        (["kv", "get", "k"], dict(status=503, body=b"\n" + b"z" * MIB),
         "z" * (ERROR_PAGE - 1) + f" (and {MIB + 1 - ERROR_PAGE} more bytes, not shown)"),
        # Without a length the rest is not read: it may never end.
        (["kv", "get", "k"], dict(raw=HEAD_500, endless=b"w" * MIB), "w" * ERROR_PAGE + " (and more, not shown)"),
        (["stats"], dict(raw=HEAD_500, endless=b" " * MIB), "(and more, not shown)"),
        # A character that the cut splits is left out whole.
        (["kv", "get", "k"], dict(status=500, body="a" + "é" * 40000), "a" + "é" * 32767 + " (and 14466 more bytes, not shown)"),
        # Up to the page, the whole body is shown, as always.
        (["kv", "get", "k"], dict(status=500, body=b"v" * ERROR_PAGE), "v" * ERROR_PAGE),
    ],
    ids=["typed, announced", "generic, announced", "generic, endless", "typed, endless blanks", "split character",
         "a whole page"],
)
def test_a_long_error_answer_reports_its_status_and_the_start_of_its_body(env, service, saved, words, script, shown):
    service.script(**script)
    run = run_limited(env, words)
    status = script.get("status", 500)
    reason = {500: "Internal Server Error", 503: "Service Unavailable"}[status]
    assert (run.status, run.out) == (1, ""), run
    assert run.err == f"Error: {status} {reason} {shown}\n", run.err[:300] + " ... " + run.err[-300:]


@pytest.mark.measures
@pytest.mark.skipif(sanitized(), reason="the sanitizer's own memory hides the difference")
def test_a_false_length_costs_little_memory(env, service, saved):
    """Room is made ahead for an announced length; only a little of it is touched before the bytes come."""

    def peak_kib_while_trickling(head):
        service.script(raw=head + b"\r\n[", endless=b" " * 1024, pace=0.05)
        proc = subprocess.Popen([str(BINARY), "kv", "get", "k"], env=env, stdout=subprocess.DEVNULL)
        try:
            time.sleep(1.0)
            status = (Path("/proc") / str(proc.pid) / "status").read_text()
        finally:
            proc.kill()
            proc.wait()
        return int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmHWM:")))

    unannounced = peak_kib_while_trickling(b"HTTP/1.1 200 OK\r\n")
    announced = peak_kib_while_trickling(b"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n")
    assert announced - unannounced < 24 * 1024, (unannounced, announced)


def test_a_device_poll_answered_with_an_endless_error_body_ends_in_a_report(env, service, saved):
    service.device_defaults.update(interval=1)
    service.script(path="/auth/device/token", raw=b"HTTP/1.1 400 Bad Request\r\n\r\n", endless=b"a" * MIB)
    run = run_limited(env, ["auth", "device-login"], preexec=address_space(2_000_000))
    assert run.status == 1 and run.err == f"Error: device login failed: {'a' * 65536} (and more, not shown)\n", run


@pytest.mark.parametrize("depth, printed", [(500, True), (1000, True), (1001, False), (20000, False)])
def test_generic_answers_nested_past_the_limit_print_null(tolvex, service, saved, depth, printed):
    service.script(body=nested(depth))
    run = tolvex("kv", "get", "k")
    assert (run.status, run.err) == (0, ""), run
    if printed:
        assert run.out.count("[") == depth and run.out.endswith("]\n")
    else:
        assert run.out == "null\n"


@pytest.mark.parametrize("words", [["kv", "put", "k"], ["queue", "push", "q"]])
def test_typed_values_nested_past_the_limit_are_refused_before_sending(tolvex, env, service, saved, words):
    assert tolvex(*words, nested(400)).status == 0  # as deep as the fake service reads
    run = tolvex(*words, nested(60_000))  # about as long as one argument may be
    assert (run.status, run.out) == (1, ""), run
    assert run.err == "Error: the value is nested more than 1000 levels deep, too deep to send\n", run
    # At the prompt a line may be longer, and the session (and its history) goes on.
    line = " ".join(words).encode() + b" " + nested(200_000).encode()
    proc = subprocess.run([str(BINARY)], env=env, input=line + b"\nexit\n", capture_output=True, timeout=60)
    assert proc.returncode == 0, proc
    assert proc.stderr == b"error: the value is nested more than 1000 levels deep, too deep to send\n"
    assert len(service.requests) == 1
    assert (saved.parent / "history").read_bytes().endswith(line + b"\nexit\n")


@pytest.mark.measures
def test_running_out_of_memory_is_a_report_and_the_prompt_goes_on(env, service, saved):
    if sanitized():
        pytest.skip("the sanitizer runtime cannot run under an address-space limit")
    # An answer is printed in little more than its own size, but a flat object's member
    # list (16 bytes a member, 5 bytes of text each here) is more than the limit leaves.
    big = b"{" + b'"":1,' * (24 * MIB) + b'"":1}'
    service.script(path="/kv/acme/big", body=big, times=2)
    one_shot = run_limited(env, ["kv", "get", "big"], preexec=address_space(400_000))
    assert (one_shot.status, one_shot.out, one_shot.err) == (1, "", "Error: out of memory\n"), one_shot
    proc = subprocess.run([str(BINARY)], env=env, input=b"kv get big\ntools hash x\n", capture_output=True,
                          preexec_fn=address_space(400_000), timeout=60)
    assert proc.returncode == 0, proc
    assert proc.stderr == b"error: out of memory\n"
    assert b'"digest"' in proc.stdout or b"algorithm" in proc.stdout, proc.stdout
    history = (saved.parent / "history").read_text()
    assert history.endswith("kv get big\ntools hash x\n")


@pytest.mark.measures
def test_a_large_array_prints_within_little_more_than_its_size(env, service, saved):
    # 100 MB of "[1,1,...]" prints as 50 million lines under the limit the object above
    # exceeds; the second printing thread runs if the limit leaves room for one, else the
    # array is printed by one.
    if sanitized():
        pytest.skip("the sanitizer runtime cannot run under an address-space limit")
    count = 50 * MIB
    service.script(path="/kv/acme/big", body=b"[" + b"1," * (count - 1) + b"1]")
    proc = subprocess.run([str(BINARY), "kv", "get", "big"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=address_space(400_000), timeout=60)
    assert (proc.returncode, proc.stderr) == (0, b""), proc.stderr
    assert proc.stdout == b"[\n" + b"  1,\n" * (count - 1) + b"  1\n]\n"


@pytest.mark.slow
def test_a_trickling_service_is_given_up_on(env, service, saved):
    service.script(path="/stats", raw=OK_HEAD, endless=b" ", pace=0.5)
    started = time.monotonic()
    run = run_limited(env, ["stats"])
    assert run.status == 1 and run.err.startswith(READ_ERROR), run
    assert "Operation too slow. Less than 1024 bytes/sec transferred the last 30 seconds" in run.err, run
    assert 25 < time.monotonic() - started < 60


def test_a_state_changing_request_is_never_sent_twice(service, env, saved):
    # The service closes a kept-alive connection without answering a write. libcurl would send
    # the request again on a fresh connection; the service may have carried it out already.
    service.script(method="POST", path="/queue/acme/push/q", drop="before-head")
    service.script(method="PUT", path="/kv/acme/k", drop="before-head")
    # A read that meets the same fault is sent again and answered.
    service.script(method="GET", path="/kv/acme/r", drop="before-head")
    lines = b"kv get k\nqueue push q v\nkv get k\nkv put k v\nkv put r 1\nkv get r\n"
    proc = subprocess.run([str(BINARY)], env=env, input=lines, capture_output=True, timeout=60)
    assert proc.returncode == 0, proc
    url = env["TOLVEX_API_URL"]
    missing = "error: 404 Not Found key not found\n"
    assert proc.stderr.decode() == (f"{missing}error: error sending request for url ({url}/queue/acme/push/q)\n"
                                    f"{missing}error: error sending request for url ({url}/kv/acme/k)\n"), proc.stderr
    assert proc.stdout.decode().endswith('"value": 1\n}\n'), proc.stdout
    sent = [(r.method, r.path, r.connection) for r in service.requests]
    first, second, third, fourth = sorted({connection for _, _, connection in sent})
    # Each write went out once, on the connection the read before it had opened.
    assert sent == [("GET", "/kv/acme/k", first), ("POST", "/queue/acme/push/q", first),
                    ("GET", "/kv/acme/k", second), ("PUT", "/kv/acme/k", second),
                    ("PUT", "/kv/acme/r", third), ("GET", "/kv/acme/r", third),
                    ("GET", "/kv/acme/r", fourth)], sent


def test_a_one_shot_report_says_an_unanswered_write_may_have_been_carried_out(tolvex, service):
    # The sign-in's second request reuses the first one's connection, which then dies unanswered.
    service.script(method="POST", path="/auth/verify", drop="before-head")
    run = tolvex("auth", "login", "ann@example.com", input=b"some-token\n")
    assert run.status == 1, run
    assert run.err == (f"Error: error sending request for url ({service.url}/auth/verify)\n\nCaused by:\n"
                       "    the connection closed before an answer came; the request may or may not have been "
                       "carried out, so it was not sent again\n"), run
    assert [(r.path, r.connection) for r in service.requests] == [("/auth/request-link", 1), ("/auth/verify", 1)]


@pytest.mark.parametrize("source", ["long line", "/dev/zero"])
def test_a_runaway_input_line_ends_the_read_with_a_report(env, service, saved, source):
    long_line = b"x" * (1024 * 1024 + 1) + b"\ntools hash never\n"
    for words, before, expected in [
        ([], b"tools hash abc\n", b"readline error: the line is longer than 1 MiB\n"),
        (["auth", "login"], b"", b"Error: failed to read standard input\n\nCaused by:\n    the line is longer than 1 MiB\n"),
    ]:
        with open("/dev/zero", "rb") as zero:
            proc = subprocess.Popen([str(BINARY), *words], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=zero if source == "/dev/zero" else subprocess.PIPE)
            out, err = proc.communicate(None if source == "/dev/zero" else before + long_line, timeout=60)
        assert (proc.returncode, err) == (0 if not words else 1, expected), (out, err)
    if source == "long line":
        # Too long for a sign-in question at the prompt: its tail is never run as a command.
        proc = subprocess.run([str(BINARY)], env=env, input=b"auth login\n" + long_line, capture_output=True,
                              timeout=60)
        assert (proc.returncode, proc.stderr) == (0, b"error: failed to read standard input\n"
                                                     b"readline error: the line is longer than 1 MiB\n"), proc
    # Nothing was read past the runaway line, and nothing was sent for it.
    hashed = [r.json()["input"] for r in service.requests]
    assert hashed == ([] if source == "/dev/zero" else ["abc"])


def test_a_trust_file_that_is_no_regular_file_is_refused_rather_than_waited_on(tolvex, tmp_path, tls_service):
    fifo = tmp_path / "ca-fifo"
    os.mkfifo(fifo)
    run = tolvex("tools", "hash", "x", extra_env={"SSL_CERT_FILE": str(fifo)})
    assert run.status == 1 and run.err == (f"{SEND_ERROR}{tls_service.url}/tools/hash)\n\nCaused by:\n"
                                           f"    SSL_CERT_FILE ({fifo}) is not a regular file\n"), run
    assert tls_service.requests == []
