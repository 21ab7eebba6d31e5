"""The configuration file as the program finds, reads and writes it."""

import os
import pathlib
import stat

import pytest

from service_fixtures import SIGNED_IN_CONFIG


def config_file(env):
    return pathlib.Path(env["XDG_CONFIG_HOME"]) / "tolvex" / "config.toml"


@pytest.mark.parametrize(
    "text, cause",
    [
        ("owner_key = ", "TOML parse error at line 1, column 13: "),
        ("owner_key = 5\n", "invalid type for `owner_key` at line 1, column 13: expected a string, found an integer"),
        ("[[profiles]]\naccount_id = \"a\"\nslug = \"s\"\n", "missing field `owner_key` in the profile at line 1"),
        ("profiles = \"x\"\n", "invalid type for `profiles`"),
        # Non-ASCII where only blanks may stand: the TOML library's whitespace table has a gap there.
        ("owner_key = \"k\" \u00e9\n", "TOML parse error at line 1, column 17: "),
        ("owner_key = \"k\"\u00a0\n", "TOML parse error at line 1, column 16: "),
        # Deep enough to overflow the TOML library's stack, were it let through.
        (".".join(["a"] * 300_000) + " = 1\n",
         "TOML parse error at line 1, column 258: keys, tables and arrays nest deeper than 128 levels\n"),
    ],
    ids=["no value", "wrong type", "missing field", "string for array", "e-acute as blank", "nbsp as blank",
         "dotted key too deep"],
)
def test_a_broken_file_stops_every_command_with_the_reason(tolvex, service, write_config_text, text, cause):
    path = write_config_text(text)
    run = tolvex("tools", "hash", "abc")
    assert run.status == 1 and run.out == "", run
    assert run.err.startswith(f"Error: parsing {path}\n\nCaused by:\n    {cause}"), run
    assert service.requests == []
    assert path.read_text() == text


def test_unreadable_files_are_reported_with_the_system_reason(tolvex, env, write_config_text):
    path = write_config_text("")
    path.write_bytes(b'owner_key = "\xff"\n')
    run = tolvex("tools", "hash", "abc")
    assert run.err == f"Error: reading {path}\n\nCaused by:\n    stream did not contain valid UTF-8\n", run

    path.unlink()
    path.mkdir()
    run = tolvex("stats")
    assert run.err == f"Error: reading {path}\n\nCaused by:\n    Is a directory (os error 21)\n", run


def test_any_toml_of_the_right_shape_is_read(tolvex, service, write_config_text):
    write_config_text(
        "# written by hand\nslug = 'acme'\nowner_key = \"\"\"ok_test_1\"\"\"\nextra = [1, 2]\n"
        "profiles = [{ account_id = \"acc_1\", slug = \"acme\", owner_key = \"ok_test_1\", note = 1 }]\n"
        "[unrelated]\nx = 1\n"
    )
    run = tolvex("kv", "put", "k", "v")
    assert run.status == 0, run


@pytest.mark.parametrize(
    "xdg, expected",
    [
        (lambda tmp: str(tmp / "xdg"), lambda tmp: tmp / "xdg" / "tolvex" / "config.toml"),
        (lambda tmp: "relative/dir", lambda tmp: tmp / "home" / ".config" / "tolvex" / "config.toml"),
        (lambda tmp: "", lambda tmp: tmp / "home" / ".config" / "tolvex" / "config.toml"),
    ],
)
def test_the_file_lives_under_xdg_config_home_or_home(tolvex, env, tmp_path, xdg, expected):
    env["XDG_CONFIG_HOME"] = xdg(tmp_path)
    run = tolvex("auth", "logout")
    path = expected(tmp_path)
    assert (run.status, run.out) == (0, f"Logged out — cleared {path}\n"), run
    assert path.read_bytes() == b""


def test_logout_writes_an_empty_owner_only_file(tolvex, env, signed_in):
    signed_in.chmod(0o644)
    run = tolvex("auth", "logout")
    assert (run.status, run.out, run.err) == (0, f"Logged out — cleared {signed_in}\n", ""), run
    assert signed_in.read_bytes() == b""
    assert stat.S_IMODE(signed_in.stat().st_mode) == 0o600
    assert [p.name for p in signed_in.parent.iterdir()] == ["config.toml"]  # no temporary left behind
    # The empty file loads as the empty configuration.
    run = tolvex("stats")
    assert run.err == "Error: not logged in — run `tolvex auth login` first\n", run


def test_saving_through_a_symbolic_link_keeps_the_link(tolvex, env, tmp_path):
    real = tmp_path / "dotfiles" / "tolvex.toml"
    real.parent.mkdir()
    real.write_text(SIGNED_IN_CONFIG)
    link = config_file(env)
    link.parent.mkdir(parents=True)
    link.symlink_to(real)
    run = tolvex("auth", "logout")
    assert run.status == 0, run
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert real.read_bytes() == b""
    assert stat.S_IMODE(real.stat().st_mode) == 0o600


def test_no_home_at_all_is_reported(tolvex, env):
    if os.geteuid() != 0:
        pytest.skip("needs to run as a user without a password-database entry, which takes root")
    env.pop("XDG_CONFIG_HOME")
    env["HOME"] = ""
    import subprocess

    from conftest import BINARY, Run

    def as_stranger():
        os.setgid(54321)
        os.setuid(54321)

    proc = subprocess.run([str(BINARY), "tools", "hash", "x"], env=env, capture_output=True, preexec_fn=as_stranger,
                          timeout=30)
    run = Run(proc)
    assert (run.status, run.err) == (1, "Error: could not determine platform config directory\n"), run
