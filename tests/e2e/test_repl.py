"""The interactive prompt, fed by a pipe as a script would and typed at a real pseudo-terminal."""

import os
import pathlib
import shlex
import signal
import stat
import subprocess
import termios
import time

import pexpect
import pytest

from conftest import BINARY
from service_fixtures import OWNER_KEY
from tmux_screen import needs_tmux, wrapped

SIGNED_OUT = "(not logged in) $ "
SIGNED_IN = "# "
NOT_LOGGED_IN = "error: not logged in — run `tolvex auth login` first\n"
REFUSED_COMPLETIONS = "`completions` only applies at a normal shell prompt, not inside the REPL.\n"
UP, LEFT = "\x1b[A", "\x1b[D"
JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzZWNyZXQtdXNlciJ9.c2lnbmF0dXJl"


def history_path(env) -> pathlib.Path:
    return pathlib.Path(env["XDG_CONFIG_HOME"]) / "tolvex" / "history"


def history_entries(env) -> list[str]:
    text = history_path(env).read_text(encoding="utf-8")
    assert text.startswith("#V2\n") and text.endswith("\n"), repr(text)
    return text.splitlines()[1:]


def make_tolvex_dir(env) -> pathlib.Path:
    directory = history_path(env).parent
    directory.mkdir(parents=True, exist_ok=True)
    return directory


def write_history(env, text: str, mode: int = 0o644) -> pathlib.Path:
    path = history_path(env)
    make_tolvex_dir(env)
    path.write_text(text, encoding="utf-8")
    path.chmod(mode)
    return path


def session(tolvex, *lines: str, **kwargs):
    """One piped session with `lines` as its standard input."""
    return tolvex(input="".join(line + "\n" for line in lines).encode(), **kwargs)


def wait_until(condition, what: str, limit: float = 30.0) -> None:
    """Waits for something the program does in the background; the limit only stops a hung test."""
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.02)


@pytest.fixture
def repl(env):
    """Starts the program without arguments on a pseudo-terminal; every child is closed afterwards."""
    children = []

    def spawn(extra_env=None):
        child = pexpect.spawn(
            str(BINARY),
            env={**env, "TERM": "xterm", "LANG": "C.UTF-8", "NO_COLOR": "1", **(extra_env or {})},
            encoding="utf-8",
            codec_errors="replace",
            timeout=30,
            dimensions=(24, 200),
        )
        children.append(child)
        return child

    yield spawn
    for child in children:
        child.close(force=True)


def type_line(child, keys: str, next_prompt: str = SIGNED_OUT) -> str:
    """Types `keys` and Enter, waits for the next prompt and gives what was shown in between.

    The next prompt is the one on a new line: an editing key may redraw the current line, prompt
    and all, and a key sent after a match on that redraw could reach the terminal before the
    prompt has set its modes again.
    """
    child.send(keys + "\r")
    child.expect_exact("\r\n" + next_prompt)
    return child.before + "\r\n"


def leave(child, keys: str = "exit\r") -> None:
    child.send(keys)
    child.expect(pexpect.EOF)
    child.close()
    assert (child.exitstatus, child.signalstatus) == (0, None)


# ---------------------------------------------------------------------------------------------
# Piped standard input


def test_piped_session_runs_each_line_and_writes_no_prompt(tolvex, env, service, signed_in):
    kv_help = tolvex("kv")
    root_help = tolvex("--help")
    unknown = {word: tolvex(word).err for word in ("EXIT", "quit", "help")}
    assert kv_help.status == 2 and root_help.status == 0

    run = session(
        tolvex,
        'kv put k "hello world"',
        "kv get k # the comment is not sent",
        "# only a comment",
        "kv",
        '  kv put k "unclosed  ',
        "--api-url http://127.0.0.1:9",
        "completions bash",
        "EXIT",
        "quit now",
        "help",
        "--help",
        "  exit\t",
        "stats",
    )

    assert run.status == 0, run
    put = '{\n  "key": "k",\n  "ok": true\n}\n'
    got = '{\n  "key": "k",\n  "value": "hello world"\n}\n'
    assert run.out == (
        put + got + kv_help.err + "\n" + REFUSED_COMPLETIONS
        + unknown["EXIT"] + "\n" + unknown["quit"] + "\n" + unknown["help"] + "\n" + root_help.out + "\n"
    ), run
    assert run.err == "parse error: missing closing quote\n", run
    assert [(r.method, r.path) for r in service.requests] == [("PUT", "/kv/acme/k"), ("GET", "/kv/acme/k")]
    assert service.requests[0].json() == {"value": "hello world"}
    assert history_entries(env) == [
        'kv put k "hello world"', "kv get k # the comment is not sent", "# only a comment", "kv",
        'kv put k "unclosed', "--api-url http://127.0.0.1:9", "completions bash", "EXIT", "quit now", "help",
        "--help", "exit",
    ]


