"""The demo is the program's main job: it must keep working. `--serve` is how a newcomer tries the
program by hand: the fake service alone, the lines to paste, and the e-mails and device codes."""

import html.parser
import os
import pathlib
import queue
import re
import shlex
import shutil
import signal
import ssl
import subprocess
import threading
import urllib.parse
import urllib.request

import pytest

from conftest import BINARY, ROOT

DEMO = ROOT / "scripts" / "demo.py"


def test_the_demo_runs_every_step(env):
    proc = subprocess.run(["/usr/bin/python3", str(DEMO), str(BINARY)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.endswith("The demo ran every step successfully.\n")
    assert "Logged in — 1 profile saved to " in proc.stdout


class Lines:
    """A running process, its output read line by line in a thread so that every wait has a deadline."""

    def __init__(self, proc):
        self.proc = proc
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
                raise AssertionError("it went quiet:\n" + "".join(self.shown)) from None
            if line is None:
                raise AssertionError("it ended:\n" + "".join(self.shown))
            self.shown.append(line)
            if re.search(pattern, line):
                return line.rstrip("\n")


class Served(Lines):
    """`demo.py --serve` running."""

    def __init__(self, env):
        super().__init__(subprocess.Popen(["/usr/bin/python3", str(DEMO), "--serve", str(BINARY)], env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))

    def paste_lines(self):
        """What the demo says to paste into a shell: the exported variables, the alias, and the
        one line that does the same from a file."""
        exports, alias, source = {}, None, None
        while not (line := self.until(r"^    |^Ctrl\+C")).startswith("Ctrl+C"):
            word, argument = shlex.split(line)
            if word == ".":
                source = line.strip()
                continue
            name, value = argument.split("=", 1)
            if word == "export":
                exports[name] = value
            else:
                alias = (word, name, value)
        return exports, alias, source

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
    exports, alias, _ = served.paste_lines()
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
    exports, _, _ = served.paste_lines()
    scratch = pathlib.Path(exports["SSL_CERT_FILE"]).parent
    assert (scratch / "ca.key").exists()
    served.stop(signum)
    assert served.proc.returncode == 0
    assert not scratch.exists()


@pytest.mark.skipif(shutil.which("curl") is None, reason="the demo approves device codes with curl")
def test_serve_shows_how_to_approve_a_device_code(served, env):
    exports, _, _ = served.paste_lines()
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


class FormReader(html.parser.HTMLParser):
    """The first form of a page: its method, its action and the names of its fields."""

    def __init__(self, page):
        super().__init__()
        self.form, self.fields = None, []
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        if tag == "form" and self.form is None:
            self.form = dict(attrs)
        elif tag == "input" and self.form is not None:
            self.fields.append(dict(attrs)["name"])


def test_serve_sets_a_shell_up_in_one_line_and_its_device_page_approves_by_form(env, tmp_path):
    scratch_parent = tmp_path / "it's a dir"  # the one line must quote the path it reads
    scratch_parent.mkdir()
    demo = Served({**env, "TMPDIR": str(scratch_parent)})
    login = None
    try:
        exports, alias, source = demo.paste_lines()
        assert source is not None
        scratch = pathlib.Path(exports["SSL_CERT_FILE"]).parent
        assert scratch.parent == scratch_parent

        # The line sets up a real shell as the pasted lines do; the shell here inherits none of them.
        script = source + '\nprintf "%s\\n" "$TOLVEX_API_URL" "$SSL_CERT_FILE" "$XDG_CONFIG_HOME"; alias tolvex'
        shown = subprocess.run(["sh", "-c", script], env=env, capture_output=True, text=True, timeout=60)
        assert (shown.returncode, shown.stderr) == (0, ""), shown
        *values, alias_line = shown.stdout.splitlines()
        assert values == [exports[name] for name in ("TOLVEX_API_URL", "SSL_CERT_FILE", "XDG_CONFIG_HOME")]
        assert shlex.split(alias_line) == [f"{alias[1]}={alias[2]}"]

        # In that shell, the program asks for a device code; a person fills in the page's form.
        login = Lines(subprocess.Popen(["sh", "-c", source + "\ntolvex auth device-login"], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
        address = login.until(r"^    https://").strip()
        code = login.until(r"^And enter this code:").split()[-1]
        assert address == exports["TOLVEX_API_URL"] + "/device"
        https = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=exports["SSL_CERT_FILE"])))
        with https.open(address, timeout=60) as page:
            form = FormReader(page.read().decode())
        assert form.form["method"] == "post" and form.fields == ["user_code"]
        sent = urllib.parse.urlencode({"user_code": code.lower()}).encode()  # typed carelessly
        with https.open(urllib.parse.urljoin(address, form.form["action"]), data=sent, timeout=60) as answer:
            status, page = answer.status, answer.read().decode()
        assert status == 200 and f"approved {code}" in page, page
        assert login.proc.wait(timeout=60) == 0, "".join(login.shown)
        login.until(r"^Logged in — owner_key .* saved to " + re.escape(exports["XDG_CONFIG_HOME"]))
    finally:
        if login is not None and login.proc.poll() is None:
            login.proc.kill()
            login.proc.wait()
        demo.stop()
    assert demo.proc.returncode == 0
    assert not scratch.exists()
