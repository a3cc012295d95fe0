"""A sequence of numbers is read by position, as NumPy reads it: a pandas Series with its own
index (a filtered column: 10, 11, 12), a NumPy array, a list and a tuple give one answer."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from kelvane import _typecheck
from kelvane.analysis.sensitivity import MorrisSensitivity
from kelvane.analysis.uncertainty import Distribution
from kelvane.config.pharma_schemas import LyophilizationInput
from kelvane.core import rate_laws
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import feasible_region as fr
from kelvane.suites.pharma.lyophilization import models

KINDS = {
    "series": lambda values: pd.Series(values, index=range(10, 10 + len(values))),
    "array": np.array,
    "list": list,
    "tuple": tuple,
}


class StandInModel:
    """Collapse above a pressure-dependent shelf limit, choked flow below 12 Pa."""

    def __init__(self, inp):
        self.inp = inp

    def run(self):
        t = self.inp.shelf_temperature_profile[0][1]
        p = self.inp.chamber_pressure_profile[0][1]
        summary = {"collapse": int(t > -10.0 - 0.5 * p), "choked_flow": int(p < 12.0)}
        return SimpleNamespace(metadata={"primary_safety_summary": summary})


@pytest.fixture
def stand_in(monkeypatch):
    monkeypatch.setattr(fr, "LyophilizationModel", StandInModel)


def _region(make):
    r = fr.compute_feasible_region(LyophilizationInput(), make([-30.0, -10.0, 5.0]), make([10.0, 20.0, 5.0]))
    return r.feasible, r.T_grid, r.P_grid, r.collapse_boundary, r.choked_boundary


def _robust(make):
    dists = {"collapse_temperature": Distribution.uniform(-36.0, -28.0)}
    r = fr.robust_feasible_region(LyophilizationInput(), dists, n_mc=2, T_shelf_range=make([-30.0, -10.0, 10.0]),
                                  P_range=make([10.0, 20.0, 10.0]), seed=4)
    return r.feasible_probability, r.T_grid, r.P_grid, r.robust_boundary


def _f0(make):
    return rate_laws.compute_F0(make([100.0, 121.1, 121.1, 110.0]), make([0.0, 60.0, 180.0, 240.0]))


def _ice_pressure(make):  # element-wise
    return PhaseEquilibrium.ice_saturation_pressure(make([-40.0, -25.0, -10.0]))


def _kv(make):  # element-wise, after four scalars
    return models.vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, make([5.0, 10.0, 20.0]))


def _morris_bounds(make):
    m = MorrisSensitivity(lambda p: p["a"], {"a": make([0.5, 2.0]), "b": make([-1.0, 1.0])}, n_trajectories=2, seed=3)
    return m.bounds, m.samples


CALLS = {"compute_feasible_region": _region, "robust_feasible_region": _robust, "compute_F0": _f0,
         "ice_saturation_pressure": _ice_pressure, "vial_heat_transfer_coefficient": _kv,
         "MorrisSensitivity": _morris_bounds}


def _same(a, b):
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return type(b) is dict and list(a) == list(b) and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        return type(b) is np.ndarray and a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("kind", ["series", "array", "tuple"])
@pytest.mark.parametrize("name", sorted(CALLS))
def test_a_sequence_gives_the_answer_of_its_list(stand_in, name, kind):
    expected = CALLS[name](list)
    got = CALLS[name](KINDS[kind])
    assert _same(expected, got), (expected, got)


def test_a_number_or_a_text_stays_one_value():
    assert type(PhaseEquilibrium.ice_saturation_pressure(np.float32(-10.0))) is float
    with pytest.raises(TypeError, match="'T_C'"):
        PhaseEquilibrium.ice_saturation_pressure("-10.0")


def test_a_labelled_series_is_read_by_position_not_by_label(stand_in):
    # Labels that exist but sit elsewhere: read by label, the range would be (5.0, -10.0, -30.0)
    # and the bounds (2.0, 0.5), both refused.
    region = fr.compute_feasible_region(LyophilizationInput(), pd.Series([-30.0, -10.0, 5.0], index=[2, 1, 0]),
                                        (10.0, 20.0, 5.0))
    morris = MorrisSensitivity(lambda p: p["a"], {"a": pd.Series([0.5, 2.0], index=[1, 0])}, seed=3)
    assert region.T_grid.tolist() == [-30.0, -25.0, -20.0, -15.0, -10.0]
    assert morris.bounds == {"a": (0.5, 2.0)}


def test_a_sequence_that_never_ends_is_read_as_far_as_needed(stand_in):
    class Endless:  # __getitem__ alone: iteration runs through it and never stops
        def __len__(self):
            return 3

        def __getitem__(self, i):
            return [-30.0, -10.0, 5.0][i] if i < 3 else float(i)

    with _typecheck.suspended():
        r = fr.compute_feasible_region(LyophilizationInput(), Endless(), (10.0, 20.0, 5.0))
    assert r.T_grid.tolist() == [-30.0, -25.0, -20.0, -15.0, -10.0]
