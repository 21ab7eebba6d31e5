"""The program's own files on a machine that puts anything under their names: links, devices,
FIFOs, sockets, bind mounts, files of other owners, locks held elsewhere, a signal in the middle
of a save. Nothing blocks, nothing but a regular file is ever replaced or has its mode changed,
and nothing is written that cannot be read back."""

import fcntl
import os
import pathlib
import shutil
import signal
import socket
import stat
import subprocess
import time

import pytest

from conftest import BINARY, Run
from service_fixtures import SIGNED_IN_CONFIG, write_config
from test_sign_in import login, profile

ROOT = os.geteuid() == 0
NOBODY = 65534
# root writes anywhere; without the override capabilities it meets modes as any user does.
AS_A_USER = ("setpriv", "--bounding-set=-dac_override,-dac_read_search") if ROOT else ()
needs_root = pytest.mark.skipif(not ROOT, reason="device nodes, other owners and mounts need root")


def run(env, *words, prefix=(), input=b"", timeout=20):
    """One run that must end: the timeout only stops a program that hangs."""
    return Run(subprocess.run([*prefix, str(BINARY), *words], env=env, input=input, capture_output=True,
                              timeout=timeout))


def config_path(env):
    """Where config.toml goes, with its folder made and nothing in it."""
    path = pathlib.Path(env["XDG_CONFIG_HOME"]) / "tolvex" / "config.toml"
    path.parent.mkdir(parents=True)
    return path


def logged_out(path) -> str:
    return f"Logged out — cleared {path}\n"


def make_device(path, minor: int):
    """A stand-in for /dev/null (minor 3) or /dev/zero (minor 5), so that no test risks the real one."""
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
    path.chmod(0o666)
    return path


def bind_mounts_work() -> bool:
    try:
        return ROOT and subprocess.run(["unshare", "--mount", "true"], capture_output=True, timeout=20).returncode == 0
    except FileNotFoundError:
        return False


# Each arranges a config.toml that a rename would break, and gives the run's prefix and a check.

def second_hard_link(path, tmp_path):
    other = tmp_path / "second-name"
    os.link(path, other)
    return (), lambda: other.read_bytes() == b"" and other.stat().st_ino == path.stat().st_ino


def link_to_a_device(path, tmp_path, prefix=()):
    folder = tmp_path / "devices"
    folder.mkdir()
    device = make_device(folder / "null", 3)
    folder.chmod(0o555)  # as /dev: no user may add or rename entries
    path.unlink()
    path.symlink_to(device)

    def kept():
        info = device.lstat()
        return path.is_symlink() and stat.S_ISCHR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o666

    return prefix, kept


def file_of_another_owner(path, tmp_path):
    # root signing a user out of the user's own file (sudo -E) must leave it the user's.
    os.chown(path.parent, NOBODY, NOBODY)
    os.chown(path, NOBODY, NOBODY)
    return (), lambda: (path.stat().st_uid, path.stat().st_gid, stat.S_IMODE(path.stat().st_mode)) == (
        NOBODY, NOBODY, 0o600) and path.read_bytes() == b""


def folder_the_user_may_not_write(path, tmp_path):
    path.parent.chmod(0o500)

    def written():
        path.parent.chmod(0o700)
        return path.read_bytes() == b"" and stat.S_IMODE(path.stat().st_mode) == 0o600

    return AS_A_USER, written


def single_file_bind_mount(path, tmp_path):
    if not bind_mounts_work():
        pytest.skip("mounting needs root and a mount namespace of its own")
    source = tmp_path / "mounted.toml"
    source.write_text(SIGNED_IN_CONFIG)
    source.chmod(0o600)
    # The mount lives in a namespace of the run's own and ends with it.
    prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
              'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", str(source), str(path))
    return prefix, lambda: source.read_bytes() == b"" and path.read_text() == SIGNED_IN_CONFIG


@pytest.mark.parametrize("arrange", [
    second_hard_link,
    pytest.param(link_to_a_device, marks=needs_root),
    pytest.param(lambda path, tmp_path: link_to_a_device(path, tmp_path, AS_A_USER), marks=needs_root),
    pytest.param(file_of_another_owner, marks=needs_root),
    folder_the_user_may_not_write,
    single_file_bind_mount,
], ids=["second hard link", "link to a device, as root", "link to a device, as a user", "file of another owner",
        "folder the user may not write", "single-file bind mount"])
def test_sign_out_writes_in_place_where_a_replace_would_break_something(env, tmp_path, arrange):
    path = write_config(env, SIGNED_IN_CONFIG)
    prefix, check = arrange(path, tmp_path)
    result = run(env, "auth", "logout", prefix=prefix)
    assert (result.status, result.out, result.err) == (0, logged_out(path), ""), result
    assert check()
    assert os.listdir(path.parent) == ["config.toml"]  # no temporary file left behind


