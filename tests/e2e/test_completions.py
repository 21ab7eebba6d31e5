"""Completion scripts, loaded into the real shells, which are then asked for their candidates."""

import json
import os
import pathlib
import re
import shlex
import subprocess

import pexpect
import pytest

from conftest import BINARY

CANARY = BINARY.parent / "completion_canary"
BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")

# tolvex's commands: each group with its subcommands, and the single commands.
TREE = {
    "auth": ["login", "logout", "whoami", "invite", "device-login"],
    "kv": ["get", "put"],
    "queue": ["push", "pop"],
    "roles": ["list", "create", "update", "delete"],
    "access-keys": ["list", "create", "update", "revoke"],
    "telegram": ["pair-code"],
    "tools": ["jwt-decode", "hash", "cert-inspect", "ip-cidr"],
    "profiles": [],
    "stats": [],
    "completions": [],
    "exit": [],
}
PATHS = [(group,) for group in TREE] + [(group, sub) for group, subs in TREE.items() for sub in subs]
# The options of each command besides --api-url and -h/--help, which every command has.
OWN_OPTIONS = {
    ("roles", "create"): {"--scope-expressions"},
    ("roles", "update"): {"--name", "--scope-expressions"},
    ("access-keys", "create"): {"--expiry", "--mailbox-label", "--role-ids"},
    ("access-keys", "update"): {"--expiry", "--mailbox-label", "--role-ids"},
    ("tools", "hash"): {"--algorithm"},
    ("tools", "ip-cidr"): {"--ip"},
}
SHELL_NAMES = ["bash", "elvish", "fish", "powershell", "zsh"]

# Where a value is free, or the command is complete, the scripts offer nothing; above all no file name, which
# no argument takes. The shells' own completion of file or directory names would offer the one entry of the
# test's directory, folder/, and bash would put it on the line.
NOTHING_HERE = [
    ["tolvex", "fo"],
    ["tolvex", "--api-url", ""],
    ["tolvex", "--api-url", "fo"],
    ["tolvex", "kv", "--api-url", ""],
    ["tolvex", "access-keys", "create", "--expiry", ""],
    ["tolvex", "kv", "get", ""],
    ["tolvex", "kv", "get", "fo"],
    ["tolvex", "tools", "cert-inspect", ""],
    ["tolvex", "kv", "get", "greeting", ""],
    ["tolvex", "kv", "put", "--", ""],
    ["tolvex", "kv", "put", "--", "fo"],
    ["tolvex", "stats", ""],
    ["tolvex", "completions", "bash", ""],
]


def one_line(text):
    """What the scripts show of a text: white space runs as one blank, none at the ends."""
    return " ".join(text.split())


def strip_ansi(text):
    return re.sub(r"\x1b\[[0-9;]*m", "", text)


class Fish:
    """`complete -C` prints fish's own candidates for a command line, each with its description."""

    def __init__(self, script, env, cwd, config=False):
        self.script, self.env, self.cwd = script, env, cwd
        # Without configuration fish also leaves out the system's completion directories.
        self.options = [] if config else ["--no-config"]

    def ask(self, words):
        quoted = ["'" + w.replace("\\", "\\\\").replace("'", "\\'") + "'" for w in words[:-1]]
        line = " ".join(quoted + [words[-1]])
        proc = subprocess.run(["fish", *self.options, "-c", "source $argv[1]; and complete -C $argv[2]",
                               str(self.script), line], env=self.env, cwd=self.cwd, capture_output=True, timeout=30)
        assert (proc.returncode, proc.stderr) == (0, b""), proc
        pairs = []
        for entry in proc.stdout.decode().splitlines():
            word, _, description = entry.partition("\t")
            pairs.append((word, description))
        return pairs

    def close(self):
        pass


class PtyShell:
    """An interactive shell under a pseudo-terminal; `run` waits until a command line has finished."""

    def __init__(self, command, args, env, cwd):
        self.child = pexpect.spawn(command, args, env=env, cwd=str(cwd), encoding="utf-8", timeout=30,
                                   dimensions=(24, 1000))
        self.count = 0

    def sync(self, errors=()):
        # The marker is typed with an empty quote inside, so only the command's output matches it.
        self.count += 1
        self.child.sendline(f"echo DO''NE{self.count}.")
        found = self.child.expect_exact([f"DONE{self.count}.", *errors])
        assert found == 0, f"{errors[found - 1]}{self.child.before}{self.child.buffer}"

    def close(self):
        self.child.close(force=True)


