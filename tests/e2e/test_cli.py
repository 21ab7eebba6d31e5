"""The command line as a user meets it: help, version, usage errors, statuses and streams."""

import os
import re
import shutil

import pexpect
import pytest

from conftest import BINARY


def test_help_and_version_go_to_stdout_with_status_0(tolvex):
    long_help = tolvex("--help")
    short_help = tolvex("-h")
    for run in (long_help, short_help):
        assert run.status == 0 and run.err == "", run
        assert "Usage: tolvex [OPTIONS] [COMMAND]\n" in run.out
    assert long_help.out.startswith("tolvex CLI — auth, kv, queue, stats.\n\nRun a subcommand once")
    assert "Print help (see a summary with '-h')" in long_help.out
    assert short_help.out.startswith("CLI for tolvex — auth, kv, queue, stats, one-shot or interactive REPL.\n")
    assert "Print help (see more with '--help')" in short_help.out
    sub_help = tolvex("kv", "get", "--help")
    assert sub_help.status == 0 and sub_help.out.startswith("Usage: tolvex kv get [OPTIONS] <KEY>\n"), sub_help
    for flag in ("--version", "-V"):
        run = tolvex(flag)
        assert (run.status, run.out, run.err) == (0, "tolvex 0.1.0\n", "")


@pytest.mark.parametrize(
    "words, first_line, detail",
    [
        (["auth"], "Authenticate this machine and save credentials to ~/.config/tolvex/config.toml",
         "Usage: tolvex auth [OPTIONS] <COMMAND>"),
        (["help"], "error: unrecognized subcommand 'help'", "Usage: tolvex [OPTIONS] [COMMAND]"),
        (["completions", "tcsh"], "error: invalid value 'tcsh' for '<SHELL>'",
         "[possible values: bash, elvish, fish, powershell, zsh]"),
        (["completions"], "error: the following required arguments were not provided:", "  <SHELL>"),
        (["kv", "put", "k", "-1"], "error: unexpected argument '-1' found",
         "tip: to pass '-1' as a value, use '-- -1'"),
        (["kv", "-V"], "error: unexpected argument '-V' found", "For more information, try '--help'."),
    ],
)
def test_usage_failures_go_to_stderr_with_status_2(tolvex, words, first_line, detail):
    run = tolvex(*words)
    assert run.status == 2 and run.out == "", run
    assert run.err.splitlines()[0] == first_line, run
    assert detail in run.err, run


@pytest.mark.parametrize(
    "words",
    [
        ["kv", "put", "k", "--", "-1"],
        ["kv", "get", "foo", "--api-url", "X"],
        ["tools", "cert-inspect", "-----BEGIN CERTIFICATE-----\nMIIB=\n-----END CERTIFICATE-----\n"],
        ["roles", "create", "admin", "--scope-expressions", "a", "--scope-expressions", "b"],
    ],
)
def test_valid_lines_reach_the_command(tolvex, words):
    # Parsing succeeded when the failure, if any, is the command's own report with status 1.
    run = tolvex(*words)
    assert run.status in (0, 1), run
    assert "error:" not in run.err and "Usage:" not in run.err, run
    if run.status == 1:
        assert run.err.startswith("Error: "), run


def test_exit_prints_nothing(tolvex):
    run = tolvex("exit")
    assert (run.status, run.out, run.err) == (0, "", "")


def test_usage_lines_name_the_program_as_it_was_started(tolvex, tmp_path):
    renamed = tmp_path / "tv"
    shutil.copy(BINARY, renamed)
    run = tolvex("kv", binary=renamed)
    assert run.status == 2 and "Usage: tv kv [OPTIONS] <COMMAND>" in run.err, run
    assert tolvex("-V", binary=renamed).out == "tolvex 0.1.0\n"


def test_parse_failures_need_no_home(tolvex):
    run = tolvex("--bogus", extra_env={"HOME": "", "XDG_CONFIG_HOME": ""})
    assert run.status == 2 and "unexpected argument '--bogus' found" in run.err, run


def strip_ansi(text):
    return re.sub(r"\x1b\[[0-9;]*m", "", text)


def spawn_in_terminal(env, *words, columns=80):
    child = pexpect.spawn(str(BINARY), list(words), env=env, encoding="utf-8", timeout=10, dimensions=(24, columns))
    output = child.read()
    child.wait()
    child.close()
    return child.exitstatus, output


def test_colour_only_on_a_terminal_without_no_color(tolvex, env):
    status, output = spawn_in_terminal(env, "kv")
    assert status == 2 and "\x1b[1m\x1b[4mUsage:\x1b[0m" in output
    status, output = spawn_in_terminal(env, "--help")
    assert status == 0 and "\x1b[1m" in output
    status, output = spawn_in_terminal({**env, "NO_COLOR": "1"}, "kv")
    assert status == 2 and "\x1b[" not in output and "Usage: tolvex kv" in output
    piped = tolvex("kv")
    assert "\x1b[" not in piped.err


@pytest.mark.parametrize(
    "extra, coloured",
    [
        ({}, True),
        ({"NO_COLOR": "1"}, False),
        ({"NO_COLOR": ""}, True),
        ({"TERM": "dumb"}, False),
        ({"CLICOLOR": "0"}, False),
        ({"CLICOLOR": "1"}, True),
        ({"TERM": "dumb", "CLICOLOR_FORCE": "1"}, True),
        ({"CLICOLOR": "0", "CLICOLOR_FORCE": "1"}, True),
        ({"CLICOLOR_FORCE": "0", "TERM": "dumb"}, False),
        ({"NO_COLOR": "1", "CLICOLOR_FORCE": "1"}, False),
    ],
)
def test_colour_follows_no_color_clicolor_and_term_on_a_terminal(env, extra, coloured):
    status, output = spawn_in_terminal({**env, "TERM": "xterm", **extra}, "kv")
    assert status == 2 and "Usage: " in strip_ansi(output)
    assert ("\x1b[" in output) == coloured, output


def test_clicolor_force_colours_even_a_pipe_and_nothing_else_does(tolvex):
    assert "\x1b[1m\x1b[4mUsage:\x1b[0m" in tolvex("kv", extra_env={"CLICOLOR_FORCE": "1"}).err
    for extra in ({"CLICOLOR": "1"}, {"TERM": "xterm"}, {"CLICOLOR_FORCE": "0"}):
        assert "\x1b[" not in tolvex("kv", extra_env=extra).err


def widest(text):
    return max(len(line) for line in strip_ansi(text).replace("\r", "").split("\n") if not line.startswith("Usage:"))


@pytest.mark.parametrize(
    "columns, extra, width",
    [(60, {}, 60), (200, {}, 100), (200, {"COLUMNS": "50"}, 50), (60, {"COLUMNS": "wide"}, 60), (60, {"COLUMNS": "0"}, 60)],
)
def test_help_wraps_at_the_terminal_width_up_to_100(env, columns, extra, width):
    status, output = spawn_in_terminal({**env, "TERM": "xterm", **extra}, "--help", columns=columns)
    assert status == 0 and widest(output) == width, output


def test_help_for_a_file_or_pipe_is_always_100_wide(tolvex):
    standard = tolvex("--help").out
    assert widest(standard) == 100
    assert tolvex("--help", extra_env={"COLUMNS": "50"}).out == standard
    assert tolvex("kv", extra_env={"COLUMNS": "50"}).err == tolvex("kv").err
