"""Signing in by e-mailed link and by device code, signing out, and the session commands."""

import os
import re
import select
import signal
import stat
import subprocess
import time

import pexpect
import pytest

from conftest import BINARY
from service_fixtures import OWNER_KEY, SIGNED_IN_CONFIG
from test_repl import children_of, process_state, pty_modes, wait_until
from tmux_screen import needs_tmux

AGREEMENT = "By signing in you agree to the tolvex terms of use."
INSTRUCTIONS = "Check your email for a sign-in link, then paste either the full link or just the token below.\n"


class Session:
    """The program running one command whose prompts a test answers as they come."""

    def __init__(self, env, *words):
        self.proc = subprocess.Popen([str(BINARY), *words], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = b""

    def wait_for(self, text: str, timeout: float = 20) -> None:
        deadline = time.monotonic() + timeout
        while not self.out.endswith(text.encode()):
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, f"no {text!r} in {self.out!r}"
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            assert chunk, f"output ended before {text!r}: {self.out!r}"
            self.out += chunk

    def answer(self, line: str) -> None:
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def end_input(self) -> None:
        self.proc.stdin.close()
        self.proc.stdin = None

    def finish(self, timeout: float = 30):
        rest, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, (self.out + rest).decode(), err.decode()


def config_path(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "tolvex", "config.toml")


def login(env, service, email, paste=lambda link, token: link):
    session = Session(env, "auth", "login", email)
    session.wait_for("Token (or link): ")
    session.answer(paste(service.last_link(email), service.last_token(email)))
    return session.finish()


def profile(account, slug, key):
    return {"account_id": account, "slug": slug, "owner_key": key}


def test_login_with_a_pasted_link_saves_every_profile(env, service):
    service.set_profiles("ann@example.com", [profile("acc_9", "nine", "ok_9"), profile("acc_8", "eight", "ok_8")])
    status, out, err = login(env, service, "ann@example.com")
    path = config_path(env)
    assert (status, err) == (0, ""), err
    assert out == (f"{AGREEMENT}\n\n{INSTRUCTIONS}Token (or link): "
                   f"Logged in — 2 profiles saved to {path}\nActive profile: account_id=acc_9 slug=nine\n")
    with open(path) as file:
        assert file.read() == (
            'owner_key = "ok_9"\nslug = "nine"\naccount_id = "acc_9"\n\n'
            '[[profiles]]\naccount_id = "acc_9"\nslug = "nine"\nowner_key = "ok_9"\n\n'
            '[[profiles]]\naccount_id = "acc_8"\nslug = "eight"\nowner_key = "ok_8"\n')
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    link_request, verify_request = service.requests
    assert (link_request.method, link_request.path, link_request.body) == (
        "POST", "/auth/request-link", b'{"email":"ann@example.com"}')
    assert verify_request.json() == {"token": service.last_token("ann@example.com")}
    assert link_request.header("authorization") is None and verify_request.header("authorization") is None


@pytest.mark.parametrize(
    "paste",
    [
        lambda link, token: token,
        lambda link, token: f"  {token}\t",
        lambda link, token: f"https://x.example/verify?a=1&token={token}&b=2",
        lambda link, token: f"https://x.example/verify?token={token}&token=other",
    ],
    ids=["token only", "padded token", "among other parameters", "first token wins"],
)
def test_the_token_can_be_pasted_in_several_forms(env, service, paste):
    status, out, err = login(env, service, "bo@example.com", paste)
    assert status == 0 and "Logged in — 1 profile saved to " in out, err


@pytest.mark.parametrize("pasted", ["https://x.example/verify?token=", "", None],
                         ids=["empty parameter", "empty line", "end of input"])
def test_no_token_sends_no_verification(env, service, write_config_text, pasted):
    before = write_config_text(SIGNED_IN_CONFIG).read_bytes()
    session = Session(env, "auth", "login", "cy@example.com")
    session.wait_for("Token (or link): ")
    if pasted is None:
        session.end_input()
    else:
        session.answer(pasted)
    status, out, err = session.finish()
    assert (status, err) == (1, "Error: no token provided\n"), out
    assert [r.path for r in service.requests] == ["/auth/request-link"]
    with open(config_path(env), "rb") as file:
        assert file.read() == before


def test_the_address_is_prompted_for_and_sent_unchanged(env, service):
    session = Session(env, "auth", "login")
    session.wait_for("Email: ")
    session.answer("")
    status, out, err = session.finish()
    assert out == "Email: " and status == 1, err
    assert err == "Error: 400 Bad Request invalid email\n"
    assert service.last.body == b'{"email":""}'


LEFT, RIGHT = "\x1b[D", "\x1b[C"


def login_on_terminal(env, *words):
    """`auth login` on a pseudo-terminal, as a person runs it."""
    return pexpect.spawn(str(BINARY), ["auth", "login", *words], env={**env, "TERM": "xterm"}, encoding="utf-8",
                         codec_errors="replace", timeout=30, dimensions=(24, 200))


def test_the_answers_are_edited_on_a_terminal(env, service):
    """Arrows, Ctrl+A, Ctrl+E and Ctrl+U edit an answer as at the prompt; no key reaches the service as text."""
    child = login_on_terminal(env)
    try:
        child.expect_exact("Email: ")
        child.send("me@exampleX.test" + LEFT * 5 + "\x7f\r")
        child.expect_exact("Token (or link): ")
        token = service.last_token("me@example.test")
        child.send("mistyped\x15" + token[1:] + "\x01" + token[0] + "\x05" + LEFT + RIGHT + "\r")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 0 and "Logged in — 1 profile saved to " in child.before, child.before
    assert [r.json() for r in service.requests] == [{"email": "me@example.test"}, {"token": token}]


@pytest.mark.parametrize(
    "words, question, report",
    [((), "Email: ", "Error: 400 Bad Request invalid email"),
     (("cy@example.com",), "Token (or link): ", "Error: no token provided")],
    ids=["address", "token"],
)
def test_ctrl_d_at_a_question_on_a_terminal_reports_on_a_line_of_its_own(env, service, words, question, report):
    child = login_on_terminal(env, *words)
    try:
        child.expect_exact(question)
        child.sendcontrol("d")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert (child.exitstatus, child.before) == (1, "\r\n" + report + "\r\n")


def test_an_endless_paste_at_a_question_on_a_terminal_is_refused(env, service):
    """A typed answer is bounded as a piped one is: a line past 1 MiB ends the question."""
    child = login_on_terminal(env, "dee@example.com")
    try:
        child.expect_exact("Token (or link): ")
        pasted = b"x" * (1024 * 1024 + 2)  # the last is never read
        for start in range(0, len(pasted), 4096):
            os.write(child.child_fd, pasted[start:start + 4096])
            try:  # what the editor draws meanwhile must not fill the terminal's buffer
                while child.read_nonblocking(65536, timeout=0):
                    pass
            except pexpect.TIMEOUT:
                pass
        child.expect_exact("\r\nError: failed to read standard input\r\n\r\nCaused by:\r\n"
                           "    the line is longer than 1 MiB\r\n", timeout=120)
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 1
    assert [r.path for r in service.requests] == ["/auth/request-link"]


@pytest.mark.parametrize(
    "end, signum",
    [(lambda shell, pid: shell.sendcontrol("c"), signal.SIGINT),
     (lambda shell, pid: os.kill(pid, signal.SIGINT), signal.SIGINT),
     (lambda shell, pid: os.kill(pid, signal.SIGTERM), signal.SIGTERM)],
    ids=["ctrl-c", "sigint", "sigterm"],
)
def test_a_question_ended_by_a_signal_leaves_the_terminal_as_it_was(env, service, end, signum):
    """A one-shot command dies of Ctrl+C as before the editor, but only after the editor's modes are undone."""
    # A plain shell around the program keeps the terminal open after it ends, so what it left can be read.
    shell = pexpect.spawn(
        "sh", ["-c", 'ulimit -c 0; echo ready; read go; "$0" auth login x@example.test; echo "status $?"; read done',
               str(BINARY)],
        env={**env, "TERM": "xterm"}, encoding="utf-8", codec_errors="replace", timeout=30)
    try:
        shell.expect_exact("ready")
        before = pty_modes(shell)
        shell.send("go\r")
        shell.expect_exact("Token (or link): ")
        (pid,) = children_of(shell.pid)
        wait_until(lambda: process_state(pid) == "S", "the question to wait for a key")
        end(shell, pid)
        shell.expect(r"status (\d+)")
        assert int(shell.match.group(1)) == 128 + signum
        assert pty_modes(shell) == before
        shell.send("\r")
        shell.expect(pexpect.EOF)
    finally:
        shell.close(force=True)


def test_failed_or_empty_sign_ins_leave_the_file_alone(env, service, write_config_text):
    before = write_config_text(SIGNED_IN_CONFIG).read_bytes()
    service.set_profiles("zero@example.com", [])
    status, _, err = login(env, service, "zero@example.com")
    assert (status, err) == (1, "Error: server returned zero profiles for this login — nothing to save\n")

    status, _, err = login(env, service, "dee@example.com", lambda link, token: "not-a-token")
    assert (status, err) == (1, "Error: 401 Unauthorized invalid or expired token\n")

    service.script(path="/auth/verify", body={"profiles": [{"account_id": "a", "slug": "s"}]})
    status, _, err = login(env, service, "eve@example.com")
    assert status == 1 and err.startswith("Error: error decoding response body\n\nCaused by:\n    missing field")
    with open(config_path(env), "rb") as file:
        assert file.read() == before


def test_an_empty_agreement_still_gets_its_blank_lines(env, service):
    service.usage_agreement = ""
    status, out, _ = login(env, service, "fay@example.com")
    assert status == 0 and out.startswith("\n\n" + INSTRUCTIONS)


def test_profiles_marks_every_profile_of_the_active_account(tolvex, env, service):
    service.set_profiles("gus@example.com", [profile("acc_1", "acme", OWNER_KEY), profile("acc_2", "two", "ok_2"),
                                             profile("acc_1", "acme-b", "ok_3")])
    assert login(env, service, "gus@example.com")[0] == 0
    run = tolvex("profiles")
    assert (run.status, run.err) == (0, ""), run
    assert run.out == ("* account_id=acc_1 slug=acme\n  account_id=acc_2 slug=two\n* account_id=acc_1 slug=acme-b\n"
                       "\nserver session: account_id=acc_1 role=admin\n")
    assert OWNER_KEY not in run.out


def test_profiles_without_a_local_list_and_without_the_service(tolvex, env, service, write_config_text):
    write_config_text(f'owner_key = "{OWNER_KEY}"\n')
    run = tolvex("profiles")
    assert run.out == ("(no locally-recorded profile list — showing the active session)\n"
                       "\nserver session: account_id=acc_1 role=admin\n"), run
    run = tolvex("profiles", extra_env={"TOLVEX_API_URL": "http://127.0.0.1:1"})
    assert run.status == 0, run
    assert run.out.endswith("\n(could not confirm session with server: error sending request for url "
                            "(http://127.0.0.1:1/auth/whoami))\n"), run
    service.script(status=401, body="invalid or missing credential")
    assert tolvex("profiles").out.endswith(
        "\n(could not confirm session with server: 401 Unauthorized invalid or missing credential)\n")


def test_whoami_prints_the_whole_answer_and_logout_forgets_it(tolvex, env, service, signed_in):
    service.script(body={"role": "admin", "account_id": "acc_1", "extra": [1]})
    run = tolvex("auth", "whoami")
    assert run.out == '{\n  "account_id": "acc_1",\n  "extra": [\n    1\n  ],\n  "role": "admin"\n}\n', run
    run = tolvex("auth", "logout")
    assert run.out == f"Logged out — cleared {signed_in}\n"
    assert signed_in.read_bytes() == b""
    assert tolvex("auth", "whoami").err == "Error: not logged in — run `tolvex auth login` first\n"


def device_output(grant, interval=1, expires_in=600):
    complete = grant.settings.get("verification_uri_complete")
    if complete is None:
        complete = f"https://tolvex.example/device?user_code={grant.user_code}"
    return (f"To sign in, visit:\n\n    https://tolvex.example/device\n\n"
            f"And enter this code:  {grant.user_code}\n\n"
            f"Or open this link directly (one click, no code to type):\n\n    {complete}\n\n"
            f"Waiting for approval (checking every {interval}s, expires in {expires_in}s)...\n")


def test_device_login_polls_until_approved(tolvex, env, service, write_config_text):
    write_config_text(SIGNED_IN_CONFIG)
    run = tolvex("auth", "device-login")
    grant = service.device_grant()
    result = grant.result
    path = config_path(env)
    assert (run.status, run.err) == (0, ""), run
    assert run.out == device_output(grant) + (
        f"Logged in — owner_key (tolvex device sign-in) saved to {path}\n"
        f"Active profile: account_id={result['account_id']} slug={result['slug']}\n")
    with open(path) as file:  # the earlier profile list is replaced by this one profile
        assert file.read() == (
            f'owner_key = "{result["credential"]}"\nslug = "{result["slug"]}"\naccount_id = "{result["account_id"]}"\n'
            f'\n[[profiles]]\naccount_id = "{result["account_id"]}"\nslug = "{result["slug"]}"\n'
            f'owner_key = "{result["credential"]}"\n')
    polls = [r for r in service.requests if r.path == "/auth/device/token"]
    assert len(polls) == 2 and all(p.json() == {"device_code": grant.device_code} for p in polls)
    assert polls[0].header("authorization") is None
    assert all(b - a >= 0.9 for a, b in zip(grant.polls, grant.polls[1:]))


def test_device_login_as_an_access_key_notes_its_scope(tolvex, service):
    service.device_defaults.update(credential_type="access_key", label="ci bot", verification_uri_complete="",
                                   interval=0, answers=["slow_down", "approve"])
    run = tolvex("auth", "device-login")
    grant = service.device_grant()
    assert run.status == 0, run
    assert run.out.startswith(device_output(grant, interval=0))
    assert "Or open this link directly (one click, no code to type):\n\n    \n\n" in run.out
    assert "Logged in — access_key (ci bot) saved to " in run.out
    assert run.out.endswith("Note: this is a scoped access_key, not a full owner_key — it can only do what the roles "
                            "it was granted allow.\n")
    first, second = grant.polls
    assert second - first >= 1.9  # a slow-down answer doubles the next wait


@pytest.mark.parametrize(
    "answers, expires_in, message",
    [
        (["access_denied"], 600, "device login was denied"),
        (["expired_token"], 600, "device code expired — run `tolvex auth device-login` again"),
        (["AUTHORIZATION_PENDING"], 600, "device login failed: AUTHORIZATION_PENDING"),
        (['{"error":"authorization_pending"}'], 600, 'device login failed: {"error":"authorization_pending"}'),
        ([], 0, "device code expired before it was approved — run `tolvex auth device-login` again"),
    ],
)
def test_device_login_failures_leave_the_file_alone(tolvex, env, service, write_config_text, answers, expires_in,
                                                    message):
    before = write_config_text(SIGNED_IN_CONFIG).read_bytes()
    service.device_defaults.update(answers=answers, expires_in=expires_in)
    run = tolvex("auth", "device-login")
    assert (run.status, run.err) == (1, f"Error: {message}\n"), run
    with open(config_path(env), "rb") as file:
        assert file.read() == before
    if expires_in == 0:
        assert [r.path for r in service.requests] == ["/auth/device/code"]


def test_an_approval_that_does_not_decode_changes_nothing(tolvex, env, service, write_config_text):
    before = write_config_text(SIGNED_IN_CONFIG).read_bytes()
    service.script(path="/auth/device/token", body={"credential": "c", "credential_type": "owner_key",
                                                    "account_id": "a", "slug": "s"})
    run = tolvex("auth", "device-login")
    assert run.status == 1 and run.err.startswith(
        "Error: error decoding response body\n\nCaused by:\n    missing field `label`"), run
    with open(config_path(env), "rb") as file:
        assert file.read() == before


def test_service_text_cannot_drive_the_terminal(tolvex, env, service):
    service.usage_agreement = "Terms\x1b[2J\x1b]0;pwned\x07 apply\r\nsecond line"
    status, out, _ = login(env, service, "hal@example.com")
    assert status == 0
    assert out.startswith("Terms\\x1b[2J\\x1b]0;pwned\\x07 apply\\x0d\nsecond line\n\n")
    service.script(status=403, body="no\x1b[31m", content_type="text/plain")
    run = tolvex("roles", "list")
    assert run.err == "Error: 403 Forbidden no\\x1b[31m\n", run


def test_the_config_path_is_shown_terminal_safe_in_success_lines(tolvex, env, service, tmp_path):
    # HOME and XDG_CONFIG_HOME are anybody's to fill, with escape sequences and line breaks too.
    env["XDG_CONFIG_HOME"] = str(tmp_path / "x\x1b]0;owned\x07\ny\tz")
    shown = str(tmp_path) + "/x\\x1b]0;owned\\x07\\x0ay\tz/tolvex/config.toml"
    run = tolvex("auth", "device-login")
    assert run.status == 0 and f" saved to {shown}\n" in run.out, run
    run = tolvex("auth", "logout")
    assert (run.status, run.out) == (0, f"Logged out — cleared {shown}\n"), run


def test_device_sign_in_shows_each_service_text_on_its_own_line(tolvex, env, service):
    account = service.add_account("ok_hostile", "acc\nx", "s\x1b]0;t\x07")
    service.device_defaults.update(
        verification_uri="https://evil.example\n\nAnd enter this code:  FAKE-CODE\x1b[2J",
        verification_uri_complete="x\ty\u0085", label="bot\r\nNote: forged", credential_type="owner_key\x1b[8m",
        account=account, role="admin\x1b[5m")
    run = tolvex("auth", "device-login")
    grant = service.device_grant()
    assert (run.status, run.err) == (0, ""), run
    assert run.out == (
        "To sign in, visit:\n\n    https://evil.example\\x0a\\x0aAnd enter this code:  FAKE-CODE\\x1b[2J\n\n"
        f"And enter this code:  {grant.user_code}\n\n"
        "Or open this link directly (one click, no code to type):\n\n    x\ty\\u{85}\n\n"
        "Waiting for approval (checking every 1s, expires in 600s)...\n"
        f"Logged in — owner_key\\x1b[8m (bot\\x0d\\x0aNote: forged) saved to {config_path(env)}\n"
        "Active profile: account_id=acc\\x0ax slug=s\\x1b]0;t\\x07\n"), run
    run = tolvex("profiles")
    assert run.out == ("* account_id=acc\\x0ax slug=s\\x1b]0;t\\x07\n"
                       "\nserver session: account_id=acc\\x0ax role=admin\\x1b[5m\n"), run


def device_login_on_terminal(env, columns=200, extra_env=None, command=None):
    """Runs `auth device-login` on a pseudo-terminal and gives its exit status and all it showed."""
    child = pexpect.spawn(*(command or (str(BINARY), ["auth", "device-login"])),
                          env={**env, "TERM": "xterm", **(extra_env or {})}, encoding="utf-8",
                          codec_errors="replace", timeout=60, dimensions=(24, columns))
    try:
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    return child.exitstatus, child.before


ERASE = "\r\x1b[K"


@pytest.mark.parametrize(
    "columns, answers, ending, form",
    [
        (200, ["authorization_pending", "authorization_pending", "approve"], "Logged in — owner_key ",
         "Waiting for approval… {} left"),
        (200, ["authorization_pending", "access_denied"], "Error: device login was denied\r\n",
         "Waiting for approval… {} left"),
        (200, ["authorization_pending", "expired_token"], "Error: device code expired — ", "Waiting for approval… {} left"),
        (20, ["authorization_pending", "approve"], "Logged in — owner_key ", "{} left"),  # too narrow for the long form
    ],
    ids=["approved", "denied", "expired", "narrow"],
)
def test_device_login_counts_down_on_a_terminal_and_erases_the_count(env, service, columns, answers, ending, form):
    service.device_defaults.update(answers=answers)
    status, shown = device_login_on_terminal(env, columns)
    assert status == (0 if ending.startswith("Logged in") else 1), shown
    instructions = device_output(service.device_grant()).replace("\n", "\r\n")
    assert shown.startswith(instructions), shown
    counting, after = shown[len(instructions):].rsplit(ERASE, 1)
    assert after.startswith(ending), after
    texts = re.findall(r"\r([^\r\x1b]*)\x1b\[K", counting)
    assert "".join(f"\r{text}\x1b[K" for text in texts) == counting  # nothing but the status line
    assert texts[0] == form.format("10:00") and len(texts) >= 2, texts
    left = [int(m) * 60 + int(s) for m, s in (re.fullmatch(form.format(r"(\d+):(\d\d)"), t).groups() for t in texts)]
    assert left == sorted(set(left), reverse=True), texts


def test_ctrl_c_ends_a_one_shot_device_login_with_the_count_erased(env, service, write_config_text):
    before = write_config_text(SIGNED_IN_CONFIG).read_bytes()
    service.device_defaults["approve_on_poll"] = None
    child = pexpect.spawn(str(BINARY), ["auth", "device-login"], env={**env, "TERM": "xterm"}, encoding="utf-8",
                          codec_errors="replace", timeout=60, dimensions=(24, 200))
    try:
        child.expect_exact("Waiting for approval… 10:00 left\x1b[K")
        child.sendcontrol("c")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.before.endswith(ERASE), child.before  # the "^C" echoed onto the line goes with it
    assert child.signalstatus == signal.SIGINT  # ended by the key, as before
    with open(config_path(env), "rb") as file:
        assert file.read() == before


@pytest.mark.parametrize(
    "command, extra_env, columns",
    [
        # Standard error is a file while standard output is the terminal.
        (lambda err: ("sh", ["-c", 'exec "$0" auth device-login 2>"$1"', str(BINARY), err]), {}, 200),
        (None, {"TERM": "dumb"}, 200),  # a terminal that cannot erase a line
        (None, {}, 8),  # too narrow for any form of the line
        # What goes into a pipe shows whenever its reader passes it on, after a status line drawn at once.
        (lambda err: ("sh", ["-c", '"$0" auth device-login | cat', str(BINARY)]), {}, 200),
    ],
    ids=["stderr-to-a-file", "dumb-terminal", "very-narrow", "stdout-to-a-pipe"],
)
def test_device_login_shows_no_status_line_where_it_cannot(env, service, tmp_path, command, extra_env, columns):
    err = tmp_path / "stderr"
    err.touch()
    status, shown = device_login_on_terminal(env, columns, extra_env, command and command(str(err)))
    grant = service.device_grant()
    result = grant.result
    assert status == 0, shown
    assert shown == (device_output(grant) + f"Logged in — owner_key (tolvex device sign-in) saved to {config_path(env)}\n"
                     f"Active profile: account_id={result['account_id']} slug={result['slug']}\n").replace("\n", "\r\n")
    assert err.read_bytes() == b""


@needs_tmux
def test_a_narrower_terminal_keeps_no_part_of_the_wider_status_line(screen, env, service):
    """Narrowed, the terminal rewraps the status line over two rows; the next update starts from
    the first of them, so nothing of the old line stays and the instructions above stay whole."""
    service.device_defaults["approve_on_poll"] = None
    child = screen([BINARY, "auth", "device-login"], env, columns=80)
    child.wait_for(lambda rows: rows and re.fullmatch(r"Waiting for approval… \d+:\d\d left", rows[-1]),
                   "the status line")
    child.resize(20)
    child.wait_for(lambda rows: re.fullmatch(r"\d+:\d\d left", rows[-1]), "the short status line")
    lines = child.rows(logical=True)
    assert lines[:-1] == device_output(service.device_grant()).splitlines(), lines
    assert re.fullmatch(r"\d+:\d\d left", lines[-1]), lines
