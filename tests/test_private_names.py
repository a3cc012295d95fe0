"""The interpreter's private names that kelvane's pools and its exit rely on exist on the
interpreter running the suite (CI runs this file on every supported interpreter)."""
import concurrent.futures
import contextlib
import importlib
import multiprocessing
import multiprocessing.context
import multiprocessing.forkserver
import multiprocessing.util
import threading

import pytest

from kelvane import _selfcheck


def popen_with_fds(module):
    """A launcher's Popen as ours makes it (its constructor bypassed), after the pool's queues
    passed it a descriptor: the descriptor lands where the launch reads it."""
    cls = importlib.import_module(module).Popen
    popen = cls.__new__(cls)
    popen._fds = []
    popen.duplicate_for_child(7)
    assert popen._fds == [7]
    return popen


@contextlib.contextmanager
def owners():
    pools = []

    def started_pool():
        pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("forkserver"))
        pool.submit(int, 1).result()
        pools.append(pool)
        return pool

    names = {"threading": threading, "multiprocessing": multiprocessing, "importlib": importlib,
             "_thread": importlib.import_module("_thread"), "popen_with_fds": popen_with_fds,
             "started_pool": started_pool}
    try:
        yield names
    finally:
        for pool in pools:
            pool.shutdown()


@pytest.mark.parametrize(("owner", "name"), _selfcheck.private_names())
def test_every_private_name_the_pools_use_exists(owner, name):
    with owners() as names:
        assert hasattr(eval(owner, names), name), f"{owner} has no {name}"
