"""The developer scripts' own command lines: help and usage errors are answered before anything
is installed, built or removed."""

import os
import shutil
import subprocess

import pytest

from conftest import BINARY, ROOT

DEMO, DEMO_PY, PACKAGE = (str(ROOT / "scripts" / name) for name in ("demo", "demo.py", "package"))
PYTHON = "/usr/bin/python3"


@pytest.fixture
def bare_env(env, tmp_path):
    """A PATH holding only bash and cat: a script that went on to install or build would fail."""
    tools = tmp_path / "bin"
    tools.mkdir()
    for name in ("bash", "cat"):
        os.symlink(shutil.which(name, path=env["PATH"]), tools / name)
    return {**env, "PATH": str(tools)}


@pytest.mark.parametrize(
    "words, status",
    [
        ([DEMO, "--help"], 0),
        ([DEMO, "-h"], 0),
        ([DEMO, "--serve", "--help"], 2),
        ([DEMO, "--srve"], 2),
        ([DEMO, ""], 2),
        ([PACKAGE, "--help"], 0),
        ([PACKAGE, "-h"], 0),
        ([PACKAGE, "build"], 2),
        ([PYTHON, DEMO_PY, "--help"], 0),
        ([PYTHON, DEMO_PY, "--serve"], 2),
        ([PYTHON, DEMO_PY, "--bogus", str(BINARY)], 2),
        ([PYTHON, DEMO_PY, str(BINARY), "--serve"], 2),
    ],
    ids=lambda value: (" ".join(os.path.basename(word) or "''" for word in value)
                       if isinstance(value, list) else str(value)),
)
def test_help_and_usage_errors_come_before_any_work(bare_env, words, status):
    proc = subprocess.run(words, env=bare_env, capture_output=True, text=True, timeout=30)
    usage, other = (proc.stdout, proc.stderr) if status == 0 else (proc.stderr, proc.stdout)
    assert (proc.returncode, other) == (status, ""), proc
    script = os.path.basename(words[1] if words[0] == PYTHON else words[0])
    assert "Usage: " in usage and f"{script} --help" in usage, usage
