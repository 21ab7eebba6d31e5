"""The Debian package that scripts/package builds: what it holds, what lintian says of it, and the
program and completion scripts it unpacks. TOLVEX_DEB names the package; by default it is the one in
build/."""

import gzip
import io
import os
import pathlib
import re
import subprocess
import tarfile

import pytest

from test_completions import TREE
from test_install import INSTALLED_SCRIPTS, installed_candidates, man

ROOT = pathlib.Path(__file__).resolve().parents[2]
VERSION = re.search(r"project\(tolvex VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())[1]
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()

PROGRAM = "usr/bin/tolvex"
MAN_PAGE = "usr/share/man/man1/tolvex.1.gz"
COPYRIGHT = "usr/share/doc/tolvex/copyright"
CHANGELOG = "usr/share/doc/tolvex/changelog.gz"
# Every file of the package and its mode: the installed layout under /usr, Debian's documents.
FILES = {
    PROGRAM: 0o755,
    **{f"usr/{path}": 0o644 for path in INSTALLED_SCRIPTS.values()},
    MAN_PAGE: 0o644,
    COPYRIGHT: 0o644,
    CHANGELOG: 0o644,
}


@pytest.fixture(scope="module")
def deb():
    given = os.environ.get("TOLVEX_DEB")
    path = pathlib.Path(given or ROOT / "build" / f"tolvex_{VERSION}_{ARCH}.deb")
    if not path.is_file():
        if given:
            pytest.fail(f"TOLVEX_DEB={given} is not a file")
        pytest.skip(f"{path} is not built (scripts/package builds it)")
    return path


@pytest.fixture(scope="module")
def tree(deb, tmp_path_factory):
    """The package unpacked as dpkg would unpack it, without installing it."""
    root = tmp_path_factory.mktemp("unpacked")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=60)
    return root


@pytest.fixture
def env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
            "XDG_CONFIG_HOME": str(tmp_path / "xdg"), "LANG": "C.UTF-8"}


def fields(deb):
    """The control fields, continuation lines joined."""
    text = subprocess.run(["dpkg-deb", "--field", str(deb)], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^(\S+): (.*(?:\n .*)*)", text, re.MULTILINE))


def package_names(depends):
    return {re.match(r"\s*([a-z0-9.+-]+)", item)[1] for item in depends.split(",")}


def test_package_holds_exactly_the_program_its_scripts_and_documents(deb):
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as archive:
        members = archive.getmembers()
    assert all((m.uid, m.gid, m.uname, m.gname) == (0, 0, "root", "root") for m in members)
    entries = {m.name.removeprefix("./").rstrip("/"): m for m in members if m.name not in (".", "./")}
    files = {name: m.mode for name, m in entries.items() if not m.isdir()}
    assert files == FILES
    assert all(entries[name].isfile() for name in files)
    # The directories are exactly the parents of the files, each searchable by all.
    parents = {str(parent) for name in FILES for parent in pathlib.PurePath(name).parents if str(parent) != "."}
    assert {name: m.mode for name, m in entries.items() if m.isdir()} == dict.fromkeys(parents, 0o755)


def test_control_names_the_version_and_the_libraries_the_program_needs(deb, tree, tmp_path):
    control = fields(deb)
    assert (control["Package"], control["Version"], control["Architecture"]) == ("tolvex", VERSION, ARCH)
    assert re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>", control["Maintainer"])
    # What dpkg-shlibdeps computes from the shipped program, and nothing written by hand but the line
    # editor, which the program opens only at run time.
    (tmp_path / "debian").mkdir()
    (tmp_path / "debian" / "control").write_text("")
    shlibs = subprocess.run(["dpkg-shlibdeps", "-O", str(tree / PROGRAM)], cwd=tmp_path, capture_output=True,
                            text=True, check=True).stdout
    computed = package_names(re.search(r"shlibs:Depends=(.*)", shlibs)[1])
    assert {"libc6", "libcurl4"} <= computed
    assert package_names(control["Depends"]) == computed | {"libedit2"}


def test_the_line_editor_dependency_ships_the_library_the_program_opens(tree):
    opened = re.search(rb"libedit\.so\.\d+", (tree / PROGRAM).read_bytes())[0].decode()
    shipped = subprocess.run(["dpkg-query", "-L", "libedit2"], capture_output=True, text=True, check=True).stdout
    assert any(path.endswith(f"/{opened}") for path in shipped.splitlines())


def test_program_is_stripped_and_runs_from_the_unpacked_tree(tree, env):
    sections = subprocess.run(["readelf", "--section-headers", "--wide", str(tree / PROGRAM)], capture_output=True,
                              text=True, check=True).stdout
    assert not re.search(r"\.symtab|\.debug_|\.comment", sections)
    proc = subprocess.run([str(tree / PROGRAM), "--version"], env=env, capture_output=True, text=True, timeout=30)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, f"tolvex {VERSION}\n", "")


