#!/usr/bin/env python3
"""A tour of tolvex against a local fake of the service, over HTTPS with a throwaway CA.

Usage: demo.py PATH_TO_TOLVEX           the tour
       demo.py --serve PATH_TO_TOLVEX   the fake service alone, to try the program by hand, until Ctrl+C
       demo.py --help                   this text
Everything happens in a temporary directory; nothing leaves 127.0.0.1.
"""

import os
import pathlib
import select
import shlex
import shutil
import signal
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


class ServedService(FakeService):
    """The fake service for a person: device codes wait until someone approves them at /device."""

    def __init__(self, tls):
        super().__init__(tls)
        self.device_defaults.update(approve_on_poll=None, verification_uri=f"{self.url}/device")


# Signals that end the service as Ctrl+C does: `kill PID`, and the closing of its terminal.
ENDING = (signal.SIGTERM, signal.SIGHUP)


def stop_on_ending_signals():
    """`kill PID` and a closed terminal end the service as Ctrl+C does, removing its files (its keys among them)."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    for signum in ENDING:
        signal.signal(signum, interrupt)


def printable(text):
    """`text` with every control character spelled out: an address comes from whoever asked for a link."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def show_new_mail_and_codes(service, ca, shown):
    """Prints the sign-in links the service e-mailed and the device codes it gave out since last time."""
    with service.lock:
        mail = service.outbox[shown["mail"]:]
        grants = list(service.device_grants.values())[shown["codes"]:]
    for to, link in mail:
        print(f"\nE-mail to {printable(to)}, paste its link at the token prompt:\n    {link}", flush=True)
    for grant in grants:
        approve = f"{service.url}/device?user_code={grant.user_code}"
        print(f"\nDevice code {grant.user_code} waits; approve it with\n"
              f"    curl -sS --cacert {shlex.quote(str(ca))} {shlex.quote(approve)}\n"
              f"or with the form at {service.url}/device (a browser warns that it does not know the\n"
              "demo's own certificate authority)", flush=True)
    shown["mail"] += len(mail)
    shown["codes"] += len(grants)
    service.clear()  # the requests it keeps for tests would only grow


def serve_from(scratch, binary):
    tls = make_server_cert(make_ca(scratch), scratch)
    with ServedService(tls) as service:
        lines = [f"export TOLVEX_API_URL={shlex.quote(service.url)}",
                 f"export SSL_CERT_FILE={shlex.quote(str(tls.ca))}",
                 f"export XDG_CONFIG_HOME={shlex.quote(str(scratch / 'config'))}",
                 f"alias tolvex={shlex.quote(binary)}"]
        setup = scratch / "env.sh"
        setup.write_text("".join(f"{line}\n" for line in lines))
        print(f"A fake tolvex service listens on {service.url}. Paste these lines into another shell:\n")
        print("".join(f"    {line}\n" for line in lines))
        print(f"or this one line, which reads them from a file:\n\n    . {shlex.quote(str(setup))}\n")
        print("Then sign in with `tolvex auth login you@example.com` or `tolvex auth device-login`: the\n"
              "e-mailed link, and the command that approves a device code, show up here.\n"
              f"Ctrl+C stops the service and removes {scratch}.", flush=True)
        shown = {"mail": 0, "codes": 0}
        while True:
            show_new_mail_and_codes(service, tls.ca, shown)
            time.sleep(0.2)


def serve(binary):
    """Runs the fake service in a scratch directory until Ctrl+C or `kill`, then removes the directory."""
    stop_on_ending_signals()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tolvex-serve-"))
    try:
        serve_from(scratch, binary)
    except (KeyboardInterrupt, OSError):  # OSError: its terminal is gone
        pass
    finally:
        # A second Ctrl+C must not leave half the files behind.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, *ENDING})
        shutil.rmtree(scratch, ignore_errors=True)
    try:
        print(f"\nStopped; {scratch} is removed.", flush=True)
    except OSError:
        pass


def main():
    words = sys.argv[1:]
    if words in (["-h"], ["--help"]):
        sys.stdout.write(__doc__)
        return
    serving = words[:1] == ["--serve"]
    if len(words) != 1 + serving or words[-1].startswith("-"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    binary = str(pathlib.Path(sys.argv[-1]).resolve())
    if serving:
        serve(binary)
        return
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
