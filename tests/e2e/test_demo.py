"""The demo is the program's main job: it must keep working."""

import subprocess

from conftest import BINARY, ROOT


def test_the_demo_runs_every_step(env):
    proc = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "demo.py"), str(BINARY)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.endswith("The demo ran every step successfully.\n")
    assert "Logged in — 1 profile saved to " in proc.stdout
