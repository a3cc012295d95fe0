"""The interpreter's exit while a thread it does not wait for (a daemon thread) is inside a
kelvane call: the process exits with status 0 and prints nothing, and a thread that the
caller's own exit handler joins ends."""
import subprocess
import sys

import pytest

# Each call runs over and over in a daemon thread, so that the exit meets it inside native code
# that calls back into Python (a property, a model, a log record) or waits on a pool.
CALLS = {
    "process model": """
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel
def work():
    LyophilizationModel(LyophilizationInput()).run()
""",
    "2-D step with a Python property and step callback": """
import numpy as np
from kelvane.core.plate_conduction_2d import BC2D, HeatTransferSolver2D, RectangularDomain
def work():
    s = HeatTransferSolver2D(RectangularDomain(0.05, 0.03, 30, 30), k=lambda T: 0.6, rho=1050.0, cp=3600.0)
    s.solve(np.full((30, 30), 20.0), BC2D("convection", "convection", 250.0, 250.0, 121.1, 121.1), (0.0, 3000.0),
            1.0, callback=lambda t, T: None)
""",
    "Sobol study of a Python model": """
from kelvane.analysis.sensitivity import SobolSensitivity
def work():
    SobolSensitivity(lambda p: p["a"] + 0.5 * p["b"] ** 2, {"a": (0.0, 1.0), "b": (0.0, 1.0)}, n_samples=4096,
                     seed=1).analyze()
""",
    "serial scan": """
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
def work():
    compute_feasible_region(LyophilizationInput(), (-40.0, 0.0, 5.0), (5.0, 30.0, 5.0))
""",
    "serial robust scan": """
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import robust_feasible_region
def work():
    robust_feasible_region(LyophilizationInput(), {"collapse_temperature": Distribution.uniform(-36.0, -28.0)},
                           n_mc=3, seed=1, T_shelf_range=(-40.0, 0.0, 5.0), P_range=(5.0, 30.0, 5.0))
""",
}

RUN = """
import threading, time
def forever():
    while True:
        work()
threading.Thread(target=forever, daemon=True).start()
time.sleep(1.0)
"""


@pytest.mark.parametrize("call", CALLS)
def test_the_exit_meets_a_daemon_threads_call_cleanly(call):
    proc = subprocess.run([sys.executable, "-c", CALLS[call] + RUN], capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stderr) == (0, "")


# The caller's exit handler joins the thread (as logging listeners and libraries do): the call
# ends with SystemExit, which the thread's `finally` sees and its top level ignores.
JOINED = """
import atexit, threading, time
ended = []
def forever():
    try:
        while True:
            work()
    finally:
        ended.append(1)
t = threading.Thread(target=forever, daemon=True)
t.start()
atexit.register(lambda: (t.join(), print("joined", ended)))
time.sleep(1.0)
"""


def test_a_daemon_thread_joined_at_exit_ends():
    proc = subprocess.run([sys.executable, "-c", CALLS["process model"] + JOINED], capture_output=True, text=True,
                          timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "joined [1]\n", "")


# A call made by a daemon thread once the exit has begun is refused with the same SystemExit.
LATE = """
import atexit, threading
from kelvane.core.psychrometrics import enthalpy
go, done = threading.Event(), threading.Event()
def late():
    go.wait()
    try:
        enthalpy(20.0, 0.01)
    except SystemExit as e:
        print(e)
    done.set()
threading.Thread(target=late, daemon=True).start()
atexit.register(lambda: (go.set(), done.wait(10)))
"""


def test_a_call_a_daemon_thread_starts_during_the_exit_is_refused():
    proc = subprocess.run([sys.executable, "-c", LATE], capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (
        0, "The interpreter is exiting: this call of a daemon thread ends here.\n", "")
