"""A sequence of numbers is read by position, as NumPy reads it: a pandas Series with its own
index (a filtered column: 10, 11, 12), a NumPy array, a list and a tuple give one answer."""
import numpy as np
import pandas as pd
import pytest

from kelvane import _typecheck
from kelvane.core import rate_laws
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.suites.pharma.lyophilization import models

KINDS = {
    "series": lambda values: pd.Series(values, index=range(10, 10 + len(values))),
    "array": np.array,
    "list": list,
    "tuple": tuple,
}


def _f0(make):
    return rate_laws.compute_F0(make([100.0, 121.1, 121.1, 110.0]), make([0.0, 60.0, 180.0, 240.0]))


def _ice_pressure(make):  # element-wise
    return PhaseEquilibrium.ice_saturation_pressure(make([-40.0, -25.0, -10.0]))


def _kv(make):  # element-wise, after four scalars
    return models.vial_heat_transfer_coefficient(20.0, 1.0, 0.02, 3e-4, make([5.0, 10.0, 20.0]))


CALLS = {"compute_F0": _f0, "ice_saturation_pressure": _ice_pressure, "vial_heat_transfer_coefficient": _kv}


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
def test_a_sequence_gives_the_answer_of_its_list(name, kind):
    expected = CALLS[name](list)
    # The annotations of these parameters are widened for a Series elsewhere; what is held
    # here is the runtime's answer.
    with _typecheck.suspended():
        got = CALLS[name](KINDS[kind])
    assert _same(expected, got), (expected, got)


def test_a_number_or_a_text_stays_one_value():
    assert type(PhaseEquilibrium.ice_saturation_pressure(np.float32(-10.0))) is float
    with pytest.raises(TypeError, match="'T_C'"):
        PhaseEquilibrium.ice_saturation_pressure("-10.0")
