"""Effective vapour permeability of the dried cake (dusty-gas model)."""
import math

import numpy as np
import pytest

from kelvane.core import porous_media as pm
from kelvane.core.porous_media import PorousMediaTransport as PMT
from kelvane.suites.pharma.lyophilization.models import LyophilizationInput, LyophilizationModel, mass_transfer_rate
from kelvane.suites.pharma.lyophilization.resistance import dried_layer_resistance, specific_resistance_from_pore_radius
from kelvane.suites.pharma.lyophilization.valvetest import ValvetestCurve, invert_pressure_rise

K_eff = PMT.effective_vapor_permeability
REF = (2e-5, 0.85, 2.0, -30.0, 10.0, 38.0051)


def test_reference_row():
    K = K_eff(*REF)
    assert type(K) is float
    assert K == pytest.approx(3.09287e-3, rel=2e-6)
    # Knudsen part alone: the viscous term vanishes with the mean pressure.
    assert K_eff(2e-5, 0.85, 2.0, -30.0, 0.0, 0.0) == pytest.approx(3.02921e-3, rel=2e-6)
    # Specific resistance R_v T_K / K_eff.
    assert 461.5 * (-30.0 + 273.16) / K == pytest.approx(3.62829e7, rel=2e-6)


def test_scaling_laws():
    knudsen = K_eff(2e-5, 0.85, 2.0, -30.0, 0.0, 0.0)
    # Knudsen flow: proportional to the pore radius and to sqrt(T), scaled by porosity / tortuosity.
    assert K_eff(4e-5, 0.85, 2.0, -30.0, 0.0, 0.0) == pytest.approx(2.0 * knudsen, rel=1e-14)
    assert K_eff(2e-5, 0.425, 1.0, -30.0, 0.0, 0.0) == pytest.approx(knudsen, rel=1e-14)
    T_hot = 60.0
    ratio = math.sqrt((T_hot + 273.16) / (-30.0 + 273.16))
    assert K_eff(2e-5, 0.85, 2.0, T_hot, 0.0, 0.0) == pytest.approx(knudsen * ratio, rel=1e-14)
    # Viscous flow: linear in the mean pressure, a few per cent at freeze-drying pressures.
    v1 = K_eff(2e-5, 0.85, 2.0, -30.0, 10.0, 30.0) - knudsen
    v2 = K_eff(2e-5, 0.85, 2.0, -30.0, 30.0, 50.0) - knudsen
    assert v2 == pytest.approx(2.0 * v1, rel=1e-9)
    assert 0.01 < v1 / knudsen < 0.05


def test_edges_accepted():
    assert K_eff(2e-5, 1.0, 2.0, -30.0, 0.0, 38.0) > 0.0
    assert K_eff(2e-5, 0.85, 1.0, -273.0, 10.0, 10.0) > 0.0


@pytest.mark.parametrize("args,message", [
    ((0.0, 0.85, 2.0, -30.0, 10.0, 38.0), "Pore radius must be > 0 m; got 0.0."),
    ((math.nan, 0.85, 2.0, -30.0, 10.0, 38.0), "Pore radius must be > 0 m; got nan."),
    ((2e-5, 0.0, 2.0, -30.0, 10.0, 38.0), "Porosity must be in (0, 1]; got 0.0."),
    ((2e-5, 1.5, 2.0, -30.0, 10.0, 38.0), "Porosity must be in (0, 1]; got 1.5."),
    ((2e-5, math.nan, 2.0, -30.0, 10.0, 38.0), "Porosity must be in (0, 1]; got nan."),
    ((2e-5, 0.85, -1.0, -30.0, 10.0, 38.0), "Tortuosity must be >= 1; got -1.0."),
    ((2e-5, 0.85, math.nan, -30.0, 10.0, 38.0), "Tortuosity must be >= 1; got nan."),
    # A tortuosity below 1 would make the cake more permeable than open capillaries
    # (5e-324 gave an infinite permeability).
    ((2e-5, 0.85, 0.5, -30.0, 10.0, 38.0), "Tortuosity must be >= 1; got 0.5."),
    ((2e-5, 0.85, 5e-324, -30.0, 10.0, 38.0), "Tortuosity must be >= 1; got 5e-324."),
    ((2e-5, 0.85, 2.0, -273.15, 10.0, 38.0), "T_C = -273.15 °C is at or below absolute zero (-273.15 °C)."),
    ((2e-5, 0.85, 2.0, math.nan, 10.0, 38.0), "T_C = nan °C is not a temperature."),
    ((2e-5, 0.85, 2.0, -30.0, -1.0, 38.0), "Pressures must be finite and >= 0 Pa; got P_low=-1.0, P_up=38.0."),
    ((2e-5, 0.85, 2.0, -30.0, 10.0, math.inf), "Pressures must be finite and >= 0 Pa; got P_low=10.0, P_up=inf."),
    ((2e-5, 0.85, 2.0, -30.0, 10.0, math.nan), "Pressures must be finite and >= 0 Pa; got P_low=10.0, P_up=nan."),
    # A permeability out of the double range, and permeabilities whose specific resistance
    # R_v T_K / K_eff (callers divide by them) leaves it: each names the quantity that leaves the
    # range and the argument that takes it there.
    ((1e300, 0.85, 2.0, -30.0, 10.0, 38.0),
     "r_pore_m = 1e+300 takes the effective vapour permeability (m²/s) out of the floating-point range (inf)."),
    ((1.0, 0.85, 2.0, -30.0, 10.0, 1.7e308),
     "P_up_Pa = 1.7e+308 takes the effective vapour permeability (m²/s) out of the floating-point range (inf)."),
    ((5e-324, 0.85, 2.0, -30.0, 10.0, 38.0),
     "r_pore_m = 5e-324 takes the specific resistance (1/s) out of the floating-point range (inf)."),
    ((2e-5, 5e-324, 2.0, -30.0, 10.0, 38.0),
     "porosity = 5e-324 takes the specific resistance (1/s) out of the floating-point range (inf)."),
    ((2e-5, 0.85, 2.0, 1e306, 10.0, 38.0),
     "T_C = 1e+306 takes the effective vapour permeability (m²/s) out of the floating-point range (inf)."),
    ((2e-5, 0.85, 1e308, -30.0, 10.0, 38.0),
     "tortuosity = 1e+308 takes the specific resistance (1/s) out of the floating-point range (inf)."),
    # Checked in argument order: the first failing one is reported.
    ((-1e-5, 2.0, 0.0, -300.0, -1.0, -1.0), "Pore radius must be > 0 m; got -1e-05."),
    ((1e-5, 2.0, 0.0, -300.0, -1.0, -1.0), "Porosity must be in (0, 1]; got 2.0."),
])
def test_messages(args, message):
    with pytest.raises(ValueError) as err:
        K_eff(*args)
    assert str(err.value) == message