class Bash(PtyShell):
    """Tab pressed in an interactive bash, which splits the line into COMP_WORDS itself, at blanks and at the
    characters of COMP_WORDBREAKS. The registered function is wrapped, with the same `complete` options, by one
    that records readline's word and the function's COMPREPLY; the line as readline left it after the Tab shows
    anything bash added of its own, such as file names."""

    SETUP = r"""
declare -A __asked
__ask_record() {
    "${__asked[$1]}" "$@"
    local status=$?
    printf '%s\0' "$2" "${COMPREPLY[@]}" > "$ASK_CANDIDATES"
    return $status
}
__ask_wrap() {
    local spec fn
    spec=$(complete -p -- "$1") || return
    fn=${spec##* -F }
    fn=${fn%% *}
    __asked[$1]=$fn
    eval "${spec/ -F $fn / -F __ask_record }"
}
bind -x '"\C-x\C-l": printf %s "$READLINE_LINE" > "$ASK_LINE"'
"""

    def __init__(self, script, env, cwd, framework):
        self.candidates = cwd.parent / "bash-candidates"
        self.line = cwd.parent / "bash-line"
        self.wrapped = set()
        super().__init__("bash", ["--norc", "--noprofile", "-i"],
                         {**env, "ASK_CANDIDATES": str(self.candidates), "ASK_LINE": str(self.line)}, cwd)
        # Debian's interactive bash loads the bash-completion framework; the script must work with and without it.
        if framework:
            self.child.sendline(f"source {BASH_COMPLETION}")
        self.child.send(self.SETUP)
        self.child.sendline(f"source {shlex.quote(str(script))}")
        self.sync()

    def ask(self, words):
        if words[0] not in self.wrapped:
            self.child.sendline(f"__ask_wrap {shlex.quote(words[0])} || echo NOT''REGISTERED")
            self.sync(errors=["NOTREGISTERED"])
            self.wrapped.add(words[0])
        self.candidates.write_bytes(b"")
        self.line.write_text("")
        typed = " ".join([shlex.quote(w) for w in words[:-1]] + [words[-1]])
        # Tab, then Ctrl+X Ctrl+L to record the line, then Ctrl+U to clear it for the next question.
        self.child.send(typed + "\t\x18\x0c\x15")
        self.sync()
        recorded = self.candidates.read_bytes().decode().split("\0")
        assert len(recorded) > 1, f"the completion function was not called for {typed!r}"
        text, *offered = recorded[:-1]
        # Readline replaces its own word, the end of the typed word after the last break character.
        assert words[-1].endswith(text), (words, text)
        kept = words[-1][:len(words[-1]) - len(text)]
        line = self.line.read_text()
        if not offered:
            # Nothing offered must leave the line as it was.
            return [] if line == typed else [(line, None)]
        if len(offered) == 1:
            assert line == typed[:len(typed) - len(text)] + offered[0] + " ", (typed, line)
        return [(kept + word, None) for word in offered]


class Zsh(PtyShell):
    """Tab pressed in zsh's line editor; a `compadd` wrapper records what completion would add, with its
    display, and adds nothing, so the line stays as typed."""

    CAPTURE = r"""compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
        builtin compadd "$@"
        return
    fi
    setopt localoptions extendedglob
    local -a __hits __dscr
    local -i __i
    for ((__i = 1; __i < $#; __i++)); do
        [[ ${@[__i]} == -(-|) ]] && break
        if [[ ${@[__i]} == -[[:alpha:]]#d ]]; then
            __dscr=("${(@P)${@[__i+1]}}")
            break
        fi
    done
    builtin compadd -O __hits -D __dscr "$@"
    for ((__i = 1; __i <= $#__hits; __i++)); do
        print -r -- "$__hits[__i]"$'\t'"$__dscr[__i]" >> $ZCAPTURE
    done
}
"""

    def __init__(self, script, env, cwd):
        self.capture = cwd.parent / "zsh-capture"
        self.errors = cwd.parent / "zsh-errors"
        super().__init__("zsh", ["-f", "-i"], {**env, "ZCAPTURE": str(self.capture)}, cwd)
        self.child.sendline("autoload -U compinit && compinit -u -D")
        # One candidate per line, each with its own description.
        self.child.sendline("zstyle ':completion:*' list-grouped false")
        self.child.send(self.CAPTURE)
        self.child.sendline(f"exec 2>>{shlex.quote(str(self.errors))}")
        self.child.sendline(f"source {shlex.quote(str(script))}")
        self.sync()

    def ask(self, words):
        self.capture.write_text("")
        line = " ".join([shlex.quote(w) for w in words[:-1]] + [words[-1]])
        # Tab, then Ctrl+U to clear the line for the next question.
        self.child.send(line + "\t\x15")
        self.sync()
        assert self.errors.read_text() == ""
        pairs = []
        for entry in self.capture.read_text().splitlines():
            word, _, display = entry.partition("\t")
            description = display[len(word):].strip() if display.startswith(word) else display
            pairs.append((word, description.removeprefix("-- ")))
        return pairs


