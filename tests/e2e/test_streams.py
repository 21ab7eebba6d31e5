"""The standard streams closed or full when the program starts: a read or write that cannot
happen fails as it should and is reported, and never lands in a file or socket opened later."""

import os
import subprocess

import pexpect
import pytest

from conftest import BINARY, Run

BAD_DESCRIPTOR = "Bad file descriptor (os error 9)"
NO_SPACE = "No space left on device (os error 28)"


def write_failed(reason: str) -> str:
    return f"Error: failed to write to standard output\n\nCaused by:\n    {reason}\n"


def run_with(env, redirection: str, *words, input=b""):
    """Runs the program as `tolvex WORDS REDIRECTION` in a POSIX shell, e.g. `>&-` or `>/dev/full`."""
    proc = subprocess.run(["sh", "-c", f'exec "$0" "$@" {redirection}', str(BINARY), *words], env=env,
                          input=input, capture_output=True, timeout=60)
    return Run(proc)


# ---------------------------------------------------------------------------------------------
# Closed at start


def test_a_closed_stdout_fails_the_command_and_nothing_reaches_the_service_socket(env, service, signed_in):
    run = run_with(env, ">&-", "kv", "put", "k", "v")
    assert (run.status, run.err) == (1, write_failed(BAD_DESCRIPTOR)), run
    assert [(r.method, r.path, r.body) for r in service.requests] == [("PUT", "/kv/acme/k", b'{"value":"v"}')]


def test_a_closed_stdin_is_a_read_error_for_the_sign_in_prompt(env, service):
    run = run_with(env, "<&-", "auth", "login", "me@example.test")
    assert run.status == 1, run
    assert run.err == f"Error: failed to read standard input\n\nCaused by:\n    {BAD_DESCRIPTOR}\n", run
    assert run.out.endswith("Token (or link): "), run
    assert [r.path for r in service.requests] == ["/auth/request-link"]


def test_a_closed_stdin_ends_the_interactive_session_with_a_read_error(env, signed_in):
    run = run_with(env, "<&-")
    assert (run.status, run.out, run.err) == (0, "", f"readline error: {BAD_DESCRIPTOR}\n"), run


def test_a_closed_stderr_stays_closed_while_the_program_opens_sockets(env, service, signed_in):
    service.script(path="/kv/acme/k", status=500, body="boom")
    failed = run_with(env, "2>&-", "kv", "get", "k")
    assert (failed.status, failed.out) == (1, ""), failed

    proc = subprocess.Popen(["sh", "-c", 'exec "$0" 2>&-', str(BINARY)], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    try:
        proc.stdin.write(b"kv get k\nkv put j 1\n")
        proc.stdin.flush()
        answer = b"".join(proc.stdout.readline() for _ in range(4))
        assert answer == b'{\n  "key": "j",\n  "ok": true\n}\n'
        # Waiting for the next line, with the HTTP library's own descriptors open, the
        # error line of the first command must have gone nowhere.
        assert os.readlink(f"/proc/{proc.pid}/fd/2") == "/dev/null"
        proc.stdin.close()
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert [(r.method, r.path) for r in service.requests] == [
        ("GET", "/kv/acme/k"), ("GET", "/kv/acme/k"), ("PUT", "/kv/acme/j")]


# ---------------------------------------------------------------------------------------------
# Full or closed standard output


@pytest.mark.parametrize("redirection, reason", [(">/dev/full", NO_SPACE), (">&-", BAD_DESCRIPTOR)])
@pytest.mark.parametrize("words", [["--help"], ["-V"], ["kv", "get", "--help"], ["tools", "hash", "abc"]],
                         ids=["help", "version", "subcommand help", "request"])
def test_every_text_meant_for_stdout_reports_a_failed_write(env, service, words, redirection, reason):
    run = run_with(env, redirection, *words)
    assert (run.status, run.out, run.err) == (1, "", write_failed(reason)), run


@pytest.mark.parametrize("words", [["kv"], ["--bogus"]], ids=["group help", "usage error"])
def test_a_usage_text_that_cannot_be_written_ends_with_status_1(env, words):
    assert run_with(env, ">/dev/full", *words).status == 2  # the text goes to stderr, which works
    run = run_with(env, "2>/dev/full", *words)
    assert (run.status, run.out) == (1, ""), run


def test_the_prompt_reports_help_it_cannot_write_and_goes_on(env, service):
    run = run_with(env, ">/dev/full", input=b"--help\nkv\ntools hash abc\n")
    assert (run.status, run.err) == (0, "error: failed to write to standard output\n" * 3), run
    assert [r.path for r in service.requests] == ["/tools/hash"]


def test_the_prompt_on_a_terminal_reports_help_it_cannot_write(env):
    child = pexpect.spawn("sh", ["-c", f'exec "{BINARY}" >/dev/full'], env={**env, "TERM": "xterm", "NO_COLOR": "1"},
                          encoding="utf-8", timeout=30, dimensions=(24, 200))
    try:
        child.expect_exact("(not logged in) $ ")  # drawn on stderr, the terminal
        child.send("--version\r")
        child.expect_exact("error: failed to write to standard output\r\n(not logged in) $ ")
        child.send("exit\r")
        child.expect(pexpect.EOF)
        child.close()
        assert (child.exitstatus, child.signalstatus) == (0, None)
    finally:
        child.close(force=True)