@pytest.mark.parametrize(
    "lines",
    [
        ["exit", "stats"],
        ["quit", "stats"],
        ["\t exit \u3000", "stats"],
        ["--api-url http://127.0.0.1:9 exit", "stats"],
        ["", "   "],
    ],
    ids=["exit", "quit", "exit-in-white-space", "exit-through-dispatch", "end-of-input"],
)
def test_piped_session_ends_at_exit_quit_or_end_of_input(tolvex, lines):
    run = session(tolvex, *lines)
    assert (run.status, run.out, run.err) == (0, "", ""), run


def test_a_line_may_start_with_the_program_name(tolvex, service, signed_in):
    """Lines copied from a shell or from a message ("run `tolvex auth login`") run as typed."""
    run = session(tolvex, "tolvex kv put k 7", "  tolvex   kv get k", "tolvex", "tolvex tolvex", "tolvex exit", "stats")
    unknown = tolvex("tolvex").err
    assert run.status == 0 and run.err == "", run
    assert run.out == '{\n  "key": "k",\n  "ok": true\n}\n{\n  "key": "k",\n  "value": 7\n}\n' + unknown + "\n", run
    assert [(r.method, r.path) for r in service.requests] == [("PUT", "/kv/acme/k"), ("GET", "/kv/acme/k")]


def test_last_line_without_line_feed_still_runs(tolvex):
    run = tolvex(input=b"kv get x\nkv get y")
    assert (run.status, run.out, run.err) == (0, "", NOT_LOGGED_IN * 2), run


@pytest.mark.parametrize(
    "answer",
    [{"drop": "before-head"}, {"status": 500, "body": "boom \x1b]0;retitled\x07 \x1b[31mred"}],
    ids=["with-causes", "hostile-text"],
)
def test_failed_command_shows_only_the_outermost_message(tolvex, service, signed_in, answer):
    service.script(**answer, times=2)
    one_shot = tolvex("kv", "get", "k")
    assert one_shot.status == 1 and ("Caused by:" in one_shot.err) == ("drop" in answer), one_shot
    outermost = one_shot.err.split("\n", 1)[0].removeprefix("Error: ")

    run = session(tolvex, "kv get k", "kv put k v")
    assert run.status == 0, run
    assert run.err == f"error: {outermost}\n" and "\x1b" not in run.err, run
    assert run.out == '{\n  "key": "k",\n  "ok": true\n}\n', run


