"""A real terminal that rewraps its lines when its width changes, as most terminals do: a tmux
server of the test's own, holding one window with the program in it, read back as its rows."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

TMUX = shutil.which("tmux")
needs_tmux = pytest.mark.skipif(TMUX is None, reason="a terminal that rewraps on resizing takes tmux")


class Screen:
    """The window of a tmux server started for one test; `close` ends the server by its id."""

    def __init__(self):
        # A socket path must stay under about a hundred bytes, which a test's own directory may not.
        self.directory = tempfile.mkdtemp(prefix="tolvex-tmux-")
        self.socket = os.path.join(self.directory, "socket")
        self.rows_count = 0
        self.server = None

    def start(self, command, env, columns, rows):
        self.rows_count = rows
        variables = [f"{name}={value}" for name, value in {**env, "TERM": "screen"}.items()]
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(columns), "-y", str(rows),
                   "env", "-i", *variables, *map(str, command))
        self.server = int(self._tmux("display-message", "-p", "#{pid}"))

    def _tmux(self, *args) -> str:
        return subprocess.run([TMUX, "-S", self.socket, *args], check=True, capture_output=True, text=True,
                              timeout=30).stdout

    def type(self, text: str) -> None:
        self._tmux("send-keys", "-l", text)

    def keys(self, *names: str) -> None:
        """Keys by tmux's names: Left, Enter, C-c."""
        self._tmux("send-keys", *names)

    def resize(self, columns: int) -> None:
        """As a window manager resizes the terminal: the rows are rewrapped, then SIGWINCH is sent."""
        self._tmux("resize-window", "-x", str(columns), "-y", str(self.rows_count))

    def rows(self, logical: bool = False) -> list[str]:
        """The rows on the screen without trailing blank rows, or with `logical` the lines as written
        (rows joined where they wrap) from the top of the scrollback on."""
        args = ["-J", "-S", "-"] if logical else []
        text = self._tmux("capture-pane", "-p", *args)
        rows = [row.rstrip() for row in text.split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def cursor(self) -> tuple[int, int]:
        x, y = self._tmux("display-message", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def wait_for(self, condition, what: str, limit: float = 20.0) -> list[str]:
        """Waits until `condition` holds for the rows shown and gives them; the limit only stops a hung test."""
        deadline = time.monotonic() + limit
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            assert time.monotonic() < deadline, f"gave up waiting for {what}; the screen shows:\n" + "\n".join(rows)
            time.sleep(0.05)

    def close(self) -> None:
        ended = subprocess.run([TMUX, "-S", self.socket, "kill-server"], capture_output=True, timeout=30)
        if ended.returncode != 0 and self.server is not None:
            try:
                os.kill(self.server, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.directory, ignore_errors=True)


@pytest.fixture
def screen():
    """Starts `command` in a tmux window `columns` wide; every server is ended afterwards."""
    started = []

    def start(command, env, columns, rows=24):
        started.append(Screen())
        started[-1].start(command, env, columns, rows)
        return started[-1]

    yield start
    for one in started:
        one.close()


def wrapped(text: str, columns: int) -> list[str]:
    """`text` as a terminal `columns` wide shows it, without the blanks that end a row."""
    return [text[i:i + columns].rstrip() for i in range(0, len(text), columns)]