class Elvish(PtyShell):
    """Calls the completer the script set in `edit:completion:arg-completer` (only an interactive elvish has
    one), filtered by prefix as elvish's own matcher does."""

    def __init__(self, script, env, cwd):
        self.output = cwd.parent / "elvish-candidates"
        super().__init__("elvish", ["-norc"], env, cwd)
        self.child.sendline(f"eval (slurp < {self.quote(str(script))})")
        # Typed once, as the editor redraws the line at every key.
        self.child.sendline(
            "fn ask {|@words| $edit:completion:arg-completer[$words[0]] $@words | each {|c| "
            "if (eq (kind-of $c) string) { put [&stem=$c &display=$c] } "
            "else { put [&stem=$c[stem] &display=(to-string $c[display])] } } "
            f"| to-json > {self.quote(str(self.output))} }}")
        self.sync(errors=["Exception"])

    @staticmethod
    def quote(text):
        return "'" + text.replace("'", "''") + "'"

    def ask(self, words):
        self.child.sendline("ask " + " ".join(self.quote(w) for w in words))
        self.sync(errors=["Exception"])
        pairs = []
        for entry in self.output.read_text().splitlines():
            candidate = json.loads(entry)
            word, display = candidate["stem"], strip_ansi(candidate["display"])
            if word.startswith(words[-1]):
                pairs.append((word, display[len(word):].strip()))
        return pairs


SHELLS = {
    "bash": lambda script, env, cwd: Bash(script, env, cwd, framework=True),
    "bash-alone": lambda script, env, cwd: Bash(script, env, cwd, framework=False),
    "elvish": Elvish,
    "fish": Fish,
    "zsh": Zsh,
}
SCRIPT_SHELL = {"bash": "bash", "bash-alone": "bash", "elvish": "elvish", "fish": "fish", "zsh": "zsh"}


@pytest.fixture
def open_shell(tmp_path, env):
    """Starts a shell with the given completion script loaded, in an empty directory but for folder/."""
    opened = []
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    (cwd / "folder").mkdir()

    def start(shell, script_text):
        script = tmp_path / f"script-{len(opened)}"
        script.write_text(script_text)
        loaded = SHELLS[shell](script, {**env, "TERM": "xterm"}, cwd)
        opened.append(loaded)
        return loaded

    yield start
    for loaded in opened:
        loaded.close()


def words_of(pairs):
    return {word for word, _ in pairs}


def script_of(tolvex, shell):
    run = tolvex("completions", shell)
    assert run.status == 0 and run.err == "", run
    return run.out


@pytest.mark.parametrize("shell", SHELLS)
def test_the_shell_offers_the_whole_tree(open_shell, tolvex, shell):
    loaded = open_shell(shell, script_of(tolvex, SCRIPT_SHELL[shell]))
    cases = [
        (["tolvex", ""], set(TREE)),
        (["tolvex", "-"], {"--api-url", "-h", "--help", "-V", "--version"}),
        (["tolvex", "completions", ""], set(SHELL_NAMES)),
        (["tolvex", "completions", "f"], {"fish"}),
        # An option's value is skipped on the way to the subcommand, and never completed as one.
        (["tolvex", "--api-url", "http://127.0.0.1:1", "tools", ""], set(TREE["tools"])),
    ]
    cases += [(["tolvex", group, ""], set(subs)) for group, subs in TREE.items() if subs]
    # -V only at the root; --api-url and the help flags everywhere.
    cases += [(["tolvex", *path, "-"], OWN_OPTIONS.get(path, set()) | {"--api-url", "-h", "--help"}) for path in PATHS]
    for words, expected in cases:
        assert words_of(loaded.ask(words)) == expected, words


@pytest.mark.parametrize("shell", SHELLS)
def test_free_values_and_complete_commands_get_nothing(open_shell, tolvex, shell):
    loaded = open_shell(shell, script_of(tolvex, SCRIPT_SHELL[shell]))
    for words in NOTHING_HERE:
        assert loaded.ask(words) == [], words


