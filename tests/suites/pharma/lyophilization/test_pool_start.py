"""The start method of the pools of the scans and the sensitivity study: fork only while the
process runs no other thread, and the same results on every start method, on the real model."""
import concurrent.futures
import contextlib
import multiprocessing
import threading
import warnings

import numpy as np
import pytest

from helpers import await_lone_thread
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import feasible_region as fr
from kelvane.suites.pharma.lyophilization import sensitivity as ls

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
