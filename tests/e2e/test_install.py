"""`cmake --install`: the program, its completion scripts where the shells look for them, and its manual page."""

import os
import subprocess

import pytest

from conftest import BINARY
from test_completions import CANARY, PATHS, TREE, Bash, Elvish, Fish, Zsh, hostile, one_line

BUILD = BINARY.parent

INSTALLED_SCRIPTS = {
    "bash": "share/bash-completion/completions/tolvex",
    "elvish": "share/elvish/lib/tolvex.elv",
    "fish": "share/fish/vendor_completions.d/tolvex.fish",
    "powershell": "share/powershell/Modules/tolvex/tolvex.psm1",
    "zsh": "share/zsh/vendor-completions/_tolvex",
}
MAN_PAGE = "share/man/man1/tolvex.1"


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The prefix the build directory of the tested program was installed into."""
    if not (BUILD / "CMakeCache.txt").is_file():
        pytest.skip(f"{BUILD} is not a CMake build directory, so there is nothing to install")
    prefix = tmp_path_factory.mktemp("prefix")
    proc = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], capture_output=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr.decode()
    return prefix


def test_installed_files_are_what_the_program_prints(prefix, tolvex):
    # The program alone: the build-time generator stays in the build directory.
    assert [p.name for p in (prefix / "bin").iterdir()] == ["tolvex"]
    assert os.access(prefix / "bin" / "tolvex", os.X_OK)
    for shell, path in INSTALLED_SCRIPTS.items():
        assert (prefix / path).read_text() == tolvex("completions", shell).out, shell


def man(page, width, env):
    proc = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, timeout=60,
                          env={**env, "MANWIDTH": str(width), "MANPAGER": "cat"})
    assert (proc.returncode, proc.stderr.decode()) == (0, "")
    return proc.stdout.decode()


def test_manual_page_renders_without_warnings_and_lists_every_command(prefix, env):
    text = man(prefix / MAN_PAGE, 80, env)
    headings = [line for line in text.splitlines() if line and not line[0].isspace()]
    assert headings[1:-1] == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS"]
    assert "tolvex [OPTIONS] [COMMAND]" in text and "--api-url API_URL" in text
    for path in PATHS:
        assert f"   tolvex {' '.join(path)} [OPTIONS]" in text, path
    for word in ("TOLVEX_API_URL", "XDG_CONFIG_HOME", "HOME", "NO_COLOR", "~/.config/tolvex/config.toml",
                 "~/.config/tolvex/history", "--expiry EXPIRY", "[default: sha256]"):
        assert word in text


def test_manual_page_prints_every_text_as_written(tmp_path, env):
    if not CANARY.exists():
        pytest.skip(f"{CANARY} is not built (it is built with the tests)")
    page = tmp_path / "canary.1"
    page.write_bytes(subprocess.run([str(CANARY), "man", str(tmp_path / "never")], capture_output=True,
                                    check=True).stdout)
    # Wide enough that no line is broken or hyphenated.
    text = one_line(man(page, 1000, env))
    for label in ("root", "root long", "level", "sub", "mode", "file", "odd", "leaf", "pick"):
        assert one_line(hostile(tmp_path / "never", label)) in text, label
    # Lines that roff would take for requests, and escapes, come out as text.
    assert ".SH INJECTED 'br quoted request \\fBnot bold\\fR \\e" in text
    assert ".hidden 'quoted" in text


def installed_candidates(prefix, env, tmp_path, shell, words):
    """What the shell offers for the words once it has found tolvex's script under the prefix by itself."""
    # The prefix's data directory stands for the system's, and the program is on PATH (fish loads the
    # completions of existing commands only); the shell is told no more than a user's setup would.
    shell_env = {**env, "XDG_DATA_DIRS": str(prefix / "share"), "TERM": "xterm",
                 "PATH": f"{prefix / 'bin'}:{env['PATH']}"}
    setup = {
        "bash": "__load_completion tolvex\n",
        "elvish": "use tolvex\n",
        "fish": "",
        # Debian's zsh has /usr/share/zsh/vendor-completions in fpath already.
        "zsh": f"fpath=({prefix}/share/zsh/vendor-completions $fpath)\ncompinit -u -D\n",
    }
    script = tmp_path / "setup"
    script.write_text(setup[shell])
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    loaded = {
        "bash": lambda: Bash(script, shell_env, cwd, framework=True),
        "elvish": lambda: Elvish(script, shell_env, cwd),
        "fish": lambda: Fish(script, shell_env, cwd, config=True),
        "zsh": lambda: Zsh(script, shell_env, cwd),
    }[shell]()
    try:
        return {word for word, _ in loaded.ask(words)}
    finally:
        loaded.close()


@pytest.mark.parametrize("shell", ["bash", "elvish", "fish", "zsh"])
def test_each_shell_finds_the_installed_script_itself(prefix, env, tmp_path, shell):
    assert installed_candidates(prefix, env, tmp_path, shell, ["tolvex", ""]) == set(TREE)
