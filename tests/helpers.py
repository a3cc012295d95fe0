"""Stand-ins shared by several test modules (tests/ is on the path through conftest.py)."""
import signal
import subprocess
import sys
import threading
import time
from typing import ClassVar

from kelvane.config.pharma_schemas import LyophilizationInput


class RaisingNumber:
    """A number whose every conversion raises."""

    def __float__(self):
        raise ArithmeticError("no float")

    def __index__(self):
        raise ArithmeticError("no index")

    def __int__(self):
        raise ArithmeticError("no int")


def run_fresh_import(data_dir, body):
    """Runs `body` in a new interpreter whose data loader reads the data sets in `data_dir`."""
    code = ("from kelvane.data import thermal_data_loader as L\n"
            f"L._DATA_DIR = L.pathlib.Path({str(data_dir)!r})\n" + body)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def await_lone_thread(timeout=20.0):
    """Returns once this process runs no thread but the calling one, so that the next pool forks:
    a stand-in set on a module reaches forked workers only (elsewhere the pooled call runs
    serially, with a warning)."""
    deadline = time.monotonic() + timeout
    while threading.active_count() > 1:
        assert time.monotonic() < deadline, f"threads still running: {threading.enumerate()}"
        time.sleep(0.02)


def default_sigint():
    """A child process's start (preexec_fn) with SIGINT at its default, so that the interpreter
    installs its handler even where this process was started with SIGINT ignored (a background
    job of a non-interactive shell)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def process_alive(pid):
    """Whether process `pid` runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Counted(LyophilizationInput):
    """An input record that counts its dumps."""

    dumps: ClassVar[list] = []

    def model_dump(self, **kwargs):
        Counted.dumps.append(kwargs)
        return super().model_dump(**kwargs)


class Annotated(LyophilizationInput):
    """A caller's input record with a field of its own, which the process model does not read."""

    batch_note: str = "lot 7"