def test_a_path_near_the_length_limit_saves_like_any_other(env, tmp_path):
    # The longest config path the system accepts: 4095 bytes, one fewer than PATH_MAX.
    folder = str(tmp_path / "long")
    while len(folder) + len("/tolvex/config.toml") + 1 < 4095:
        folder += "/" + "d" * min(200, 4095 - len("/tolvex/config.toml") - len(folder) - 1)
    os.makedirs(folder)
    env["XDG_CONFIG_HOME"] = folder
    path = write_config(env, SIGNED_IN_CONFIG)
    assert len(str(path)) == 4095
    result = run(env, "auth", "logout")
    assert (result.status, result.out) == (0, logged_out(path)), result
    assert path.read_bytes() == b"" and os.listdir(path.parent) == ["config.toml"]


def test_a_sign_in_too_large_to_read_back_is_refused_before_saving(env, service):
    path = write_config(env, SIGNED_IN_CONFIG)
    many = [profile(f"acc_{i}", f"slug-{i}", f"ok_{i:064d}") for i in range(80_000)]
    service.set_profiles("many@example.com", many)
    status, out, err = login(env, service, "many@example.com")
    assert (status, err) == (1, f"Error: writing {path}\n\nCaused by:\n    the configuration would be larger than "
                                "8 MiB, more than can be read back; the file is left as it was\n"), err
    assert path.read_text() == SIGNED_IN_CONFIG
    assert run(env, "stats").status == 0


@pytest.fixture
def unix_socket():
    """Binds a socket at a path (by a short relative name: a socket's path is limited to 107 bytes)."""
    sockets = []

    def bind(path):
        sock = socket.socket(socket.AF_UNIX)
        sockets.append(sock)
        here = os.getcwd()
        os.chdir(path.parent)
        try:
            sock.bind(path.name)
        finally:
            os.chdir(here)

    yield bind
    for sock in sockets:
        sock.close()


@pytest.mark.parametrize("kind, cause", [
    ("fifo", "not a regular file but a FIFO (named pipe)"),
    ("socket", "not a regular file but a socket"),
])
def test_a_config_that_is_no_file_is_reported_never_waited_for(env, unix_socket, kind, cause):
    path = config_path(env)
    os.mkfifo(path) if kind == "fifo" else unix_socket(path)
    for words in (["stats"], ["auth", "logout"]):
        result = run(env, *words)
        assert result.err == f"Error: reading {path}\n\nCaused by:\n    {cause}\n", result
    assert {"fifo": stat.S_ISFIFO, "socket": stat.S_ISSOCK}[kind](path.lstat().st_mode)


@needs_root
def test_a_config_linked_to_a_null_device_reads_as_empty_and_is_written_into(env, tmp_path):
    device = make_device(tmp_path / "null", 3)
    path = config_path(env)
    path.symlink_to(device)
    assert run(env, "stats").err == "Error: not logged in — run `tolvex auth login` first\n"
    result = run(env, "auth", "logout")
    assert (result.status, result.out) == (0, logged_out(path)), result
    info = device.lstat()
    assert stat.S_ISCHR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o666 and path.is_symlink()


def history_path(env):
    return config_path(env).parent / "history"


def fifo_history(path, tmp_path):
    os.mkfifo(path)
    return lambda: stat.S_ISFIFO(path.lstat().st_mode)


def endless_history(path, tmp_path):
    device = make_device(tmp_path / "zero", 5)
    path.symlink_to(device)
    return lambda: stat.S_ISCHR(device.lstat().st_mode) and stat.S_IMODE(device.lstat().st_mode) == 0o666


def locked_history(path, tmp_path):
    path.write_text("#V2\nkv get old\n")
    holder = open(path)
    fcntl.flock(holder, fcntl.LOCK_EX)

    def given_up():
        holder.close()
        return path.read_text() == "#V2\nkv get old\n"  # the writer gave up rather than wait on

    return given_up


def oversized_history(path, tmp_path):
    text = "#V2\n" + "kv get a-key-of-some-length\n" * 400_000  # past the 8 MiB a history may hold
    path.write_text(text)
    return lambda: path.read_text() == text  # unreadable, yet not replaced by the session's lines


@pytest.mark.parametrize("arrange", [fifo_history, pytest.param(endless_history, marks=needs_root), locked_history,
                                     oversized_history],
                         ids=["FIFO", "link to an endless device", "locked by another process", "too large"])
def test_a_history_file_that_cannot_be_used_never_holds_the_prompt_up(env, tmp_path, arrange):
    path = history_path(env)
    check = arrange(path, tmp_path)
    result = run(env, input=b"--version\nexit\n")
    assert (result.status, result.out, result.err) == (0, "tolvex 0.1.0\n\n", ""), result
    assert check()


def tracee_of(tracer: subprocess.Popen) -> int:
    with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as children:
        return int(children.read().split()[0])


@pytest.mark.skipif(shutil.which("strace") is None, reason="holding a save open takes strace")
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_during_a_save_leaves_no_temporary_file(env, signum):
    path = write_config(env, SIGNED_IN_CONFIG)
    # strace holds the save at its first fsync, after the temporary file is written.
    proc = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3s:when=1",
         str(BINARY), "auth", "logout"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 20
        while len(os.listdir(path.parent)) < 2:
            assert time.monotonic() < deadline and proc.poll() is None, "the save never began"
            time.sleep(0.01)
        os.kill(tracee_of(proc), signum)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert b"Logged out" not in out, (out, err)
    assert os.listdir(path.parent) == ["config.toml"]
    assert path.read_text() in ("", SIGNED_IN_CONFIG)
