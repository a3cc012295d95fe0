"""The start method of the pools of the scans and the sensitivity study: fork only while the
process runs no other thread, and the same results on every start method, on the real model."""
import concurrent.futures
import contextlib
import logging
import multiprocessing
import os
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

from helpers import await_lone_thread, default_sigint, process_alive
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import feasible_region as fr
from kelvane.suites.pharma.lyophilization import models
from kelvane.suites.pharma.lyophilization import sensitivity as ls
from kelvane.suites.pharma.lyophilization.models import LyophilizationModel

GRID = {"T_shelf_range": (-30.0, -10.0, 10.0), "P_range": (10.0, 30.0, 10.0)}
SCANS = {
    "grid scan": lambda parallel: fr.compute_feasible_region(LyophilizationInput(), **GRID, parallel=parallel),
    "robust scan": lambda parallel: fr.robust_feasible_region(
        LyophilizationInput(), {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}, n_mc=2, seed=1, **GRID,
        parallel=parallel),
    "study": lambda parallel: ls.lyo_sensitivity(LyophilizationInput(), targets=("max_T_product",),
                                                 parameters=("T_shelf", "rp"), n_trajectories=2, seed=3,
                                                 parallel=parallel)[0],
}


def figures(result):
    """Everything a result holds, but the pool size in its metadata."""
    d = result.to_dict()
    d["metadata"] = {k: v for k, v in d["metadata"].items() if k != "parallel"}
    for name in ("feasible", "feasible_probability"):
        if hasattr(result, name):
            d[name] = np.asarray(getattr(result, name)).tolist()
    return d


@contextlib.contextmanager
def running_as(method, monkeypatch):
    """What a caller's process is like when its pools start by `method`: one thread (fork);
    another thread running, as in a notebook kernel or a web server (forkserver); the same on
    a platform without a fork server (spawn)."""
    if method == "fork":
        await_lone_thread()
        yield
        return
    if method == "spawn":
        monkeypatch.setattr(multiprocessing, "get_all_start_methods", lambda: ["fork", "spawn"])
    done = threading.Event()
    other = threading.Thread(target=done.wait)
    other.start()
    try:
        yield
    finally:
        done.set()
        other.join()


@pytest.fixture
def started(monkeypatch):
    """The start method of every pool the test starts, in order."""
    methods = []

    class Recording(concurrent.futures.ProcessPoolExecutor):
        def __init__(self, *args, mp_context=None, **kwargs):
            methods.append(mp_context.get_start_method())
            super().__init__(*args, mp_context=mp_context, **kwargs)

    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", Recording)
    return methods


@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
@pytest.mark.parametrize("scan", SCANS)
def test_every_start_method_gives_the_serial_result(scan, method, started, monkeypatch):
    serial = figures(SCANS[scan](0))
    with running_as(method, monkeypatch), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pooled = SCANS[scan](2)
    assert started == [method]
    assert [str(w.message) for w in caught if "fork()" in str(w.message)] == []
    assert figures(pooled) == serial


@pytest.fixture
def start_method():
    """multiprocessing.set_start_method for the test's duration, which starts with none set (any use
    of the default context, by an earlier test, fixes it) and ends with the setting it found."""
    previous = multiprocessing.get_start_method(allow_none=True)
    multiprocessing.set_start_method(None, force=True)
    yield lambda method: multiprocessing.set_start_method(method, force=True)
    multiprocessing.set_start_method(previous, force=True)


@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
def test_the_start_method_the_caller_set_is_used(method, start_method, started):
    serial = figures(SCANS["grid scan"](0))
    start_method(method)
    assert figures(SCANS["grid scan"](2)) == serial
    assert started == [method] and multiprocessing.get_start_method() == method


def test_choosing_the_start_method_leaves_it_unset(start_method, monkeypatch, started):
    for method in ("forkserver", "spawn"):
        with running_as(method, monkeypatch):
            SCANS["grid scan"](2)
    assert started == ["forkserver", "spawn"]
    assert multiprocessing.get_start_method(allow_none=True) is None  # the caller can still set one


def test_a_pool_leaves_no_thread_of_its_own_when_it_returns(monkeypatch):
    # A joined thread can stay in the process for a moment; a fork then, by the next pool, is
    # counted by the interpreter as a fork of a multi-threaded process.
    started_threads = []
    start = threading.Thread.start

    def recording(self):
        started_threads.append(self)
        start(self)

    monkeypatch.setattr(threading.Thread, "start", recording)
    await_lone_thread()
    for _ in range(3):
        SCANS["study"](2)
        ids = {t.native_id for t in started_threads}
        assert ids and not ids & {int(tid) for tid in os.listdir("/proc/self/task")}