def test_sign_in_reads_its_own_answers_from_the_same_input(env, service):
    """The prompt loop must not read ahead: the e-mail address and the token lines belong to `auth login`."""
    proc = subprocess.Popen(
        [str(BINARY)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    try:
        proc.stdin.write(b"auth login\nme@example.test\n")
        proc.stdin.flush()
        wait_until(lambda: service.outbox, "the sign-in e-mail")
        token = service.last_token("me@example.test")
        out, err = proc.communicate(f"{token}\nkv put k v\nkv get k\nauth logout\nkv get k\n".encode(), timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    out, err = out.decode(), err.decode()
    assert proc.returncode == 0, (out, err)
    assert out.startswith("Email: "), out
    assert "Token (or link): Logged in — 1 profile saved to " in out, out
    assert '"value": "v"' in out and "Logged out — cleared " in out, out
    assert err == NOT_LOGGED_IN, err
    requests = service.requests
    assert [r.path for r in requests[:2]] == ["/auth/request-link", "/auth/verify"]
    assert [(r.method, r.path.rsplit("/", 1)[1]) for r in requests[2:]] == [("PUT", "k"), ("GET", "k")]
    assert history_entries(env) == ["auth login", "kv put k v", "kv get k", "auth logout", "kv get k"]


# ---------------------------------------------------------------------------------------------
# History file


def test_history_file_is_escaped_capped_and_owner_only(tolvex, env, service):
    old = [f"kv get old{i}" for i in range(1, 98)] + ["a\\nb", "kv get last"]
    path = write_history(env, "#V2\n" + "".join(entry + "\n" for entry in old) + "\n")

    run = session(
        tolvex,
        "kv get last",  # repeats the newest loaded entry: not added again
        f"tools jwt-decode {JWT}",
        # Every way of typing it carries the token, the ones that do not run too.
        f"tolvex tools jwt-decode {JWT}",
        f"tools  jwt-decode {JWT}",
        'kv put k "back\\slash"',
        "kv get k",
        "kv get k",
    )
    assert run.status == 0, run
    assert run.out.startswith('{\n  "header": {'), run  # the token line did run

    text = path.read_text(encoding="utf-8")
    lines = text.splitlines()
    assert lines[0] == "#V2" and len(lines) == 101, text
    # Two typed entries joined 99 loaded ones, so the oldest was dropped; the loaded line feed stays escaped.
    assert lines[1:] == old[1:] + ['kv put k "back\\\\slash"', "kv get k"], text
    assert JWT not in text and "jwt-decode" not in text
    assert stat.S_IMODE(path.stat().st_mode) == 0o600


def test_history_file_is_left_alone_when_nothing_was_added(tolvex, env, service):
    original = "kv get a\nkv get b\\n\n"  # an older plain file: one entry per line, as written
    path = write_history(env, original, mode=0o640)
    run = session(tolvex, "", "kv get b\\n", f"tools jwt-decode {JWT}", "   ")
    assert run.status == 0, run
    assert path.read_text(encoding="utf-8") == original
    assert stat.S_IMODE(path.stat().st_mode) == 0o640

    run = session(tolvex, "kv get c")
    assert history_entries(env) == ["kv get a", "kv get b\\\\n", "kv get c"]
    assert stat.S_IMODE(path.stat().st_mode) == 0o600


def test_history_file_is_created_owner_only_and_never_creates_the_directory(tolvex, env):
    run = session(tolvex, "stats")
    assert (run.status, run.err) == (0, NOT_LOGGED_IN), run
    assert not history_path(env).parent.exists()

    make_tolvex_dir(env)
    run = session(tolvex, "stats")
    assert history_entries(env) == ["stats"]
    assert stat.S_IMODE(history_path(env).stat().st_mode) == 0o600


# ---------------------------------------------------------------------------------------------
# A real terminal


def test_prompt_follows_sign_in_and_sign_out(repl, env, service):
    child = repl()
    child.expect_exact(SIGNED_OUT)
    child.send("auth login\r")
    child.expect_exact("Email: ")
    # The answers are edited as a prompt line is, and Up finds no history to bring back there.
    child.send(UP + "me@exampleX.test" + LEFT * 5 + "\x7f\r")
    child.expect_exact("Token (or link): ")
    child.send(UP + service.last_link("me@example.test") + "\r")
    child.expect_exact("Logged in — 1 profile saved to ")
    child.expect_exact("\r\n" + SIGNED_IN)
    # Up at the prompt still finds the prompt's own newest line, not an answer.
    type_line(child, UP + "\x01# ", SIGNED_IN)
    shown = type_line(child, "kv put k v", SIGNED_IN)
    assert '"ok": true' in shown
    shown = type_line(child, "auth logout", SIGNED_OUT)
    assert "Logged out — cleared " in shown
    shown = type_line(child, "kv get k", SIGNED_OUT)
    assert NOT_LOGGED_IN.replace("\n", "\r\n") in shown
    # Ctrl+C at a question ends the command, not the session.
    child.send("auth login\r")
    child.expect_exact("Email: ")
    child.sendcontrol("c")
    child.expect_exact("\r\nerror: interrupted\r\n" + SIGNED_OUT)
    leave(child, "\x04")
    # The address and the token were read by the command, not by the prompt.
    assert history_entries(env) == ["auth login", "# auth login", "kv put k v", "auth logout", "kv get k", "auth login"]
    assert [r.json() for r in service.requests[:2]] == [
        {"email": "me@example.test"}, {"token": service.last_token("me@example.test")}]


TAB_CASES = [
    ("\t\x01# ", "# auth"),  # an empty line offers every word, in tree order
    ("\t\t\x01# ", "# login"),
    ("# ge\t", "# get"),
    ("# kv ge\t\t", "# kv ge"),  # after the last candidate the typed text returns
    ("# kv ge\t\t\t", "# kv get"),  # and the cycle starts again
    ("# li\t\t", "# list"),  # list is offered twice
    ("# li\t\t\t", "# li"),
    ("# lo\t\t", "# logout"),
    ("# c\t\t\t", "# cert-inspect"),
    ("# c\t\t\t\t", "# completions"),
    ("# c\t\t\t\t\t", "# c"),
    ("# Get\t", "# Get"),
    ("# --\t", "# --"),
    ("# kv gXY\x02\x02\t", "# kv getXY"),  # mid-word: the text after the cursor stays
    ("# roles gex\x02\t", "# roles getx"),
    ("# kv\u00a0pu\t", "# kv\u00a0put"),
    ("# kv\u3000ro\t", "# kv\u3000roles"),
    ("# caf\u00e9 pu\t\t", "# caf\u00e9 push"),
]


@pytest.mark.parametrize("lang", ["C.UTF-8", "C"])
def test_tab_cycles_through_command_words(repl, env, lang):
    """Each line is a comment, so it only lands in the history, exactly as the Tabs left it.

    Under LANG=C the line editor would drop the non-ASCII characters unless it switches to UTF-8 itself.
    """
    make_tolvex_dir(env)
    child = repl({"LANG": lang})
    child.expect_exact(SIGNED_OUT)
    for keys, _ in TAB_CASES:
        type_line(child, keys)
    leave(child)
    assert history_entries(env) == [entry for _, entry in TAB_CASES] + ["exit"]


# Bytes typed on a terminal that does not speak UTF-8, and what the line holds: the same
# U+FFFD for each maximal invalid subpart as when the bytes come through a pipe.
NOT_UTF8 = [
    (b"# caf\xe9 au lait", "# caf\ufffd au lait"),  # a Latin-1 terminal's "caf\u00e9"
    (b"# cut \xe2\x82", "# cut \ufffd"),  # a sequence cut short by Enter
    (b"# \xc0\xaf \xed\xa0\x80 \xf5 \x80\xbf", "# \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd \ufffd\ufffd"),
    (b"# \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9", "# \u20ac \U0001f600 \u00e9"),  # valid ones stay whole
]


def test_bytes_that_are_not_utf8_are_shown_and_sent_as_replacement_characters(repl, tolvex, env, service, signed_in):
    child = repl()
    child.expect_exact(SIGNED_IN)
    for typed, _ in NOT_UTF8:
        os.write(child.child_fd, typed + b"\r")
        child.expect_exact("\r\n" + SIGNED_IN)
    os.write(child.child_fd, b"kv put caf\xe9 1")
    child.expect_exact("kv put caf\ufffd 1")  # visible before Enter
    # The comment lines above also redraw as "\r\n# ", so the answer is waited for itself.
    child.send("\r")
    child.expect_exact('"ok": true')
    child.expect_exact("\r\n" + SIGNED_IN)
    leave(child)
    typed_history = history_entries(env)

    history_path(env).unlink()
    piped = tolvex(input=b"".join(typed + b"\n" for typed, _ in NOT_UTF8) + b"kv put caf\xe9 1\n")
    assert piped.status == 0, piped
    lines = [line for _, line in NOT_UTF8] + ["kv put caf\ufffd 1"]
    assert (typed_history, history_entries(env)) == (lines + ["exit"], lines)
    assert [(r.method, r.path) for r in service.requests] == [("PUT", "/kv/acme/caf%EF%BF%BD")] * 2


def process_state(pid: int) -> str:
    with open(f"/proc/{pid}/stat") as stat_file:
        return stat_file.read().rsplit(")", 1)[1].split()[0]


def test_sigint_from_elsewhere_drops_the_line_half_character_and_all(repl, env):
    make_tolvex_dir(env)
    child = repl()
    child.expect_exact(SIGNED_OUT)
    os.write(child.child_fd, b"# half typed \xe2\x82")
    child.expect_exact("# half typed")
    wait_until(lambda: process_state(child.pid) == "S", "the prompt to wait for the next byte")
    os.kill(child.pid, signal.SIGINT)
    child.expect_exact(SIGNED_OUT)
    os.write(child.child_fd, b"\xac# next\r")  # the rest of the cut character starts the next line alone
    child.expect_exact(SIGNED_OUT)
    leave(child)
    assert history_entries(env) == ["\ufffd# next", "exit"]


def test_tab_completed_command_runs(repl):
    child = repl()
    child.expect_exact(SIGNED_OUT)
    shown = type_line(child, "kv ge\t k")
    assert NOT_LOGGED_IN.replace("\n", "\r\n") in shown
    leave(child)


def test_ctrl_c_drops_the_line_and_ctrl_d_ends_the_session(repl, env):
    write_history(env, "#V2\nkv get from-file\n")
    child = repl()
    child.expect_exact(SIGNED_OUT)
    child.send("kv get half-typed")
    child.sendcontrol("c")
    child.expect_exact(SIGNED_OUT)
    assert "error" not in child.before
    # Up brings back the newest entry, loaded from the file.
    shown = type_line(child, "\x1b[A")
    assert "kv get from-file" in shown and NOT_LOGGED_IN.replace("\n", "\r\n") in shown
    # Ctrl+D inside a line deletes the character under the cursor.
    type_line(child, "# abcd\x02\x02\x04")
    child.sendcontrol("d")
    child.expect(pexpect.EOF)
    assert "^D" not in child.before
    child.close()
    assert (child.exitstatus, child.signalstatus) == (0, None)
    assert history_entries(env) == ["kv get from-file", "# abd"]


@pytest.mark.parametrize(
    "interrupt, shown",
    [
        # The terminal echoes the key where its cursor stands; the message starts below it.
        (lambda child: child.sendcontrol("c"), "tools hash slow\r\n^C\r\nerror: interrupted\r\n"),
        # A SIGINT from another process leaves the cursor at the start of a line already.
        (lambda child: os.kill(child.pid, signal.SIGINT), "tools hash slow\r\nerror: interrupted\r\n"),
    ],
    ids=["ctrl-c", "sigint-from-elsewhere"],
)
def test_ctrl_c_cancels_a_slow_request_and_the_session_goes_on(repl, env, service, interrupt, shown):
    service.script(delay=120, path="/tools/hash")
    make_tolvex_dir(env)
    child = repl()
    child.expect_exact(SIGNED_OUT)
    child.send("tools hash slow\r")
    wait_until(lambda: service.requests, "the slow request")
    interrupt(child)
    child.expect_exact("error: interrupted\r\n" + SIGNED_OUT)
    assert (child.before + child.after).endswith(shown + SIGNED_OUT), child.before
    shown = type_line(child, "tools hash fast")
    assert '"algorithm": "sha256"' in shown, shown
    leave(child)
    assert history_entries(env) == ["tools hash slow", "tools hash fast", "exit"]


def test_sigint_cancels_one_command_of_a_piped_session_and_not_the_next(env, service):
    service.script(delay=120, path="/tools/hash")
    proc = subprocess.Popen([str(BINARY)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        # Both lines wait in the pipe: the second is read at once after the first is cancelled.
        proc.stdin.write(b"tools hash slow\ntools hash fast\n")
        proc.stdin.flush()
        wait_until(lambda: service.requests, "the slow request")
        os.kill(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait()
    assert (proc.returncode, err) == (0, b"error: interrupted\n"), err
    assert b'"algorithm": "sha256"' in out, out
    assert [r.path for r in service.requests] == ["/tools/hash", "/tools/hash"]


def test_ctrl_c_cancels_device_sign_in_and_keeps_the_configuration(repl, env, signed_in, service):
    service.device_defaults["approve_on_poll"] = None
    before = signed_in.read_bytes()
    child = repl()
    child.expect_exact(SIGNED_IN)
    child.send("auth device-login\r")
    child.expect_exact("Waiting for approval… 10:00 left\x1b[K")
    child.sendcontrol("c")
    # The status line and the "^C" echoed onto it are erased; the message takes their place.
    child.expect_exact("\r\x1b[Kerror: interrupted\r\n" + SIGNED_IN)
    shown = type_line(child, "auth whoami", SIGNED_IN)
    assert '"account_id": "acc_1"' in shown, shown
    leave(child, "\x04")
    assert signed_in.read_bytes() == before
    assert service.last.header("authorization") == f"Bearer {OWNER_KEY}"
    assert history_entries(env) == ["auth device-login", "auth whoami"]


@needs_tmux
def test_resizing_the_terminal_redraws_the_line_being_edited_at_the_new_width(screen, env, service, signed_in):
    """The terminal rewraps the prompt and line itself; unless the editor then draws at the new width
    from where the rewrapped prompt starts, the next key lands on a garbled screen."""
    value = "".join(f"<{i:02d}>" for i in range(30))
    line = f"kv put k {value}"
    back = 8  # the cursor stands this far from the end, inside the value

    def shown_at(columns):
        return lambda rows: rows == wrapped(SIGNED_IN + line, columns)

    def cursor_at(columns):
        offset = len(SIGNED_IN) + len(line) - back
        return offset % columns, offset // columns

    child = screen([BINARY], env, columns=70)
    child.wait_for(lambda rows: rows == [SIGNED_IN.rstrip()], "the prompt")
    child.type(line)
    child.keys(*["Left"] * back)
    child.wait_for(shown_at(70), "the line")
    for columns in (45, 23):
        child.resize(columns)
        # A key typed after the resize is drawn where the editor now knows the line to be.
        child.type("Z")
        line = line[:-back] + "Z" + line[-back:]
        child.wait_for(shown_at(columns), f"the edited line {columns} columns wide")
        assert child.cursor() == cursor_at(columns)
    # One column wide, a terminal shows nothing useful, but the editor keeps the line for a wider one.
    child.resize(1)
    child.resize(50)
    child.type("Y")
    line = line[:-back] + "Y" + line[-back:]
    expected = wrapped(SIGNED_IN + line, 50)
    child.wait_for(lambda rows: rows[-len(expected):] == expected, "the line 50 columns wide")
    child.keys("Enter")
    wait_until(lambda: service.requests, "the line to run")
    assert [(r.method, r.path, r.json()) for r in service.requests] == [("PUT", "/kv/acme/k", {"value": line[9:]})]


# ---------------------------------------------------------------------------------------------
# Job control and the terminal's modes

SHELL_PROMPT = "job-shell$ "


def children_of(pid: int) -> list[int]:
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return [int(child) for child in children.read().split()]
    except FileNotFoundError:
        return []


def context_switches(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return sum(int(line.split()[1]) for line in status if line.split()[0].endswith("ctxt_switches:"))


def pty_modes(shell) -> list:
    """The modes of the shell's terminal, read from its slave side."""
    fd = os.open(os.readlink(f"/proc/{shell.pid}/fd/0"), os.O_RDWR | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


@pytest.fixture
def job_shell(env):
    """Runs the program as a job of an interactive bash on a pseudo-terminal, so that it can be
    stopped and continued as a user's shell does it; gives the shell and the program's pid."""
    started = []

    def spawn():
        shell = pexpect.spawn(
            "bash", ["--norc", "--noprofile", "-i"],
            env={**env, "TERM": "xterm", "LANG": "C.UTF-8", "NO_COLOR": "1", "PS1": SHELL_PROMPT},
            encoding="utf-8", codec_errors="replace", timeout=30, dimensions=(24, 200),
        )
        started.append((shell, []))
        shell.expect_exact(SHELL_PROMPT)
        shell.send(shlex.quote(str(BINARY)) + "\r")
        shell.expect_exact(SIGNED_OUT)
        (pid,) = children_of(shell.pid)
        started[-1][1].append(pid)
        return shell, pid

    yield spawn
    for shell, pids in started:
        for pid in pids:
            if pid in children_of(shell.pid):
                os.kill(pid, signal.SIGKILL)
        shell.close(force=True)


def bring_back(shell, line: str) -> None:
    """`fg`: the program takes the terminal again and draws its prompt and the line so far anew."""
    shell.expect_exact(SHELL_PROMPT)
    shell.send("fg\r")
    shell.expect_exact(SIGNED_OUT + line)


def leave_job(shell, keys: str) -> None:
    shell.send(keys)
    shell.expect_exact(SHELL_PROMPT)
    shell.send("echo status=$?\r")
    shell.expect(r"status=(\d+)")
    assert shell.match.group(1) == "0"


def test_ctrl_z_stops_the_prompt_and_fg_brings_the_line_back(job_shell):
    shell, pid = job_shell()
    shell.send("kv ge")
    shell.expect_exact("kv ge")
    shell.sendcontrol("z")
    wait_until(lambda: process_state(pid) == "T", "the program to stop")
    bring_back(shell, "kv ge")
    # Tab completes again: the terminal is back in the editor's modes, not echoing keys as typed.
    shell.send("\t k\r")
    shell.expect_exact(NOT_LOGGED_IN.replace("\n", "\r\n") + SIGNED_OUT)
    shell.send("exi")
    shell.expect_exact("exi")
    shell.sendcontrol("z")
    wait_until(lambda: process_state(pid) == "T", "the program to stop")
    bring_back(shell, "exi")
    leave_job(shell, "t\r")


def test_ctrl_z_where_no_job_control_could_continue_the_prompt_goes_on(repl):
    """Started as a session leader, as a terminal window starts its program, the system drops the stop."""
    child = repl()
    child.expect_exact(SIGNED_OUT)
    child.send("exi")
    child.expect_exact("exi")
    wait_until(lambda: process_state(child.pid) == "S", "the prompt to wait for a key")
    editing, switches = pty_modes(child), context_switches(child.pid)
    child.sendcontrol("z")
    wait_until(lambda: context_switches(child.pid) != switches and pty_modes(child) == editing,
               "the editor's modes after the key")
    leave(child, "t\r")


@pytest.mark.parametrize("signum", [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGSTOP],
                         ids=lambda s: s.name)
def test_a_stop_from_elsewhere_gives_the_terminal_back_until_fg(job_shell, signum):
    shell, pid = job_shell()
    shell.send("exi")
    shell.expect_exact("exi")
    wait_until(lambda: process_state(pid) == "S", "the prompt to wait for a key")
    os.kill(pid, signum)
    wait_until(lambda: process_state(pid) == "T", "the program to stop")
    bring_back(shell, "exi")
    leave_job(shell, "t\r")


def test_continued_in_the_background_the_prompt_leaves_the_terminal_alone(job_shell):
    shell, pid = job_shell()
    shell.send("# noted")
    shell.expect_exact("# noted")
    shell.sendcontrol("z")
    shell.expect_exact(SHELL_PROMPT)
    wait_until(lambda: process_state(pid) == "T", "the program to stop")
    shells_modes = pty_modes(shell)
    switches = context_switches(pid)
    os.kill(pid, signal.SIGCONT)  # as `bg` does, without giving it the terminal
    wait_until(lambda: context_switches(pid) != switches and process_state(pid) == "T",
               "the program to run and stop again")
    assert pty_modes(shell) == shells_modes
    shell.send("fg\r")
    shell.expect_exact(SIGNED_OUT + "# noted")
    leave_job(shell, "\rexit\r")


# The ways a session at the prompt can end: what is typed, then the signal sent (if any), and the
# status the shell sees. Only the sessions that end normally save their history.
WAYS_OUT = [
    ("half typed", signal.SIGTERM, 128 + signal.SIGTERM),
    ("half typed", signal.SIGHUP, 128 + signal.SIGHUP),
    ("half typed", signal.SIGQUIT, 128 + signal.SIGQUIT),
    ("exit\r", None, 0),
    ("\x04", None, 0),
]


@pytest.mark.parametrize("keys, signum, status", WAYS_OUT, ids=["SIGTERM", "SIGHUP", "SIGQUIT", "exit", "ctrl-d"])
def test_every_way_out_leaves_the_terminal_as_it_was(env, keys, signum, status):
    make_tolvex_dir(env)
    # A plain shell around the program keeps the terminal open after it ends and does
    # nothing to its modes, so what the program left behind can be read.
    shell = pexpect.spawn(
        "sh", ["-c", 'ulimit -c 0; echo ready; read go; "$0"; echo "status $?"; read done', str(BINARY)],
        env={**env, "TERM": "xterm", "LANG": "C.UTF-8", "NO_COLOR": "1"},
        encoding="utf-8", codec_errors="replace", timeout=30,
    )
    try:
        shell.expect_exact("ready")
        before = pty_modes(shell)
        shell.send("go\r")
        shell.expect_exact(SIGNED_OUT)
        (pid,) = children_of(shell.pid)
        wait_until(lambda: pty_modes(shell) != before, "the editor's own modes")
        type_line(shell, "# noted")
        shell.send(keys)
        if signum is not None:
            shell.expect_exact(keys)
            wait_until(lambda: process_state(pid) == "S", "the prompt to wait for a key")
            os.kill(pid, signum)
        shell.expect(r"status (\d+)")
        assert int(shell.match.group(1)) == status
        assert pty_modes(shell) == before
        assert history_path(env).exists() == (signum is None)
        shell.send("\r")
        shell.expect(pexpect.EOF)
    finally:
        shell.close(force=True)
