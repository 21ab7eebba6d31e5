"""A long prompt session keeps its memory flat: what one line allocates is given back."""

import os
import subprocess

import pytest

from conftest import BINARY

pytestmark = pytest.mark.measures


def peak_memory_kib(env, lines: int) -> int:
    """Runs `lines` requests through one piped session and gives the process's peak resident size."""
    script = "".join("kv get k\n" if i % 2 else f"kv put k {i}\n" for i in range(lines)).encode()
    proc = subprocess.Popen([str(BINARY)], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    proc.stdin.write(script)
    proc.stdin.close()
    proc.stdin = None
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    errors = proc.stderr.read()
    assert proc.returncode == 0 and errors == b"", errors[-2000:]
    return usage.ru_maxrss


@pytest.mark.slow
def test_ten_thousand_lines_use_no_more_memory_than_a_thousand(env, service, signed_in):
    short = peak_memory_kib(env, 1_000)
    long = peak_memory_kib(env, 10_000)
    assert len(service.requests) == 11_000
    # Growth per line would show as megabytes here; allow only allocator noise.
    assert long - short < 2_048, (short, long)


@pytest.mark.slow  # valgrind cannot run the sanitizer build, so this runs with the plain one only
def test_a_short_session_runs_clean_under_valgrind(env, service, signed_in, tmp_path):
    lines = "".join(f"kv put k{i % 7} '{{\"n\":{i}}}'\nkv get k{i % 7}\n" for i in range(40))
    lines += "queue push jobs x\nqueue pop jobs\nkv get missing\nkv gte k\n--help\nstats\nprofiles\nexit\n"
    service.script(404, "no such key", path="/kv/acme/missing")
    log = tmp_path / "valgrind.log"
    proc = subprocess.run(
        ["valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
         "--error-exitcode=99", f"--log-file={log}", str(BINARY)],
        env=env, input=lines.encode(), capture_output=True, timeout=600)
    report = log.read_text()
    assert proc.returncode == 0, report[-4000:] + proc.stderr.decode()[-2000:]
    assert "ERROR SUMMARY: 0 errors" in report, report[-4000:]
    assert proc.stdout.count(b'"n": ') == 40
