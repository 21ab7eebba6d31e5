#!/usr/bin/env python3
"""A tour of tolvex against a local fake of the service, over HTTPS with a throwaway CA.

Usage: demo.py PATH_TO_TOLVEX
Everything happens in a temporary home directory; nothing leaves 127.0.0.1.
"""

import os
import pathlib
import select
import shlex
import subprocess
import sys
import tempfile
import time

# The fake service is the one the end-to-end tests use, the package tests/fake_service.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from fake_service import FakeService, make_ca, make_server_cert  # noqa: E402

BOLD, RESET = ("\x1b[1m", "\x1b[0m") if sys.stdout.isatty() else ("", "")


def show(words, stdin=None):
    piped = "printf " + shlex.quote(stdin.replace("\n", "\\n")) + " | " if stdin else ""
    print(f"\n{BOLD}$ {piped}tolvex {shlex.join(words)}{RESET}".rstrip(), flush=True)


def run(binary, env, *words, stdin=None):
    """Runs one command, shows it and its output, and fails the demo if it fails."""
    show(list(words), stdin)
    proc = subprocess.run([binary, *words], env=env, input=stdin, text=True, capture_output=True, timeout=60)
    sys.stdout.write(proc.stdout)
    sys.stdout.write(proc.stderr)
    if proc.returncode != 0:
        raise SystemExit(f"demo: `tolvex {shlex.join(words)}` failed with status {proc.returncode}")


def sign_in(binary, env, service, email):
    """Runs `auth login`, then pastes the link from the fake service's outbox at the token prompt."""
    show(["auth", "login", email])
    proc = subprocess.Popen([binary, "auth", "login", email], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 30
    while not seen.endswith(b"Token (or link): "):
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            proc.kill()
            raise SystemExit(f"demo: no token prompt; got {seen!r}")
        seen += chunk
    link = service.last_link(email)
    sys.stdout.write(seen.decode() + link + "    (pasted from the e-mail)\n")
    out, err = proc.communicate((link + "\n").encode(), timeout=30)
    sys.stdout.write(out.decode() + err.decode())
    if proc.returncode != 0:
        raise SystemExit("demo: sign-in failed")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    binary = str(pathlib.Path(sys.argv[1]).resolve())
    with tempfile.TemporaryDirectory(prefix="tolvex-demo-") as temp:
        temp = pathlib.Path(temp)
        tls = make_server_cert(make_ca(temp), temp)
        (temp / "home").mkdir()
        with FakeService(tls=tls) as service:
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": str(temp / "home"),
                "XDG_CONFIG_HOME": str(temp / "config"),
                "LANG": "C.UTF-8",
                "TOLVEX_API_URL": service.url,
                "SSL_CERT_FILE": str(tls.ca),
            }
            print(f"A fake tolvex service listens on {service.url}; the program trusts its CA.")
            run(binary, env, "--version")
            sign_in(binary, env, service, "demo@example.com")
            run(binary, env, "profiles")
            run(binary, env, "kv", "put", "greeting", '"hello, world"')
            run(binary, env, "kv", "get", "greeting")
            run(binary, env, "kv", "put", "answer", "42")
            run(binary, env, "queue", "push", "jobs", '{"task": "resize", "width": 640}')
            run(binary, env, "queue", "pop", "jobs")
            run(binary, env, "stats")
            run(binary, env, "roles", "create", "readers", "--scope-expressions", "kv:read")
            run(binary, env, "access-keys", "create", "ci-bot", "--role-ids", "role_1")
            run(binary, env, "tools", "hash", "abc")
            run(binary, env, "tools", "ip-cidr", "10.0.0.0/8", "--ip", "10.1.2.3")
            print(f"\n{BOLD}# the same commands, typed at the interactive prompt (here from a pipe){RESET}")
            run(binary, env, stdin="kv get answer\nstats\nexit\n")
            run(binary, env, "auth", "device-login")
            run(binary, env, "auth", "logout")
            print("\nThe demo ran every step successfully.")


if __name__ == "__main__":
    main()
