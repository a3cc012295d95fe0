"""The cycle search leaves nothing behind once its result is dropped."""
import gc
import logging
import weakref
from types import SimpleNamespace

import optuna
import pytest

from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.suites.pharma.lyophilization import optimizer as om


class Marker:
    """Held by the frame of a model run."""


@pytest.mark.parametrize("fail_all", [False, True])
def test_a_search_leaves_nothing_behind(monkeypatch, fail_all):
    monkeypatch.setattr(logging.getLogger(om.__name__), "disabled", True)
    level = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.ERROR)
    marks, runs = [], []

    class Model:
        def __init__(self, inp):
            self.inp = inp

        def run(self):
            runs.append(None)
            mark = Marker()
            marks.append(weakref.ref(mark))
            if fail_all or len(runs) % 2:
                raise RuntimeError("solver diverged")
            return SimpleNamespace(max_product_temperature=-50.0, total_cycle_time=1000.0 + len(runs))

    monkeypatch.setattr(om, "LyophilizationModel", Model)
    try:
        di = LyophilizationInput()
        searcher = om.LyophilizationOptimizer(di, n_trials=4)
        held = [weakref.ref(di), weakref.ref(searcher)]
        try:
            result = searcher.run()
            held.append(weakref.ref(result.study))
            del result
        except om.OptimizationError:
            assert fail_all
        del di, searcher
        gc.collect()
        assert marks and all(m() is None for m in marks)
        assert all(h() is None for h in held)
    finally:
        optuna.logging.set_verbosity(level)
