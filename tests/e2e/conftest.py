"""Runs the built program as a user would, in a fresh home per test."""

import os
import pathlib
import signal
import subprocess

import pytest

pytest_plugins = ["service_fixtures", "tmux_screen"]

# The tests check what the program does on these signals, and a program rightly keeps a signal
# it inherited ignored: a shell starts a background job with SIGINT and SIGQUIT ignored, nohup
# ignores SIGHUP. Every program the tests start inherits the dispositions set here.
for _signal in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
    if signal.getsignal(_signal) == signal.SIG_IGN:
        signal.signal(_signal, signal.default_int_handler if _signal == signal.SIGINT else signal.SIG_DFL)

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pytest_collection_modifyitems(items):
    """Tests that measure share one worker when the suite runs on several (pytest-xdist's loadgroup)."""
    for item in items:
        if item.get_closest_marker("measures"):
            item.add_marker(pytest.mark.xdist_group("measures"))
BINARY = pathlib.Path(os.environ.get("TOLVEX_BIN", ROOT / "build" / "tolvex"))


class Run:
    """The outcome of one run of the program."""

    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout.decode()
        self.err = proc.stderr.decode()

    def __repr__(self):
        return f"status={self.status}\n--- stdout\n{self.out}--- stderr\n{self.err}"


@pytest.fixture
def env(tmp_path):
    """A clean environment: only what the program may depend on, nothing inherited by accident."""
    home = tmp_path / "home"
    home.mkdir()
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(tmp_path / "xdg"),
        "LANG": "C.UTF-8",
    }


@pytest.fixture
def write_config_text(env):
    """Writes the given text as the program's config file and gives its path."""
    from service_fixtures import write_config

    return lambda text: write_config(env, text)


@pytest.fixture
def tolvex(env):
    """Calls the program with the given words; `binary` and `extra_env` adjust one run."""

    def run(*words, binary=BINARY, extra_env=None, input=b"", timeout=30):
        proc = subprocess.run(
            [str(binary), *words],
            env={**env, **(extra_env or {})},
            input=input,
            capture_output=True,
            timeout=timeout,
        )
        return Run(proc)

    return run
