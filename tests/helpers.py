"""Stand-ins shared by several test modules (tests/ is on the path through conftest.py)."""
import subprocess
import sys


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