# Each run of the fine input takes about a second, so the pooled scan would run for minutes.
SLOW_SCAN = """
import sys, threading, time
if sys.argv[1] == "forkserver":
    threading.Thread(target=threading.Event().wait, daemon=True).start()
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
def scan():
    compute_feasible_region(LyophilizationInput(n_nodes=200, dt_max=2.0), (-40.0, 0.0, 0.5), (5.0, 30.0, 0.5),
                            parallel=2, coarse=False)
if sys.argv[2] == "interrupt":
    scan()
else:  # the main thread returns while a daemon thread waits on the pool
    threading.Thread(target=scan, daemon=True).start()
    time.sleep(4.0)
    print("ending", flush=True)
"""


def descendants(pid):
    """The processes below `pid`."""
    children = {}
    for task in os.listdir("/proc"):
        if task.isdigit():
            with contextlib.suppress(OSError), open(f"/proc/{task}/stat") as f:
                children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(task))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


@pytest.mark.parametrize("ending", ["interrupt", "exit"])
@pytest.mark.parametrize("method", ["fork", "forkserver"])
def test_a_pooled_scan_ends_its_workers_when_interrupted_or_when_the_process_ends(tmp_path, method, ending):
    script = tmp_path / "scan.py"
    script.write_text(SLOW_SCAN)
    proc = subprocess.Popen([sys.executable, str(script), method, ending], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=default_sigint)
    try:
        if ending == "interrupt":
            deadline = time.monotonic() + 60
            while len(descendants(proc.pid)) < 2 and time.monotonic() < deadline:  # two workers at least
                time.sleep(0.1)
            time.sleep(1.0)  # into their first runs
            running = descendants(proc.pid)
            proc.send_signal(signal.SIGINT)
        else:
            assert proc.stdout.readline() == "ending\n"
            running = descendants(proc.pid)
        ended = time.monotonic()
        while any(process_alive(p) for p in running) and time.monotonic() - ended < 10:
            time.sleep(0.02)
        workers_gone = time.monotonic() - ended
        _, err = proc.communicate(timeout=30)
        exited = time.monotonic() - ended
    finally:
        proc.kill()
        proc.wait()
    assert len(running) >= 2, err[-2000:]
    assert workers_gone < 2 and exited < 5, (workers_gone, exited, err[-2000:])
    if ending == "interrupt":
        assert err.count("Traceback") == 1 and err.rstrip().endswith("KeyboardInterrupt"), err[-2000:]
    else:  # the daemon thread's call ends with the exiting SystemExit, which its thread ignores
        assert (proc.returncode, err) == (0, ""), err[-2000:]


STUDY = """
import threading
threading.Thread(target=threading.Event().wait, daemon=True).start()  # as a progress bar's monitor
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
grid = (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0)
pooled = compute_feasible_region(LyophilizationInput(), *grid, parallel=2)
serial = compute_feasible_region(LyophilizationInput(), *grid)
print(pooled.feasible.tolist() == serial.feasible.tolist(), pooled.metadata["parallel"])
"""