def test_class_identity_and_types(monkeypatch):
    assert type(PMT) is type and PMT.__mro__ == (PMT, object)
    assert pm.__all__ == ["PorousMediaTransport"]
    assert PMT.effective_vapor_permeability is pm._NATIVE_EFFECTIVE_VAPOR_PERMEABILITY
    assert K_eff(2e-5, 0.85, 2, -30, 10, 38) == K_eff(2e-5, 0.85, 2.0, -30.0, 10.0, 38.0)
    with pytest.raises(TypeError, match=r"^Argument 'tortuosity' has incorrect type \(expected float, got str\)$"):
        K_eff(2e-5, 0.85, "2", -30.0, 10.0, 38.0)
    monkeypatch.setattr(PMT, "effective_vapor_permeability", staticmethod(lambda *a: 1.0))
    assert PMT.effective_vapor_permeability is not pm._NATIVE_EFFECTIVE_VAPOR_PERMEABILITY


# ---------------------------------------------------------------- every caller, one answer

def _valvetest(r, eps):
    t = np.linspace(0.0, 30.0, 30)
    ctx = {"P0": 10.0, "T_front0": -30.0, "A_vial": 3.66e-4, "n_vials": 1000, "V_chamber": 0.5,
           "T_chamber": 25.0, "leak_rate": 0.0, "X": 5e-3, "pore_radius": r, "porosity": eps, "tortuosity": 2.0}
    P = 38.0 - 28.0 * np.exp(-0.5 * t)
    return invert_pressure_rise(ValvetestCurve(t, P, np.zeros(30), np.zeros(30), np.full(30, -30.0), ctx))


def _run(r, eps):
    inp = LyophilizationInput(n_nodes=12, dt_max=300.0, dried_layer_pore_radius=r, dried_layer_porosity=eps)
    return LyophilizationModel(inp).run()


def _resistance(r, eps):
    return specific_resistance_from_pore_radius(r, eps, 2.0, -30.0, 10.0)


def _layer(r, eps):
    return dried_layer_resistance(5e-3, 0.01, r, eps, 2.0, -30.0, 10.0, "power_law")


def _flux(r, eps):
    return mass_transfer_rate(-30.0, 10.0, 5e-3, r, eps, 2.0)


@pytest.mark.parametrize("call, names", [
    (lambda r, eps: K_eff(r, eps, 2.0, -30.0, 10.0, 38.0), ("r_pore_m", "porosity")),
    (_resistance, ("pore_radius", "porosity")),
    (_layer, ("pore_radius", "porosity")),
    (_flux, ("pore_radius", "porosity")),
    (_valvetest, ("pore_radius", "porosity")),
    (_run, ("dried_layer_pore_radius", "dried_layer_porosity")),
])
@pytest.mark.parametrize("cake, which", [((5e-324, 0.85), 0), ((2e-5, 5e-324), 1)])
def test_every_caller_names_the_specific_resistance_and_its_own_argument(call, names, cake, which):
    # A subnormal pore radius or porosity leaves a finite permeability whose specific resistance
    # overflows; each caller names the argument as its own user set it.
    with pytest.raises(ValueError) as err:
        call(*cake)
    assert str(err.value) == (f"{names[which]} = 5e-324 takes the specific resistance (1/s) out of the "
                              "floating-point range (inf).")
