"""Boundary conditions and material properties, and how the front solver reads them."""
import math

import numpy as np
import pytest

from kelvane import _typecheck
from kelvane.core.heat_transfer import BoundaryCondition, MaterialProperty
from kelvane.core import stefan_front as sf


# ------------------------------------------------------------------ BoundaryCondition

def test_boundary_condition_fields_and_text():
    bc = BoundaryCondition("convection", 20, T_inf=-10.0)
    assert (bc.type, bc.value, bc.T_inf) == ("convection", 20.0, -10.0)
    assert type(bc.value) is float
    assert repr(bc) == "BoundaryCondition(type='convection', value=20.0, T_inf=-10.0)"
    assert BoundaryCondition(type="dirichlet", value=5.0) == BoundaryCondition("dirichlet", 5.0, None)
    assert BoundaryCondition("dirichlet", 5.0) != BoundaryCondition("dirichlet", 6.0)
    assert BoundaryCondition.__hash__ is None
    # The kind is stored as given; the solver decides what it supports.
    with _typecheck.suspended():  # a kind outside the annotation's words
        assert BoundaryCondition("Dirichlet", 1.0).type == "Dirichlet"


def test_boundary_condition_keeps_ambient_objects():
    ambient = lambda t: -5.0 + t  # noqa: E731
    assert BoundaryCondition("convection", 5.0, ambient).T_inf is ambient
    n = 7
    bc = BoundaryCondition("convection", 5.0, n)
    assert bc.T_inf is n and type(bc.T_inf) is int
    assert BoundaryCondition("convection", 5.0, True).T_inf is True
    bc.T_inf = None
    assert bc.T_inf is None
    bc.value = 3
    bc.type = "neumann"
    assert (bc.type, bc.value) == ("neumann", 3.0)


@pytest.mark.parametrize("args,message", [
    ((1, 2.0), "Argument 'type' has incorrect type (expected str, got int)"),
    (("dirichlet", "hot"), "Argument 'value' has incorrect type (expected float, got str)"),
    (("convection", 2.0, "cold"), "Argument 'T_inf' has incorrect type (expected float, callable or None, got str)"),
])
def test_boundary_condition_rejects_wrong_kinds(args, message):
    with pytest.raises(TypeError) as e:
        BoundaryCondition(*args)
    assert str(e.value) == message


# ------------------------------------------------------------------ MaterialProperty

def test_material_constant_and_table():
    m = MaterialProperty(0.5, ([-40.0, -20.0, 0.0], [2.4, 2.2, 2.0]), 917.0, name="ice")
    assert m.get_k(-30.0) == 0.5
    for T, expected in [(-40.0, 2.4), (-20.0, 2.2), (0.0, 2.0),       # knots
                        (-30.0, 2.3), (-5.0, 2.05),                    # between knots
                        (-80.0, 2.4), (25.0, 2.0)]:                    # ends held
        assert m.get_cp(T) == pytest.approx(expected, rel=1e-15)
    assert m.get_cp(-30.0) == np.interp(-30.0, [-40.0, -20.0, 0.0], [2.4, 2.2, 2.0])
    assert math.isnan(m.get_cp(float("nan")))
    assert m.rho == 917.0 and m.name == "ice"
    assert repr(m) == "MaterialProperty(k=0.5, cp=([-40.0, -20.0, 0.0], [2.4, 2.2, 2.0]), rho=917.0, name='ice')"
    assert m == MaterialProperty(0.5, ((-40, -20, 0), (2.4, 2.2, 2.0)), 917.0, "ice")
    assert m.get_cp(-30.0) == MaterialProperty(0.5, [np.array([-40.0, -20.0, 0.0]), [2.4, 2.2, 2.0]], 917.0).get_cp(-30.0)
    assert m != MaterialProperty(0.5, 2.2, 917.0, "ice")
    m.rho = 0.0
    assert m.rho == 0.0


def test_material_callable_is_called_once_per_evaluation():
    calls = []

    def k(T):
        calls.append(T)
        return 0.1 + 0.001 * T

    m = MaterialProperty(k, 800.0, 500.0)
    assert m.get_k(-20.0) == pytest.approx(0.08)
    assert calls == [-20.0]
    assert m == MaterialProperty(k, 800.0, 500.0) and m != MaterialProperty(lambda T: 0.1, 800.0, 500.0)