@pytest.mark.parametrize("name", [MAN_PAGE, CHANGELOG])
def test_documents_are_compressed_as_debian_wants(tree, name):
    header = (tree / name).read_bytes()[:10]
    # gzip, no file name and no time stamp (-n), best compression (-9).
    assert header[:4] == b"\x1f\x8b\x08\x00" and header[4:8] == bytes(4) and header[8] == 2


def test_documents_say_what_they_should(tree, env):
    text = man(tree / MAN_PAGE, 80, env)
    assert text.splitlines()[0].split() == ["TOLVEX(1)", "User", "Commands", "TOLVEX(1)"]
    assert "tolvex [OPTIONS] [COMMAND]" in text
    assert gzip.decompress((tree / CHANGELOG).read_bytes()).startswith(f"tolvex ({VERSION}) ".encode())
    copyright = (tree / COPYRIGHT).read_text()
    assert copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert re.search(r"^Files: \*\nCopyright: .+\nLicense: .+", copyright, re.MULTILINE)


def test_manual_index_reads_a_plain_name_line(deb, tree):
    # whatis and apropos show the NAME line as mandb reads it (lexgrog, from man-db, reads it the same way),
    # and a character beyond ASCII comes out as an escape such as [u2014].
    page = gzip.decompress((tree / MAN_PAGE).read_bytes()).decode()
    name = page.split("\n.SH NAME\n", 1)[1].split("\n", 1)[0]
    summary = fields(deb)["Description"].splitlines()[0]
    assert name.isascii() and name.replace("\\-", "-") == f"tolvex - {summary}"
    proc = subprocess.run(["lexgrog", str(tree / MAN_PAGE)], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stdout) == (0, f'{tree / MAN_PAGE}: "tolvex - {summary}"\n')


def test_every_installed_file_the_manual_names_is_in_the_package(tree, env):
    text = man(tree / MAN_PAGE, 1000, env)
    named = {path.rstrip(".,;:)") for path in re.findall(r"/usr/\S+", text)}
    assert named, "the page names no installed file"
    for path in named:
        assert (tree / path.lstrip("/")).is_file(), path


def test_lintian_finds_no_error_and_no_warning(deb):
    proc = subprocess.run(["lintian", "--fail-on", "none", str(deb)], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert [line for line in proc.stdout.splitlines() if line.startswith(("E:", "W:"))] == []


def test_scripts_are_what_the_packaged_program_prints(tree, env):
    for shell, path in INSTALLED_SCRIPTS.items():
        proc = subprocess.run([str(tree / PROGRAM), "completions", shell], env=env, capture_output=True, text=True,
                              timeout=30)
        assert (tree / "usr" / path).read_text() == proc.stdout, shell


@pytest.mark.parametrize("shell", ["bash", "elvish", "fish", "zsh"])
def test_each_shell_finds_the_packaged_script_itself(tree, env, tmp_path, shell):
    assert installed_candidates(tree / "usr", env, tmp_path, shell, ["tolvex", "kv", ""]) == set(TREE["kv"])
