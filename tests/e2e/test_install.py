"""`cmake --install`: the program, its completion scripts where the shells look for them, and its manual page."""

import itertools
import os
import re
import subprocess

import pytest

from conftest import BINARY
from test_completions import CANARY, OWN_OPTIONS, PATHS, TREE, Bash, Elvish, Fish, Zsh, hostile, one_line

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


def sections(text):
    """The rendered page's sections by heading, each as its lines."""
    found = {}
    for line in text.splitlines()[1:-1]:
        if line and not line[0].isspace():
            heading = found.setdefault(line, [])
        elif found:
            heading.append(line)
    return found


def test_manual_page_renders_without_warnings_and_lists_every_command(prefix, env):
    text = man(prefix / MAN_PAGE, 80, env)
    page = sections(text)
    assert list(page) == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "VALUES", "SIGNING IN",
                          "INTERACTIVE PROMPT", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]
    # Examples are not filled: a line too long would run off the page.
    assert max(map(len, text.splitlines())) <= 80
    proc = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(prefix / MAN_PAGE)], capture_output=True,
                          timeout=60)
    assert (proc.returncode, proc.stderr.decode()) == (0, "")
    assert "tolvex [OPTIONS] [COMMAND]" in text and "--api-url API_URL" in text
    for path in PATHS:
        assert f"   tolvex {' '.join(path)} [OPTIONS]" in text, path
    for word in ("--expiry EXPIRY", "[default: sha256]"):
        assert word in text
    terms = {heading: {line.strip() for line in lines if line.startswith(" " * 7) and line[7] != " "}
             for heading, lines in page.items()}
    assert {"tolvex auth login [EMAIL]", "tolvex auth device-login"} <= terms["SIGNING IN"]
    assert {"0", "1", "2"} <= {term.split()[0] for term in terms["EXIT STATUS"]}
    assert {"~/.config/tolvex/config.toml", "~/.config/tolvex/history"} <= terms["FILES"]
    environment = " ".join(terms["ENVIRONMENT"])
    for name in ("TOLVEX_API_URL", "XDG_CONFIG_HOME", "HOME", "NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM",
                 "COLUMNS", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy", "HTTPS_PROXY",
                 "all_proxy", "no_proxy"):
        assert name in environment.replace(",", " ").split(), name
    # What the table knows reaches the page: the commands that take a JSON value.
    assert "tolvex kv put KEY VALUE and tolvex queue push NAME VALUE" in " ".join(" ".join(page["VALUES"]).split())


def unroff(text):
    """A line of the page's roff source as it reads: fonts dropped, escapes undone."""
    text = re.sub(r"\\f[BIR]", "", text)
    for escape, char in (("\\-", "-"), ("\\(aq", "'"), ("\\(ga", "`"), ("\\(dq", '"'), ("\\e", "\\")):
        text = text.replace(escape, char)
    return text


def described_commands(page):
    """Each command's subsection of COMMANDS, from the roff source: its command words, the text below its
    heading, and each argument's flag or value name with the text below that."""
    commands = page.read_text().split("\n.SH COMMANDS\n")[1].split("\n.SH ")[0]
    found = {}
    for block in commands.split(".SS ")[1:]:
        heading, *lines = block.splitlines()
        heading = unroff(heading).strip('"')
        words = tuple(itertools.takewhile(lambda word: word[0] not in "<[", heading.split()[1:]))
        text = lines[0] if lines and not lines[0].startswith(".") else ""
        arguments = {}
        for i, line in enumerate(lines):
            if line == ".TP":
                tag = unroff(lines[i + 1]).split()[0].strip("<>[]")
                body = lines[i + 2] if i + 2 < len(lines) and not lines[i + 2].startswith(".") else ""
                arguments[tag] = unroff(body)
        found[words] = (unroff(text), arguments, heading)
    return found


def test_manual_page_says_what_every_command_and_argument_is(prefix, env):
    described = described_commands(prefix / MAN_PAGE)
    assert set(described) == set(PATHS)
    repeating = set()
    for path, (text, arguments, heading) in described.items():
        assert text, path
        if len(path) == 1 and TREE[path[0]]:
            continue  # a group: its commands are below it
        positionals = set(re.findall(r"[<\[]([A-Z_]+)[>\]]", heading)) - {"OPTIONS"}
        assert set(arguments) == positionals | OWN_OPTIONS.get(path, set()), path
        for tag, body in arguments.items():
            assert body, (path, tag)
            if "more than once" in body:
                repeating.add((" ".join(path), tag))
    # The options that may be repeated say so, and only they.
    assert repeating == {("roles create", "--scope-expressions"), ("roles update", "--scope-expressions"),
                         ("access-keys create", "--role-ids"), ("access-keys update", "--role-ids")}
    text = " ".join(man(prefix / MAN_PAGE, 80, env).split())
    # An empty default reads as one, not as a value left out.
    assert "[default: ]" not in text and '[default: ""]' in text
    # A certificate is given as its text, not as a file's name.
    cert_inspect, arguments, _ = described[("tools", "cert-inspect")]
    assert '"$(cat cert.pem)"' in cert_inspect and "begins with a hyphen" in arguments["PEM"]


def test_manual_page_prints_every_text_as_written(tmp_path, env):
    if not CANARY.exists():
        pytest.skip(f"{CANARY} is not built (it is built with the tests)")
    page = tmp_path / "canary.1"
    page.write_bytes(subprocess.run([str(CANARY), "man", str(tmp_path / "never")], capture_output=True,
                                    check=True).stdout)
    # Wide enough that no line is broken or hyphenated.
    text = one_line(man(page, 1000, env))
    for label in ("root", "root long", "level", "sub", "mode", "file", "odd", "leaf", "pick manual", "choice", "text",
                  "lines"):
        assert one_line(hostile(tmp_path / "never", label)) in text, label
    # A command's manual text stands in place of its about text, which is for help and the scripts.
    assert one_line(hostile(tmp_path / "never", "pick")) not in text
    # Lines that roff would take for requests, and escapes, come out as text.
    assert ".SH INJECTED 'br quoted request \\fBnot bold\\fR \\e" in text
    assert ".hidden 'quoted" in text and ".SH TEXT INJECTED" in text and ".SH LINES INJECTED" in text
    # Lines shown as written keep their blanks.
    assert "'br  kept  blanks \\fBnot bold" in man(page, 1000, env)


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