@pytest.mark.parametrize("args,message", [
    ((-0.1, 800.0, 500.0), "Thermal conductivity must be >= 0; got -0.1."),
    ((0.1, float("nan"), 500.0), "Specific heat capacity must be >= 0; got nan."),
    ((0.1, 800.0, float("inf")), "Density must be a finite number >= 0; got inf."),
    ((([0.0, 1.0], [0.1]), 800.0, 500.0), "Thermal conductivity table needs as many values as temperatures; got 2 and 1."),
    ((([0.0, 0.0], [0.1, 0.2]), 800.0, 500.0), "Thermal conductivity table temperatures must be finite and strictly ascending."),
    ((([0.0, 1.0], [0.1, -0.2]), 800.0, 500.0), "Thermal conductivity must be >= 0; got -0.2."),
    # NaN lies in no range: refused in a table and as the density.
    ((([0.0, 1.0], [0.1, float("nan")]), 800.0, 500.0), "Thermal conductivity must be >= 0; got nan."),
    ((0.1, 800.0, float("nan")), "Density must be >= 0; got nan."),
    ((float("-inf"), 800.0, 500.0), "Thermal conductivity must be >= 0; got -inf."),
])
def test_material_validation(args, message):
    with pytest.raises(ValueError) as e:
        MaterialProperty(*args)
    assert str(e.value) == message


def test_material_rejects_wrong_kinds():
    with pytest.raises(TypeError, match=r"Argument 'k' has incorrect type \(expected float, got str\)"):
        MaterialProperty("0.1", 800.0, 500.0)
    m = MaterialProperty(0.1, 800.0, 500.0)
    with pytest.raises(ValueError, match=r"^Density must be >= 0; got -1\.0\.$"):
        m.rho = -1.0
    assert m.rho == 500.0


# ------------------------------------------------------------------ as the front solver reads them

K_TABLE = ([-40.0, 0.0, 20.0], [0.45, 0.5, 0.56])


class DuckMaterial:
    """The same properties as a plain Python object."""

    def __init__(self, k, cp, rho):
        self.k, self.cp, self.rho = k, cp, rho

    def get_k(self, T):
        return float(np.interp(T, *self.k))

    def get_cp(self, T):
        return self.cp


class SubclassedCondition(BoundaryCondition):
    """A subclass is read through its attributes, so an overriding property counts."""

    @property
    def value(self):
        return 2.0 * BoundaryCondition.value.__get__(self)


def _melt(material_cls, bottom):
    m = material_cls(K_TABLE, 2000.0, 1000.0)
    ic = sf.InterfaceCondition(latent_heat=1e5, interface_temperature=0.0, rho_consumed=1000.0)
    s = sf.StefanFrontSolver(0.02, 11, 11, m, m, 1e5, ic)
    Td = np.linspace(10.0, 0.0, 11)
    top = BoundaryCondition("neumann", 0.0)
    return s.solve_full(Td, np.zeros(11), 0.004, (0.0, 1800.0), lambda t: bottom, lambda t: top, dt_max=30.0)


def test_native_and_duck_typed_materials_give_identical_solutions():
    """The exact type is read through its C++ struct, the duck-typed object through Python calls."""
    bottom = BoundaryCondition("convection", 50.0, T_inf=12.0)
    a = _melt(MaterialProperty, bottom)
    b = _melt(DuckMaterial, bottom)
    assert a.metadata["n_steps"] > 10
    for field in ("time", "X_front", "dXdt", "m_dot_sub", "T_dried_history", "T_frozen_history"):
        assert np.array_equal(getattr(a, field), getattr(b, field)), field


def test_subclassed_condition_is_read_through_attributes():
    doubled = SubclassedCondition("dirichlet", 5.0)
    assert doubled.value == 10.0
    a = _melt(MaterialProperty, doubled)
    b = _melt(MaterialProperty, BoundaryCondition("dirichlet", 10.0))
    assert np.array_equal(a.X_front, b.X_front)


def test_callable_ambient_reaches_the_solver_at_time_zero():
    seen = []

    def ambient(t):
        seen.append(t)
        return 12.0

    bottom = BoundaryCondition("convection", 50.0, T_inf=ambient)
    a = _melt(MaterialProperty, bottom)
    b = _melt(MaterialProperty, BoundaryCondition("convection", 50.0, T_inf=12.0))
    assert np.array_equal(a.X_front, b.X_front)
    assert seen and set(seen) == {0.0}


def test_callable_property_inside_a_run():
    calls = []
    m = MaterialProperty(lambda T: calls.append(T) or 0.5, 2000.0, 1000.0)
    ic = sf.InterfaceCondition(latent_heat=1e5, interface_temperature=0.0, rho_consumed=1000.0)
    s = sf.StefanFrontSolver(0.02, 11, 11, m, m, 1e5, ic)
    r = s.solve_step(np.linspace(10.0, 0.0, 11), np.zeros(11), 0.004, 10.0, BoundaryCondition("dirichlet", 10.0),
                     BoundaryCondition("neumann", 0.0))
    assert r.dXdt > 0 and calls and set(calls) == {0.0}  # evaluated at the interface temperature only


@pytest.mark.parametrize("call", [
    lambda: BoundaryCondition("\ud800", 1.0),
    lambda: MaterialProperty(1.0, 1.0, 1.0, "\ud800"),
])
def test_stored_texts_utf8_cannot_hold_raise_unicode_encode_error(call):
    with pytest.raises(UnicodeEncodeError):
        call()