@pytest.mark.parametrize("shell", SHELLS)
def test_option_values_holding_break_characters_are_stepped_over(open_shell, tolvex, shell):
    # Bash splits a line at ":", "=" and "@" too; the script joins the pieces again.
    loaded = open_shell(shell, script_of(tolvex, SCRIPT_SHELL[shell]))
    cases = [
        (["tolvex", "--api-url", "http://127.0.0.1:1", "k"], {"kv"}),
        (["tolvex", "--api-url=http://127.0.0.1:1", "k"], {"kv"}),
        (["tolvex", "--api-url=x", "tools", ""], set(TREE["tools"])),
        (["tolvex", "kv", "--api-url=a=b::c:", "g"], {"get"}),
        (["tolvex", "--api-url", "http://user@127.0.0.1:1", "k"], {"kv"}),
        (["tolvex", "--api-url=@a:@", "k"], {"kv"}),
        (["tolvex", "--api-url", "a:", "completions", "f"], {"fish"}),
        # Quoted, as the test types a word with a blank.
        (["tolvex", "--api-url", "a b:c", "k"], {"kv"}),
        # A value that is only a break character, standing apart.
        (["tolvex", "--api-url", ":", "kv", "g"], {"get"}),
        (["tolvex", "--api-url", "=", "k"], {"kv"}),
        (["tolvex", "--api-url="], set()),
        (["tolvex", "--api-url=http:"], set()),
        (["tolvex", "--api-url", "http://"], set()),
        (["tolvex", "--api-url=x", "-"], {"--api-url", "-h", "--help", "-V", "--version"}),
    ]
    for words, expected in cases:
        assert words_of(loaded.ask(words)) == expected, words


@pytest.mark.parametrize("shell", ["elvish", "fish", "zsh"])
def test_descriptions_are_the_help_texts(open_shell, tolvex, shell):
    loaded = open_shell(shell, script_of(tolvex, shell))
    top = dict(loaded.ask(["tolvex", ""]))
    assert top["exit"] == "Exit the interactive REPL (also: `quit`, Ctrl+D)"
    assert top["profiles"] == "List the account profile(s) linked to this login"
    options = dict(loaded.ask(["tolvex", "access-keys", "create", "--"]))
    assert options["--expiry"] == "<EXPIRY>"
    assert options["--api-url"] == (
        "<API_URL> Override the API base URL (defaults to https://api.tolvex.dev, or $TOLVEX_API_URL if set). "
        "Mainly for pointing at a local/staging service during development")


def hostile(marker, label):
    """The text completion_canary puts in each help and about text."""
    return (f"{label}: `touch {marker}` $(touch {marker}) (touch {marker}) ${{HOME}} $HOME ~ 'single' \"double\" "
            "[brackets] {braces} a:b c\\d \\' e;f %F{red}%% *?\n\tnext line & | < > # ! — ‘curly’ “quotes”")


def canary_script(shell, marker):
    if not CANARY.exists():
        pytest.skip(f"{CANARY} is not built (it is built with the tests)")
    proc = subprocess.run([str(CANARY), shell, str(marker)], capture_output=True, timeout=30, check=True)
    return proc.stdout.decode()


@pytest.mark.parametrize("shell", SHELLS)
def test_hostile_texts_run_nothing_and_show_as_written(open_shell, tmp_path, shell):
    marker = tmp_path / "canary-ran"
    loaded = open_shell(shell, canary_script(SCRIPT_SHELL[shell], marker))
    run = f"$(touch {marker})"
    odd = f"odd{run}'\";:[x]{{y}}%F"
    described = shell not in ("bash", "bash-alone")

    top = loaded.ask(["tolvex-canary", ""])
    assert words_of(top) == {"sub", odd, "pick"}
    if described:
        assert dict(top) == {name: one_line(hostile(marker, label))
                             for name, label in (("sub", "sub"), ("pick", "pick"), (odd, "odd"))}
    options = loaded.ask(["tolvex-canary", "-"])
    assert words_of(options) == {"--level", "-h", "--help", "-V", "--version"}
    if described:
        assert dict(options)["--level"] == "<LEVEL> " + one_line(hostile(marker, "level"))
    assert words_of(loaded.ask(["tolvex-canary", "sub", "--mode", ""])) == {
        "plain", f"a{run}", "b'c", 'd"e', "f:g", "h=i", f"`touch {marker}`"}
    # Bash's word ends at the ":" or "=", and the value must not repeat what stands before it.
    assert words_of(loaded.ask(["tolvex-canary", "sub", "--mode", "f:"])) == {"f:g"}
    assert words_of(loaded.ask(["tolvex-canary", "sub", "--mode", "h="])) == {"h=i"}
    assert words_of(loaded.ask(["tolvex-canary", "pick", ""])) == {f"x{run}", "y;z", "plain"}
    assert words_of(loaded.ask(["tolvex-canary", odd, ""])) == {"leaf"}
    assert not marker.exists()


