"""Ctrl+C while an answer is being printed: a small answer nested deep prints a thousand bytes for
each of its own, so the printing itself must stop, on one printing thread and on two."""

import hashlib
import os
import signal
import subprocess
import time

import pexpect
import pytest

from conftest import BINARY

SIGNED_IN = "# "
KV_PATH = "/kv/acme/k"

# Far less than any of these answers takes to print whole (a gigabyte and more), and far more
# than stopping takes.
BACK_WITHIN = 5.0


def deep_answer() -> bytes:
    """About 1 MiB, checked and printed by one thread: an array nested 998 deep holding half a
    million zeros, each printed on a line of its own after about 2,000 blanks."""
    return ("[" * 998 + "0," * (512 * 1024) + "0" + "]" * 998).encode()


def wide_answer() -> bytes:
    """More than 4 MiB, so that its outermost array is printed by two threads: 2,200 arrays
    nested 990 deep, each of about 2 KB printed as about 2 MB."""
    element = "[" * 990 + "0" + "]" * 990
    return ("[" + ",".join([element] * 2200) + "]").encode()


ANSWERS = {"one printing thread": (deep_answer(), 1), "two printing threads": (wide_answer(), 2)}
HASH_OF_X = hashlib.sha256(b"x").hexdigest()
HASH_ANSWER = f'{{\n  "algorithm": "sha256",\n  "hex": "{HASH_OF_X}"\n}}\n'


def printed_start(answer: bytes, size: int) -> str:
    """The first `size` characters of `answer` as the program prints it; the answer holds only
    non-empty arrays, commas and one-digit numbers."""
    parts, length, depth = [], 0, 0
    for c in answer.decode():
        if c == "[":
            depth += 1
            piece = "[\n" + "  " * depth
        elif c == "]":
            depth -= 1
            piece = "\n" + "  " * depth + "]"
        elif c == ",":
            piece = ",\n" + "  " * depth
        else:
            piece = c
        parts.append(piece)
        length += len(piece)
        if length >= size:
            break
    return "".join(parts)[:size]


def thread_count(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/task"))


def wait_until(condition, what: str, limit: float = 30.0) -> None:
    """Waits for something the program does in the background; the limit only stops a hung test."""
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.02)


def read_until(fd: int, marker: bytes) -> bytes:
    """What the program wrote to the pipe `fd` up to and including `marker`, and a little more."""
    got = b""
    while marker not in got:
        chunk = os.read(fd, 65536)
        assert chunk, f"the output ended before {marker!r}: {got[-200:]!r}"
        got += chunk
    return got


@pytest.fixture
def on_terminal(env, signed_in):
    """Starts the prompt on a pseudo-terminal, signed in; every child is closed afterwards."""
    children = []

    def spawn():
        child = pexpect.spawn(
            str(BINARY),
            env={**env, "TERM": "xterm", "LANG": "C.UTF-8", "NO_COLOR": "1"},
            encoding="utf-8",
            codec_errors="replace",
            timeout=30,
            dimensions=(24, 200),
            maxread=65536,
        )
        children.append(child)
        child.expect_exact(SIGNED_IN)
        return child

    yield spawn
    for child in children:
        child.close(force=True)


@pytest.mark.parametrize("answer, printing_threads", ANSWERS.values(), ids=ANSWERS.keys())
@pytest.mark.parametrize(
    "interrupt, echo",
    [
        (lambda child: child.sendcontrol("c"), True),
        # No "^C" on the screen: the partial line must be ended all the same.
        (lambda child: os.kill(child.pid, signal.SIGINT), False),
    ],
    ids=["ctrl-c", "sigint-from-elsewhere"],
)
def test_ctrl_c_stops_printing_and_the_prompt_comes_back(on_terminal, service, answer, printing_threads,
                                                           interrupt, echo):
    service.script(path=KV_PATH, body=answer)
    child = on_terminal()
    child.send("kv get k\r")
    child.expect_exact("[\r\n  [\r\n")
    # By now the answer is checked, so a second thread is the second printer.
    wait_until(lambda: thread_count(child.pid) == printing_threads, f"{printing_threads} printing threads")
    interrupt(child)
    child.expect_exact("error: interrupted\r\n" + SIGNED_IN, timeout=BACK_WITHIN)
    shown = child.before
    # The message starts a line of its own, whether or not the answer was cut within a line.
    assert shown.endswith("\r\n") and ("^C" in shown) == echo, shown[-300:]
    if not echo:
        # The terminal threw nothing away: what came is the start of the whole text and one
        # line feed, unless the text was cut just after one of its own.
        printed = "[\n  [\n" + shown.replace("\r\n", "\n")
        assert printed[:-1] == printed_start(answer, len(printed) - 1), printed[-300:]
    # The second printing thread is gone, and the session goes on.
    wait_until(lambda: thread_count(child.pid) == 1, "the second printing thread to end", limit=BACK_WITHIN)
    child.send("tools hash x\r")
    child.expect_exact("\r\n" + SIGNED_IN)
    assert child.before.endswith(HASH_ANSWER.rstrip("\n").replace("\n", "\r\n")), child.before
    child.send("exit\r")
    child.expect(pexpect.EOF)
    child.close()
    assert (child.exitstatus, child.signalstatus) == (0, None)


def interrupt_once_printing(proc, printing_threads):
    """Sends SIGINT once `proc` prints on `printing_threads`; what it wrote before and after, and its errors."""
    try:
        start = read_until(proc.stdout.fileno(), b"[\n  [\n")
        wait_until(lambda: thread_count(proc.pid) == printing_threads, f"{printing_threads} printing threads")
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=BACK_WITHIN)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return start, rest, err


@pytest.mark.parametrize("answer, printing_threads", ANSWERS.values(), ids=ANSWERS.keys())
def test_sigint_stops_printing_into_a_pipe_and_the_next_line_runs(env, signed_in, service, tmp_path, answer,
                                                                   printing_threads):
    service.script(path=KV_PATH, body=answer)
    lines = tmp_path / "lines"
    lines.write_bytes(b"kv get k\ntools hash x\n")
    with lines.open("rb") as stdin:
        proc = subprocess.Popen([str(BINARY)], env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start, rest, err = interrupt_once_printing(proc, printing_threads)
    assert (proc.returncode, err) == (0, b"error: interrupted\n")
    out = (start + rest).decode()
    # What was written stays as it is: the start of the answer, then the next line's answer.
    assert out.endswith(HASH_ANSWER), out[-300:]
    partial = out[: -len(HASH_ANSWER)]
    assert partial == printed_start(answer, len(partial)), partial[-300:]


@pytest.mark.parametrize("answer, printing_threads", ANSWERS.values(), ids=ANSWERS.keys())
def test_ctrl_c_ends_a_one_shot_command_that_prints_by_the_signal(env, signed_in, service, answer,
                                                                   printing_threads):
    service.script(path=KV_PATH, body=answer)
    proc = subprocess.Popen([str(BINARY), "kv", "get", "k"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    _, _, err = interrupt_once_printing(proc, printing_threads)
    assert (proc.returncode, err) == (-signal.SIGINT, b"")