@pytest.mark.parametrize("run", ["read from standard input", "without the main guard"])
def test_a_script_the_workers_could_not_run_again_gives_the_serial_result(tmp_path, run):
    # Fork-server workers would run the script again (or look for a file named <stdin>).
    script = tmp_path / "study.py"
    script.write_text(STUDY)
    with open(script) as source:
        args, stdin = ([sys.executable, "-"], source) if run.startswith("read") else ([sys.executable, str(script)], None)
        proc = subprocess.run(args, stdin=stdin, capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert (proc.stdout, proc.stderr) == ("True 2\n", "")


class Warmer(LyophilizationModel):
    """A caller's calibrated model: the shelf couples half as well again."""

    def __init__(self, inp):
        inp.kv_scale = 1.5 * inp.kv_scale
        super().__init__(inp)


@pytest.mark.parametrize("method", ["fork", "forkserver"])
@pytest.mark.parametrize("scan", SCANS)
def test_a_replaced_model_gives_the_serial_result_or_a_warning(scan, method, monkeypatch):
    shipped = figures(SCANS[scan](0))
    module = ls if scan == "study" else fr
    monkeypatch.setattr(module, "LyophilizationModel", Warmer)
    serial = figures(SCANS[scan](0))
    assert serial != shipped
    with running_as(method, monkeypatch), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pooled = SCANS[scan](2)
    assert figures(pooled) == serial
    expected = [] if method == "fork" else [
        f"{module.__name__}.LyophilizationModel is replaced in this process, and worker processes started by "
        f"'forkserver' would not see it: the evaluations run serially here instead."]
    assert [str(w.message) for w in caught] == expected
    assert all(w.filename == __file__ for w in caught)


SHIPPED_ICE_PRESSURE = PhaseEquilibrium.ice_saturation_pressure


def tenfold_ice_pressure(T):
    return 10.0 * SHIPPED_ICE_PRESSURE(T)


class TenfoldPhaseEquilibrium(PhaseEquilibrium):
    ice_saturation_pressure = staticmethod(tenfold_ice_pressure)


def patched_run(self):
    raise RuntimeError("the patched run")


# What the process model reads outside the scan's own module: a service it takes natively unless
# replaced, the class that provides it, a method of the model itself.
REPLACED = {
    "a service's function": (PhaseEquilibrium, "ice_saturation_pressure", staticmethod(tenfold_ice_pressure),
                             "kelvane.core.phase_equilibrium.PhaseEquilibrium.ice_saturation_pressure"),
    "the service's class": (models, "PhaseEquilibrium", TenfoldPhaseEquilibrium,
                            "kelvane.suites.pharma.lyophilization.models.PhaseEquilibrium"),
    "a method of the model": (LyophilizationModel, "run", patched_run,
                              "kelvane.suites.pharma.lyophilization.models.LyophilizationModel.run"),
}


@pytest.mark.parametrize("method", ["forkserver", "spawn"])
@pytest.mark.parametrize("replaced", REPLACED)
def test_an_attribute_replaced_anywhere_in_the_package_gives_the_serial_result(replaced, method, monkeypatch):
    def outcome(parallel):
        try:
            return figures(SCANS["grid scan"](parallel))
        except RuntimeError as e:
            return repr(e)

    shipped = outcome(0)
    owner, name, value, qualified = REPLACED[replaced]
    monkeypatch.setattr(owner, name, value)
    serial = outcome(0)
    assert serial != shipped
    with running_as(method, monkeypatch), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pooled = outcome(2)
    assert pooled == serial
    assert [str(w.message) for w in caught] == [
        f"{qualified} is replaced in this process, and worker processes started by '{method}' would not see it: "
        "the evaluations run serially here instead."]


AGAIN = """
import importlib, sys, threading, warnings
threading.Thread(target=threading.Event().wait, daemon=True).start()  # the fork server is used
import kelvane.config.pharma_schemas as schemas
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
if sys.argv[1] == "reload":
    importlib.reload(schemas)
else:
    for name in [n for n in sys.modules if n == "kelvane" or n.startswith("kelvane.")]:
        del sys.modules[name]
    import kelvane.config.pharma_schemas as schemas
grid = (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    pooled = compute_feasible_region(schemas.LyophilizationInput(), *grid, parallel=2)
serial = compute_feasible_region(schemas.LyophilizationInput(), *grid)
print([str(w.message) for w in caught], pooled.feasible.tolist() == serial.feasible.tolist())
"""


@pytest.mark.parametrize("again", ["reload", "import again"])
def test_the_package_loaded_again_still_pools(again):
    # The schemas' classes are new objects of the package's own definitions, not replacements.
    proc = subprocess.run([sys.executable, "-c", AGAIN, again], capture_output=True, text=True, timeout=120)
    assert (proc.stdout, proc.stderr) == ("[] True\n", "")


THREADS = """
import pickle, sys, threading
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region

class Point:
    pass

main = sys.modules["__main__"]
failures, looks = [], []
stop = threading.Event()

def pickle_points():  # what another library of the caller's does meanwhile (a logging queue, joblib)
    while not stop.is_set():
        try:
            pickle.loads(pickle.dumps(Point()))
            sys.modules["__main__"].Point
        except Exception as e:
            failures.append(repr(e))
        looks.append(1)

def scan():
    compute_feasible_region(LyophilizationInput(), (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0), parallel=2)

picker = threading.Thread(target=pickle_points)
picker.start()
scans = [threading.Thread(target=scan) for _ in range(3)]
for t in scans:
    t.start()
for t in scans:
    t.join()
stop.set()
picker.join()
print(failures[:3], len(looks) > 100, sys.modules["__main__"] is main)
"""


def test_pools_started_by_three_threads_leave_the_callers_main_module_alone():
    proc = subprocess.run([sys.executable, "-c", THREADS], capture_output=True, text=True, timeout=120)
    assert (proc.stdout, proc.stderr) == ("[] True True\n", "")


INTERRUPTED_START = """
import os, signal, subprocess, sys, threading, time
threading.Thread(target=threading.Event().wait, daemon=True).start()  # as a notebook kernel's threads
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
# Ctrl-C as a terminal sends it, to the whole process group, while the fork server and the workers start.
subprocess.Popen([sys.executable, "-c", "import os, signal, time; signal.signal(signal.SIGINT, signal.SIG_IGN); "
                  f"time.sleep({sys.argv[1]}); os.killpg({os.getpgid(0)}, signal.SIGINT)"])
try:
    compute_feasible_region(LyophilizationInput(), (-40.0, 0.0, 0.5), (5.0, 30.0, 0.5), parallel=2)
except KeyboardInterrupt:
    print("interrupted")
time.sleep(1.5)
children = {}
for task in os.listdir("/proc"):
    if task.isdigit():
        try:
            with open(f"/proc/{task}/stat") as f:
                children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(task))
        except OSError:
            pass
# What a finished pool keeps is the fork server (and the resource tracker): children without children.
print("left", [g for c in children.get(os.getpid(), []) for g in children.get(c, [])])
grid = (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0)
pooled = compute_feasible_region(LyophilizationInput(), *grid, parallel=2)
print(pooled.feasible.tolist() == compute_feasible_region(LyophilizationInput(), *grid).feasible.tolist())
"""


@pytest.mark.parametrize("delay", [0.05, 0.3, 0.7])
def test_a_ctrl_c_while_the_pool_starts_leaves_nothing_behind(delay):
    # The caller survives the interrupt (a notebook kernel); its output is a pipe, which no stray
    # worker may hold open once it has ended.
    proc = subprocess.run([sys.executable, "-c", INTERRUPTED_START, str(delay)], capture_output=True, text=True,
                          timeout=120, start_new_session=True, preexec_fn=default_sigint)
    assert (proc.stdout, proc.stderr) == ("interrupted\nleft []\nTrue\n", "")


# The main thread returns while a daemon thread waits on a pooled scan: the caller's exit handler
# joins that thread (as logging listeners do), and a module-level kelvane object is still alive.
JOINED_SCAN = """
import atexit, sys, threading, time
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import robust_feasible_region
if sys.argv[1] == "forkserver":
    threading.Thread(target=threading.Event().wait, daemon=True).start()
KEPT = Distribution.uniform(-36.0, -28.0)
ended = []
def scan():
    try:
        robust_feasible_region(LyophilizationInput(n_nodes=200, dt_max=2.0), {"collapse_temperature": KEPT}, n_mc=2,
                               seed=1, T_shelf_range=(-40.0, 0.0, 0.5), P_range=(5.0, 30.0, 0.5), parallel=2,
                               coarse=False)
    except SystemExit as e:
        ended.append(str(e))
t = threading.Thread(target=scan, daemon=True)
t.start()
atexit.register(lambda: (t.join(), print(ended)))
time.sleep(3.0)
"""


@pytest.mark.parametrize("method", ["fork", "forkserver"])
def test_a_daemon_threads_pooled_scan_joined_at_exit_ends_and_leaves_nothing(tmp_path, method):
    proc = subprocess.Popen([sys.executable, "-c", JOINED_SCAN, method], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    # No nanobind report of objects left alive either: the thread let go of what it held.
    assert (proc.returncode, out, err) == (
        0, "['The interpreter is exiting: this call of a daemon thread ends here.']\n", "")


# Daemon threads start pooled scans and the main thread returns while they start.
STARTING = """
import sys, threading, time
if sys.argv[2] == "forkserver":
    import multiprocessing
    multiprocessing.set_start_method("forkserver")
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
def scan():
    compute_feasible_region(LyophilizationInput(), (-40.0, 0.0, 5.0), (5.0, 30.0, 5.0), parallel=2)
for _ in range(int(sys.argv[1])):
    threading.Thread(target=scan, daemon=True).start()
time.sleep(float(sys.argv[3]))
"""


@pytest.mark.parametrize("threads, method, delay", [
    (2, "default", 0.05), (3, "default", 0.3), (2, "forkserver", 0.2), (3, "forkserver", 0.4)])
def test_pools_still_starting_when_the_interpreter_exits_give_up_cleanly(threads, method, delay):
    proc = subprocess.run([sys.executable, "-c", STARTING, str(threads), method, str(delay)], capture_output=True,
                          text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, "")


# A fork of the caller while a daemon thread waits on a pooled scan: the child owns none of the
# parent's pools, and its own pooled scan, by kelvane's fork server, equals the serial one.
FORKED = """
import multiprocessing, os, sys, threading, time, warnings
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
# The interpreter's own warning that this process forks with threads running: the caller's choice.
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
grid = (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0)
started = threading.Event()
out = []
def scan():
    started.set()
    out.append(compute_feasible_region(LyophilizationInput(n_nodes=60), (-40.0, 0.0, 2.0), (5.0, 30.0, 5.0),
                                       parallel=2, coarse=False).feasible.shape)
t = threading.Thread(target=scan, daemon=True)
t.start()
started.wait()
time.sleep(1.0)
waiting = t.is_alive()  # the fork meets the scan under way
def child():
    threading.Thread(target=threading.Event().wait, daemon=True).start()  # so the fork server
    pooled = compute_feasible_region(LyophilizationInput(), *grid, parallel=2)
    print(pooled.feasible.tolist() == compute_feasible_region(LyophilizationInput(), *grid).feasible.tolist(),
          flush=True)
start = time.monotonic()
if sys.argv[1] == "os.fork":
    pid = os.fork()
    if pid == 0:
        child()
        sys.exit(0)
    os.waitpid(pid, 0)
else:
    p = multiprocessing.get_context("fork").Process(target=child)
    p.start()
    p.join()
took = time.monotonic() - start
t.join()
print(waiting, out, took < 20)
"""


@pytest.mark.parametrize("fork", ["os.fork", "fork context"])
def test_a_fork_of_the_caller_leaves_the_parents_pools_alone(fork):
    proc = subprocess.run([sys.executable, "-c", FORKED, fork], capture_output=True, text=True, timeout=120)
    assert (proc.stdout, proc.stderr) == ("True\nTrue [(21, 6)] True\n", "")


# asyncio's add_signal_handler(SIGINT, cb) while the pool's processes start: one SIGINT runs cb once.
ASYNCIO = """
import asyncio, os, signal, sys, threading
threading.Thread(target=threading.Event().wait, daemon=True).start()  # the fork server, slow to start first
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization.feasible_region import compute_feasible_region
calls = []
async def main():
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, lambda: calls.append(1))
    threading.Timer(float(sys.argv[1]), os.kill, (os.getpid(), signal.SIGINT)).start()
    compute_feasible_region(LyophilizationInput(), (-30.0, -10.0, 10.0), (10.0, 30.0, 10.0), parallel=2)
    await asyncio.sleep(0.2)
asyncio.run(main())
print(calls)
"""


@pytest.mark.parametrize("delay", [0.05, 0.2])
def test_one_interrupt_during_a_launch_reaches_an_asyncio_handler_once(delay):
    proc = subprocess.run([sys.executable, "-c", ASYNCIO, str(delay)], capture_output=True, text=True, timeout=120)
    assert (proc.stdout, proc.stderr) == ("[1]\n", "")


def test_a_handler_the_caller_installs_during_a_launch_stays(monkeypatch):
    # Code of the caller's that runs while the workers start (here, through the pool's submit) sets
    # the SIGINT handler.
    mine = signal.getsignal(signal.SIGINT)
    theirs = lambda signum, frame: None  # noqa: E731
    start = concurrent.futures.ProcessPoolExecutor.submit

    def submitting(self, *args, **kwargs):
        signal.signal(signal.SIGINT, theirs)
        return start(self, *args, **kwargs)

    monkeypatch.setattr(concurrent.futures.ProcessPoolExecutor, "submit", submitting)
    try:
        SCANS["grid scan"](2)
        assert signal.getsignal(signal.SIGINT) is theirs
    finally:
        signal.signal(signal.SIGINT, mine)


def test_a_replaced_logger_is_no_collaborator(monkeypatch):
    monkeypatch.setattr(models, "logger", logging.getLogger("a caller's own"))
    with running_as("forkserver", monkeypatch), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pooled = SCANS["grid scan"](2)
    assert caught == [] and figures(pooled) == figures(SCANS["grid scan"](0))


def test_several_replaced_attributes_are_named_together(monkeypatch):
    monkeypatch.setattr(fr, "LyophilizationModel", Warmer)
    monkeypatch.setattr(models, "PhaseEquilibrium", TenfoldPhaseEquilibrium)
    with running_as("forkserver", monkeypatch), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        SCANS["grid scan"](2)
    assert [str(w.message) for w in caught] == [
        "kelvane.suites.pharma.lyophilization.models.PhaseEquilibrium and "
        "kelvane.suites.pharma.lyophilization.feasible_region.LyophilizationModel are replaced in this process, and worker "
        "processes started by 'forkserver' would not see them: the evaluations run serially here instead."]