def powershell_literals(script):
    """The single-quoted literals of a PowerShell script, decoded, and the code outside them and comments.
    PowerShell also takes the typographic single quotes for quote characters."""
    quotes = "'‘’‚‛"
    literals, code, i = [], [], 0
    while i < len(script):
        c = script[i]
        if c == "#":
            i = script.index("\n", i)
        elif c in quotes:
            value, i = [], i + 1
            while True:
                if script[i] in quotes and i + 1 < len(script) and script[i + 1] in quotes:
                    value.append(script[i])
                    i += 2
                elif script[i] in quotes:
                    i += 1
                    break
                else:
                    value.append(script[i])
                    i += 1
            literals.append("".join(value))
        else:
            code.append(c)
            i += 1
    return literals, "".join(code)


def test_powershell_script_registers_the_whole_tree(tolvex):
    script = script_of(tolvex, "powershell")
    assert "Register-ArgumentCompleter -Native -CommandName 'tolvex' -ScriptBlock {" in script
    # Node numbers from the subcommand table, then the option cases that serve them.
    paths = {0: ()}
    for parent, name, child in re.findall(r"^    \$children\['(\d+) ([^']+)'\] = (\d+)$", script, re.M):
        paths[int(child)] = paths[int(parent)] + (name,)
    assert sorted(paths.values())[1:] == sorted(PATHS)
    options = {}
    for nodes, body in re.findall(r"\{ \$_ -in @\(([\d, ]+)\) \} \{\n(.*?)\n +\}\n", script, re.S):
        names = set(re.findall(r"::new\('([^']+)', '[^']+', 'ParameterName'", body))
        for node in nodes.split(", "):
            options[paths[int(node)]] = names
    assert options[()] == {"--api-url", "-h", "--help", "-V", "--version"}
    for path in PATHS:
        assert options[path] == OWN_OPTIONS.get(path, set()) | {"--api-url", "-h", "--help"}, path
    assert "'bash'" in script and "'powershell'" in script
    # Given no result PowerShell offers file names; the completer answers a lone empty string instead.
    assert re.search(r"if \(\$matched\.Count -eq 0\) \{\n(?: +#.*\n)* +return ''\n +\}\n +\$matched\n\}\n\Z", script)


def test_powershell_script_keeps_every_text_in_single_quotes(tmp_path):
    marker = tmp_path / "canary-ran"
    literals, code = powershell_literals(canary_script("powershell", marker))
    # No double-quoted string, no escape or subexpression outside a literal.
    assert not set('"`“”') & set(code) and "$(" not in code and "touch" not in code
    for label in ("sub", "pick", "leaf", "odd"):
        assert one_line(hostile(marker, label)) in literals
    assert f"odd$(touch {marker})'\";:[x]{{y}}%F" in literals


def test_scripts_name_tolvex_whatever_the_file_name_and_need_no_config(tolvex, env, tmp_path):
    renamed = tmp_path / "tvx"
    renamed.write_bytes(BINARY.read_bytes())
    renamed.chmod(0o755)
    scripts = {shell: script_of(tolvex, shell) for shell in SHELL_NAMES}
    config = pathlib.Path(env["XDG_CONFIG_HOME"]) / "tolvex" / "config.toml"
    config.parent.mkdir(parents=True)
    config.write_text("not [valid toml")
    for shell in SHELL_NAMES:
        run = tolvex("completions", shell, binary=renamed, extra_env={"TOLVEX_API_URL": "http://127.0.0.1:9"})
        assert (run.status, run.out, run.err) == (0, scripts[shell], ""), shell


@pytest.mark.parametrize("target, reason", [
    ("pipe", "Broken pipe (os error 32)"),
    ("/dev/full", "No space left on device (os error 28)"),
])
def test_a_failed_write_is_reported(env, target, reason):
    if target == "pipe":
        read_end, out = os.pipe()
        os.close(read_end)
    else:
        out = os.open(target, os.O_WRONLY)
    try:
        proc = subprocess.run([str(BINARY), "completions", "zsh"], stdout=out, stderr=subprocess.PIPE, env=env,
                              timeout=30)
    finally:
        os.close(out)
    assert proc.returncode == 1
    assert proc.stderr.decode() == f"Error: failed to write completion file\n\nCaused by:\n    {reason}\n"
