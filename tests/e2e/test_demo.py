"""The demo is the program's main job: it must keep working. `--serve` is how a newcomer tries the
program by hand: the fake service alone, the lines to paste, and the e-mails and device codes."""

import os
import pathlib
import queue
import re
import shlex
import shutil
import signal
import subprocess
import threading

import pytest

from conftest import BINARY, ROOT

DEMO = ROOT / "scripts" / "demo.py"


def test_the_demo_runs_every_step(env):
    proc = subprocess.run(["/usr/bin/python3", str(DEMO), str(BINARY)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.endswith("The demo ran every step successfully.\n")
    assert "Logged in — 1 profile saved to " in proc.stdout


class Served:
    """`demo.py --serve` running, its output read line by line in a thread so that every wait has a deadline."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(DEMO), "--serve", str(BINARY)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.shown = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def until(self, pattern):
        """The first line from now on that matches `pattern`."""
        while True:
            try:
                line = self.lines.get(timeout=60)
            except queue.Empty:
                raise AssertionError("the demo went quiet:\n" + "".join(self.shown)) from None
            if line is None:
                raise AssertionError("the demo ended:\n" + "".join(self.shown))
            self.shown.append(line)
            if re.search(pattern, line):
                return line.rstrip("\n")

    def paste_lines(self):
        """What the demo says to paste into a shell: the exported variables, and the alias."""
        exports, alias = {}, None
        while not (line := self.until(r"^    |^Ctrl\+C")).startswith("Ctrl+C"):
            word, assignment = shlex.split(line)
            name, value = assignment.split("=", 1)
            if word == "export":
                exports[name] = value
            else:
                alias = (word, name, value)
        return exports, alias

    def stop(self, signum=signal.SIGINT):
        """Ctrl+C, as a person ends it, or another signal; killed only when that did not end it."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signum)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def served(env):
    demo = Served(env)
    try:
        yield demo
    finally:
        demo.stop()


def run(words, env, **kwargs):
    return subprocess.run([str(BINARY), *words], env=env, capture_output=True, text=True, timeout=60, **kwargs)


def test_serve_signs_in_by_the_emailed_link_and_ctrl_c_removes_everything(served, env):
    exports, alias = served.paste_lines()
    assert set(exports) == {"TOLVEX_API_URL", "SSL_CERT_FILE", "XDG_CONFIG_HOME"}
    assert alias == ("alias", "tolvex", str(BINARY.resolve()))
    scratch = pathlib.Path(exports["SSL_CERT_FILE"]).parent
    assert pathlib.Path(exports["XDG_CONFIG_HOME"]).parent == scratch and scratch.is_dir()
    shell = {**env, **exports}

    login = subprocess.Popen([str(BINARY), "auth", "login", "ada@example.com"], env=shell, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        served.until(r"^E-mail to ada@example\.com")
        link = served.until(r"^    https://").strip()
        out, err = login.communicate(link + "\n", timeout=60)
    finally:
        if login.poll() is None:
            login.kill()
            login.communicate()
    config = pathlib.Path(exports["XDG_CONFIG_HOME"]) / "tolvex" / "config.toml"
    assert (login.returncode, err) == (0, ""), out + err
    assert f"Logged in — 1 profile saved to {config}\n" in out
    put, get = run(["kv", "put", "answer", "42"], shell), run(["kv", "get", "answer"], shell)
    assert (put.returncode, get.returncode) == (0, 0) and '"value": 42' in get.stdout, (put, get)

    served.stop()
    assert served.proc.returncode == 0
    assert served.until(r"^Stopped") == f"Stopped; {scratch} is removed."
    assert not scratch.exists()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_serve_removes_its_keys_when_killed_or_its_terminal_closes(served, signum):
    exports, _ = served.paste_lines()
    scratch = pathlib.Path(exports["SSL_CERT_FILE"]).parent
    assert (scratch / "ca.key").exists()
    served.stop(signum)
    assert served.proc.returncode == 0
    assert not scratch.exists()


@pytest.mark.skipif(shutil.which("curl") is None, reason="the demo approves device codes with curl")
def test_serve_shows_how_to_approve_a_device_code(served, env):
    exports, _ = served.paste_lines()
    shell = {**env, **exports}
    device = subprocess.Popen([str(BINARY), "auth", "device-login"], env=shell, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        code = served.until(r"^Device code ").split()[2]
        approve = served.until(r"^    curl ")
        approved = subprocess.run(["sh", "-c", approve], env=shell, capture_output=True, text=True, timeout=60)
        assert approved.stdout.startswith(f"approved {code}"), approved
        out, err = device.communicate(timeout=60)
    finally:
        if device.poll() is None:
            device.kill()
            device.communicate()
    assert (device.returncode, err) == (0, ""), out + err
    # The link the program shows is the one that approves.
    assert f"\n    {shlex.split(approve)[-1]}\n" in out
    assert "Logged in — owner_key" in out
    again = subprocess.run(["sh", "-c", approve], env=shell, capture_output=True, text=True, timeout=60)
    assert again.stdout == f"{code} is used already\n"
