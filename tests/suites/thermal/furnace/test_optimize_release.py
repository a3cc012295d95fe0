"""The furnace search leaves nothing behind: its objective is a C++ function holding the
caller's input, which the collector cannot look through."""
import gc
import logging
import types
import weakref

import optuna  # noqa: F401 - imported before any search, so no search's frames are kept by the import
import pytest

from kelvane.suites.thermal.furnace import optimize as op
from kelvane.suites.thermal.furnace.models import FurnaceDesignInput


class Marker:
    """Held by the frame of a design run."""


@pytest.mark.parametrize("mode", ["infeasible", "broken"])
def test_a_search_leaves_nothing_behind(monkeypatch, mode):
    monkeypatch.setattr(logging.getLogger("optuna.study._optimize"), "disabled", True)
    marks, runs = [], []

    def design(d):
        runs.append(None)
        mark = Marker()
        marks.append(weakref.ref(mark))
        if mode == "infeasible" and len(runs) <= 4 and len(runs) % 2:
            raise ValueError("heat balance infeasible")
        if mode == "broken" and len(runs) == 2:
            raise AttributeError("broken recovery")
        return types.SimpleNamespace(thermal_efficiency=50.0 + len(runs), recovery_heat=None, fuel_input_kw=1.0)

    monkeypatch.setattr(op, "furnace_design", design)
    di = FurnaceDesignInput()
    searcher = op.FurnaceOptimizer(di)
    held = [weakref.ref(di), weakref.ref(searcher)]
    try:
        searcher.optimize(n_trials=4)
    except AttributeError:
        assert mode == "broken"
    del di, searcher
    gc.collect()
    assert marks and all(m() is None for m in marks)
    assert all(h() is None for h in held)
