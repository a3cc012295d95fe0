"""Dried-layer resistance: specific resistance from the cake's pores and R_p(X) in three models."""
import inspect
import math

import pytest

from kelvane.core import phase_equilibrium, porous_media
from kelvane.suites.pharma.lyophilization import resistance as rs
from kelvane.suites.pharma.lyophilization.resistance import (
    dried_layer_resistance,
    specific_resistance_from_pore_radius,
)

CAKE = (2e-5, 0.85, 2.0)  # pore radius m, porosity, tortuosity


class Recorder:
    """Stands in for both services: records the calls, answers with fixed numbers."""

    def __init__(self, p_w=40.0, k_eff=1.0):
        self.calls = []
        self.p_w, self.k_eff = p_w, k_eff
        rec = self

        class PhaseEquilibrium:
            @staticmethod
            def ice_saturation_pressure(T):
                rec.calls.append(("p_sat", T))
                return rec.p_w

        class PorousMediaTransport:
            @staticmethod
            def effective_vapor_permeability(*args):
                rec.calls.append(("k_eff",) + args)
                return rec.k_eff

        self.PhaseEquilibrium, self.PorousMediaTransport = PhaseEquilibrium, PorousMediaTransport


@pytest.fixture
def services(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(rs, "PhaseEquilibrium", rec.PhaseEquilibrium)
    monkeypatch.setattr(rs, "PorousMediaTransport", rec.PorousMediaTransport)
    return rec


def test_module_bindings():
    assert rs.__all__ == ["specific_resistance_from_pore_radius", "dried_layer_resistance"]
    assert rs.PhaseEquilibrium is phase_equilibrium.PhaseEquilibrium
    assert rs.PorousMediaTransport is porous_media.PorousMediaTransport
    assert (rs._R_VAPOUR, rs._COLLAPSE_FACTOR, rs._COLLAPSE_FRACTION) == (461.5, 3.0, 0.8)
    assert dried_layer_resistance.__defaults__ == ("permeability", 1.0, 3.0, 0.8)
    assert list(inspect.signature(specific_resistance_from_pore_radius).parameters) == [
        "pore_radius", "porosity", "tortuosity", "temperature", "pressure"]
    assert not any(p.kind is p.KEYWORD_ONLY for p in inspect.signature(dried_layer_resistance).parameters.values())


def test_specific_resistance_reference_value():
    # Knudsen-plus-viscous permeability of a 20 µm cake at -30 °C between 10 Pa and the ice pressure.
    assert specific_resistance_from_pore_radius(*CAKE, -30.0, 10.0) == pytest.approx(3.62829e7, rel=1e-5)
    assert specific_resistance_from_pore_radius(
        pore_radius=2e-5, porosity=0.85, tortuosity=2, temperature=-30, pressure=10) == pytest.approx(3.62829e7,
                                                                                                   rel=1e-5)


def test_specific_resistance_calls_services_with_floored_pressure(services):
    for P in (0.5, 0.0, -10.0, 1.0):
        assert specific_resistance_from_pore_radius(*CAKE, -40.0, P) == 461.5 * (-40.0 + 273.16)  # t_k = 233.16 K
    assert {c[5] for c in services.calls if c[0] == "k_eff"} == {1.0}
    services.calls.clear()
    specific_resistance_from_pore_radius(*CAKE, -40.0, 2.0)
    assert services.calls == [("p_sat", -40.0), ("k_eff", 2e-5, 0.85, 2.0, -40.0, 2.0, 40.0)]
    services.calls.clear()
    specific_resistance_from_pore_radius(*CAKE, -40.0, math.nan)
    assert math.isnan(services.calls[1][5])


def test_service_errors_pass_through():
    with pytest.raises(ValueError, match=r"^Pore radius must be > 0 m; got 0.0.$"):
        specific_resistance_from_pore_radius(0.0, 0.85, 2.0, -30.0, 10.0)
    # ... the ice pressure's naming this module's parameter
    with pytest.raises(ValueError, match=r"^temperature = -300\.0 °C is at or below absolute zero"):
        dried_layer_resistance(0.01, 0.02, *CAKE, -300.0, 10.0)


def test_zero_permeability_is_a_division_error(services):
    services.k_eff = 0.0
    with pytest.raises(ZeroDivisionError):
        specific_resistance_from_pore_radius(*CAKE, -30.0, 10.0)


@pytest.mark.parametrize("X,L", [(0.005, 0.01), (0.01, 0.01), (0.002, 0.03)])
def test_models_against_the_specific_resistance(X, L):
    s_r = specific_resistance_from_pore_radius(*CAKE, -30.0, 10.0)
    args = (X, L, *CAKE, -30.0, 10.0)
    assert dried_layer_resistance(*args) == s_r * X
    assert dried_layer_resistance(*args, model="power_law") == pytest.approx(s_r * X, rel=1e-14)
    assert dried_layer_resistance(*args, "power_law", 0.5) == pytest.approx(s_r * L * (X / L) ** 0.5, rel=1e-14)
    assert dried_layer_resistance(*args, "power_law", 2.0) <= s_r * L


@pytest.mark.parametrize("X,factor", [(0.8, 1.0), (0.81, 3.0), (1.0, 3.0), (0.5, 1.0)])
def test_collapse_factor_applies_beyond_the_threshold(X, factor):
    s_r = specific_resistance_from_pore_radius(*CAKE, -30.0, 10.0)
    got = dried_layer_resistance(X, 1.0, *CAKE, -30.0, 10.0, "collapse_aware")
    assert got == pytest.approx(factor * s_r * X, rel=1e-14)


def test_collapse_parameters_are_not_tested():
    base = dried_layer_resistance(0.5, 1.0, *CAKE, -30.0, 10.0, "power_law")
    assert dried_layer_resistance(0.5, 1.0, *CAKE, -30.0, 10.0, "collapse_aware",
                                  collapse_resistance_factor=-2.0, collapse_threshold_fraction=-1.0) == -2.0 * base
    assert dried_layer_resistance(1.0, 1.0, *CAKE, -30.0, 10.0, "collapse_aware",
                                  collapse_threshold_fraction=1.0) == dried_layer_resistance(
        1.0, 1.0, *CAKE, -30.0, 10.0, "power_law")


@pytest.mark.parametrize("args,kwargs,message", [
    ((0.03, 0.02), {}, "Dried thickness X must be in (0, 0.02] m; got 0.03 m."),
    ((0, 0), {}, "Total height L must be > 0 m; got 0.0 m."),
    ((0.01, -1), {}, "Total height L must be > 0 m; got -1.0 m."),
    ((0.0, 0.02), {}, "Dried thickness X must be in (0, 0.02] m; got 0.0 m."),
    ((-1e-5, 0.02), {}, "Dried thickness X must be in (0, 0.02] m; got -1e-05 m."),
    ((math.nan, 0.02), {}, "Dried thickness X must be in (0, 0.02] m; got nan m."),
    ((0.01, math.nan), {}, "Dried thickness X must be in (0, nan] m; got 0.01 m."),
    ((0.01, 0.02, 0.0), {}, "Require pore_radius>0, porosity in (0,1), tortuosity>=1; "
                            "got r_p=0.0, eps=0.85, tau=2.0."),
    ((0.01, 0.02, 2e-5, 1), {}, "Require pore_radius>0, porosity in (0,1), tortuosity>=1; "
                                "got r_p=2e-05, eps=1.0, tau=2.0."),
    ((0.01, 0.02, 2e-5, 0.0), {}, "Require pore_radius>0, porosity in (0,1), tortuosity>=1; "
                                  "got r_p=2e-05, eps=0.0, tau=2.0."),
    ((0.01, 0.02, 2e-5, math.nan), {}, "Require pore_radius>0, porosity in (0,1), tortuosity>=1; "
                                       "got r_p=2e-05, eps=nan, tau=2.0."),
    ((0.01, 0.02, 2e-5, 0.85, 0.99), {}, "Require pore_radius>0, porosity in (0,1), tortuosity>=1; "
                                         "got r_p=2e-05, eps=0.85, tau=0.99."),
    ((0.01, 0.02), {"power_law_exponent": 0}, "Power-law exponent must be > 0; got 0.0."),
    ((0.01, 0.02), {"power_law_exponent": -1.5, "model": "collapse_aware"},
     "Power-law exponent must be > 0; got -1.5."),
    ((0.01, 0.02), {"model": "Permeability"},
     "Unknown resistance model 'Permeability'. Expected: permeability, power_law, collapse_aware."),
    ((0.01, 0.02), {"model": 7}, "Unknown resistance model '7'. Expected: permeability, power_law, collapse_aware."),
])
def test_messages(args, kwargs, message):
    full = list(args) + list((0.01, 0.02, *CAKE, -30.0, 10.0)[len(args):])
    with pytest.raises(ValueError) as err:
        dried_layer_resistance(*full, **kwargs)
    assert str(err.value) == message


def test_model_is_matched_by_equality_and_named_only_when_unknown():
    class Named(str):
        """Text that equals one model name while its characters spell another; str() refused."""
        def __new__(cls, text, name):
            self = super().__new__(cls, text)
            self.name = name
            return self

        def __eq__(self, other):
            return other == self.name

        __hash__ = None

        def __str__(self):
            raise AssertionError("str() taken of a known model")

    args = (0.005, 0.01, *CAKE, -30.0, 10.0)
    alias = Named("permeability", "power_law")
    assert dried_layer_resistance(*args, alias, 0.5) == dried_layer_resistance(*args, "power_law", 0.5)
    with pytest.raises(ValueError, match=r"^Unknown resistance model 'power_law\\udc80'\. Expected"):
        dried_layer_resistance(*args, "power_law\udc80")


def test_tests_pass_for_boundary_cake_values():
    assert dried_layer_resistance(0.01, 0.02, 2e-5, 0.85, 1.0, -30.0, 10.0) > 0
    # A NaN pore radius or tortuosity passes the cake test; the service then decides.
    with pytest.raises(ValueError, match="Pore radius must be > 0 m; got nan."):
        dried_layer_resistance(0.01, 0.02, math.nan, 0.85, 2.0, -30.0, 10.0)


def test_unknown_model_is_judged_after_the_services(services):
    with pytest.raises(ValueError, match="Unknown resistance model"):
        dried_layer_resistance(0.01, 0.02, *CAKE, -30.0, 10.0, "Power_Law")
    assert [c[0] for c in services.calls] == ["p_sat", "k_eff"]
    services.calls.clear()
    with pytest.raises(ValueError, match="Power-law exponent"):
        dried_layer_resistance(0.01, 0.02, *CAKE, -30.0, 10.0, "power_law", 0.0)
    assert services.calls == []


def test_arguments_convert_like_floats():
    assert dried_layer_resistance(1, 2, 2e-5, 0.85, 2, -30, 10) == dried_layer_resistance(
        1.0, 2.0, 2e-5, 0.85, 2.0, -30.0, 10.0)
    with pytest.raises(TypeError, match="Argument 'pressure' has incorrect type"):
        specific_resistance_from_pore_radius(*CAKE, -30.0, "10")
    with pytest.raises(TypeError):
        dried_layer_resistance(0.01, 0.02, *CAKE, -30.0)
    with pytest.raises(TypeError):
        dried_layer_resistance(0.01, 0.02, *CAKE, -30.0, 10.0, model_name="power_law")
