"""A long prompt session keeps its memory flat: what one line allocates is given back."""

import os
import subprocess

import pytest

from conftest import BINARY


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
