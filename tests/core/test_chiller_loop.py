"""Vapour-compression cycles on CoolProp properties: state points against direct
property evaluations, thermodynamic bounds, a textbook cycle, the transcritical
CO2 optimum, the internal heat exchanger, guards and messages, the
pressure-enthalpy data and the GWP look-ups."""
import dataclasses
import inspect
import math
import subprocess
import sys
import types

import CoolProp.CoolProp as CP
import numpy as np
import pytest

from kelvane import _typecheck
from kelvane.config import standards
from kelvane.core import chiller_loop as cl

K = 273.15
SUBCRITICAL_FLUIDS = ["R134a", "R32", "R290", "R410A"]


def props(output, name1, value1, name2, value2, fluid):
    """A direct evaluation through CoolProp's high-level interface."""
    return CP.PropsSI(output, name1, value1, name2, value2, fluid)


def approx(x, rel=1e-9):
    return pytest.approx(x, rel=rel, abs=1e-9)


# ----------------------------------------------------------------- module surface


def test_module_surface():
    assert not hasattr(cl, "__all__")
    assert issubclass(cl.RefrigerantError, ValueError) and cl.RefrigerantError.__bases__ == (ValueError,)
    assert cl.RefrigerantError.__doc__ == "Raised for unsupported refrigerants or unphysical cycle conditions."
    assert cl.AbstractState is CP.AbstractState
    assert (cl.QT_INPUTS, cl.PT_INPUTS, cl.PSmass_INPUTS, cl.HmassP_INPUTS) == (
        CP.QT_INPUTS, CP.PT_INPUTS, CP.PSmass_INPUTS, CP.HmassP_INPUTS)
    assert cl.load_standard is standards.load_standard
    for obj in (cl.RefrigerantError, cl.CycleResult, cl.VaporCompressionCycle, cl.TranscriticalCycle,
                cl.co2_optimal_pressure, cl.gwp, cl.gwp_check):
        assert obj.__module__ == "kelvane.core.chiller_loop"
    assert cl.VaporCompressionCycle.__doc__ == "Steady-state vapor-compression cycle solver (subcritical)."
    assert cl.VaporCompressionCycle.__bases__ == (object,) and cl.TranscriticalCycle.__bases__ == (object,)
    assert list(inspect.signature(cl.VaporCompressionCycle.solve).parameters) == [
        "self", "T_evap", "T_cond", "superheat", "subcooling", "eta_isentropic", "Q_evap", "fan_power_kw",
        "pump_power_kw"]
    sig = inspect.signature(cl.TranscriticalCycle.solve)
    assert [(p.name, p.default) for p in sig.parameters.values()][3:] == [
        ("P_high", None), ("superheat", 5.0), ("eta_isentropic", 0.7), ("ihx_effectiveness", 0.0),
        ("Q_evap", None), ("fan_power_kw", 0.0), ("pump_power_kw", 0.0), ("pressure_method", "liao")]


def test_loading_does_not_need_numpy():
    code = "import sys, kelvane.core.chiller_loop; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


def test_cycle_result_record():
    fields = dataclasses.fields(cl.CycleResult)
    assert [f.name for f in fields] == [
        "refrigerant", "state_points", "cop", "eer", "cooling_capacity_kw", "heating_capacity_kw",
        "compressor_power_kw", "mass_flow_rate_kg_s", "pressure_ratio", "q_evap", "q_cond", "w_comp",
        "energy_balance_residual", "fan_power_kw", "pump_power_kw"]
    assert cl.CycleResult.__doc__ == "Steady-state cycle solution (SI units throughout)."
    a = cl.CycleResult("R32", {}, *range(1, 12))
    assert (a.fan_power_kw, a.pump_power_kw) == (0.0, 0.0)
    assert a == cl.CycleResult("R32", {}, *range(1, 12)) and a != cl.CycleResult("R32", {}, *range(2, 13))
    with pytest.raises(TypeError):
        hash(a)


# ------------------------------------------------------------------ construction


@pytest.mark.parametrize("cls, message", [
    (cl.VaporCompressionCycle,
     "refrigerant 'NoSuchFluid' not supported by CoolProp HEOS; use e.g. R32/R410A/R290/R134a/R1234yf"),
    (cl.TranscriticalCycle, "refrigerant 'NoSuchFluid' not supported by CoolProp HEOS"),
])
def test_unknown_refrigerant_is_refrigerant_error_from_the_library_error(cls, message):
    with pytest.raises(ValueError) as info:
        cls("NoSuchFluid")
    assert type(info.value) is cl.RefrigerantError and str(info.value) == message
    cause = info.value.__cause__
    assert type(cause) is ValueError and "NoSuchFluid" in str(cause)
    with pytest.raises(ValueError) as direct:
        CP.AbstractState("HEOS", "NoSuchFluid")
    assert str(cause) == str(direct.value)


class Name(str):
    pass


@pytest.mark.parametrize("cls", [cl.VaporCompressionCycle, cl.TranscriticalCycle])
@pytest.mark.parametrize("bad", [None, 134, Name("R134a")])
def test_refrigerant_must_be_exactly_str(cls, bad):
    with pytest.raises(TypeError, match="refrigerant"):
        cls(bad)


def test_instances_hold_one_state_each():
    a, b = cl.VaporCompressionCycle("R134a"), cl.VaporCompressionCycle(refrigerant="R134a")
    assert a.refrigerant == "R134a" and isinstance(a._state, CP.AbstractState) and a._state is not b._state
    t = cl.TranscriticalCycle()
    assert t.refrigerant == "R744" and t._p_crit == CP.AbstractState("HEOS", "R744").p_critical()


# ---------------------------------------------------------- saturation helpers


def test_saturation_helpers_against_coolprop():
    cyc = cl.VaporCompressionCycle("R134a")
    for t in (-30, 0.0, 45.5):
        assert cyc._h_sat_vapor(t) == approx(props("H", "T", t + K, "Q", 1, "R134a"))
        assert cyc._h_sat_liquid(t) == approx(props("H", "T", t + K, "Q", 0, "R134a"))
        assert cyc._p_at_t(t) == approx(props("P", "T", t + K, "Q", 0, "R134a"))
        assert cyc._h_sat_vapor(t) > cyc._h_sat_liquid(t)
    assert cyc._p_at_t(10) < cyc._p_at_t(11)
    with pytest.raises(ValueError, match="critical point") as info:  # above the critical temperature
        cyc._p_at_t(150.0)
    assert type(info.value) is ValueError
    with pytest.raises(TypeError):
        cyc._h_sat_vapor("10")


# ---------------------------------------------------------- subcritical cycle


@pytest.mark.parametrize("fluid", SUBCRITICAL_FLUIDS)
def test_subcritical_state_points_equal_direct_coolprop(fluid):
    t_evap, t_cond, sh, sc, eta = -5.0, 45.0, 6.0, 3.0, 0.72
    r = cl.VaporCompressionCycle(fluid).solve(t_evap, t_cond, sh, sc, eta)
    p_evap = props("P", "T", t_evap + K, "Q", 1, fluid)
    p_cond = props("P", "T", t_cond + K, "Q", 0, fluid)
    h1 = props("H", "P", p_evap, "T", t_evap + K + sh, fluid)
    s1 = props("S", "P", p_evap, "T", t_evap + K + sh, fluid)
    h2s = props("H", "P", p_cond, "S", s1, fluid)
    h2 = h1 + (h2s - h1) / eta
    h3 = props("H", "P", p_cond, "T", t_cond + K - sc, fluid)
    expected = {
        "1": {"T": t_evap + sh, "P": p_evap, "h": h1, "s": s1, "x": 1.0},
        "2": {"T": props("T", "H", h2, "P", p_cond, fluid) - K, "P": p_cond, "h": h2,
              "s": props("S", "H", h2, "P", p_cond, fluid), "x": None},
        "2s": {"T": None, "P": p_cond, "h": h2s, "s": s1, "x": None},
        "3": {"T": t_cond - sc, "P": p_cond, "h": h3, "s": None, "x": 0.0},
        "4": {"T": props("T", "H", h3, "P", p_evap, fluid) - K, "P": p_evap, "h": h3,
              "s": props("S", "H", h3, "P", p_evap, fluid), "x": props("Q", "H", h3, "P", p_evap, fluid)},
    }
    assert list(r.state_points) == list(expected)
    for label, point in expected.items():
        assert list(r.state_points[label]) == ["T", "P", "h", "s", "x"]
        for key, value in point.items():
            got = r.state_points[label][key]
            assert got is None if value is None else got == approx(value, rel=1e-8), (label, key)
    assert r.refrigerant == fluid and r.mass_flow_rate_kg_s == 1.0
    assert (r.q_evap, r.w_comp, r.q_cond) == (approx((h1 - h3) / 1e3), approx((h2 - h1) / 1e3),
                                              approx((h2 - h3) / 1e3))
    assert r.pressure_ratio == approx(p_cond / p_evap)


@pytest.mark.parametrize("fluid", SUBCRITICAL_FLUIDS)
@pytest.mark.parametrize("eta", [1.0, 0.7])
def test_subcritical_cop_below_carnot_and_energy_closes(fluid, eta):
    t_evap, t_cond, sh, sc = 2.0, 40.0, 5.0, 5.0
    r = cl.VaporCompressionCycle(fluid).solve(t_evap, t_cond, sh, sc, eta)
    # Carnot bound between the warmest evaporator and the coldest condenser refrigerant temperature.
    t_cold, t_hot = t_evap + K + sh, t_cond + K - sc
    assert 1.0 < r.cop < t_cold / (t_hot - t_cold)
    assert r.energy_balance_residual < 1e-12
    assert r.heating_capacity_kw == pytest.approx(r.cooling_capacity_kw + r.compressor_power_kw, rel=1e-12)
    assert r.eer == pytest.approx(r.cop, rel=1e-12)
    if eta == 1.0:
        assert r.state_points["2"]["h"] == pytest.approx(r.state_points["2s"]["h"], rel=1e-12)


def test_textbook_ideal_r134a_cycle():
    # Ideal cycle between 0.14 and 0.8 MPa, 0.05 kg/s (Cengel & Boles, Example 11-1):
    # h1 = 239.16, h2 = 275.39, h3 = h4 = 95.47 kJ/kg; Q_L = 7.18 kW, W_in = 1.81 kW, COP_R = 3.97.
    t_evap = props("T", "P", 0.14e6, "Q", 1, "R134a") - K
    t_cond = props("T", "P", 0.8e6, "Q", 0, "R134a") - K
    r = cl.VaporCompressionCycle("R134a").solve(t_evap, t_cond, superheat=0.1, subcooling=0.1,
                                                  eta_isentropic=1.0)
    assert r.q_evap == pytest.approx(239.16 - 95.47, rel=3e-3)
    assert r.w_comp == pytest.approx(275.39 - 239.16, rel=3e-3)
    assert r.cop == pytest.approx(3.97, abs=0.01)
    assert 0.05 * r.cooling_capacity_kw == pytest.approx(7.18, abs=0.02)
    assert 0.05 * r.compressor_power_kw == pytest.approx(1.81, abs=0.01)


def test_design_capacity_and_auxiliary_power():
    cyc = cl.VaporCompressionCycle("R32")
    base = cyc.solve(5, 45)
    r = cyc.solve(5, 45, Q_evap=10)
    assert r.cooling_capacity_kw == pytest.approx(10.0, rel=1e-12)
    assert r.mass_flow_rate_kg_s == pytest.approx(10.0 / base.q_evap, rel=1e-12) and r.cop == base.cop
    aux = cyc.solve(5, 45, Q_evap=10.0, fan_power_kw=0.4, pump_power_kw=0.25)
    assert aux.eer == pytest.approx(10.0 / (r.compressor_power_kw + 0.4 + 0.25), rel=1e-12) and aux.eer < r.eer
    assert (aux.fan_power_kw, aux.pump_power_kw) == (0.4, 0.25)
    with pytest.raises(ZeroDivisionError):
        cyc.solve(5, 45, Q_evap=0.0)
    zero = cyc.solve(5, 45, Q_evap=0.0, fan_power_kw=1.0)
    assert (zero.cooling_capacity_kw, zero.compressor_power_kw, zero.eer) == (0.0, 0.0, 0.0)


T_CRIT_R134A = CP.AbstractState("HEOS", "R134a").T_critical() - K
SUPERHEAT_MSG = ("superheat = {} K or subcooling = {} K < 0.1 K: single-phase end states require a small degree "
                 "of superheat/subcooling")


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(T_evap=5, T_cond=5), ValueError,
     "T_evap = 5.0 °C >= T_cond = 5.0 °C: evaporating temperature must be below condensing temperature"),
    (dict(T_evap=10, T_cond=5, eta_isentropic=2.0), ValueError,
     "T_evap = 10.0 °C >= T_cond = 5.0 °C: evaporating temperature must be below condensing temperature"),
    (dict(eta_isentropic=0.0), ValueError, "eta_isentropic = 0.0 outside (0, 1]: check input"),
    (dict(eta_isentropic=-0.5), ValueError, "eta_isentropic = -0.5 outside (0, 1]: check input"),
    (dict(eta_isentropic=1.0001), ValueError, "eta_isentropic = 1.0001 outside (0, 1]: check input"),
    (dict(eta_isentropic=math.nan), ValueError, "eta_isentropic = nan outside (0, 1]: check input"),
    (dict(superheat=0.09), ValueError, SUPERHEAT_MSG.format(0.09, 5.0)),
    (dict(subcooling=0), ValueError, SUPERHEAT_MSG.format(5.0, 0.0)),
    (dict(T_evap=0, T_cond=T_CRIT_R134A), cl.RefrigerantError,
     f"T_cond = {T_CRIT_R134A!r} °C >= critical temperature 101.1 °C for R134a: subcritical cycle required"),
    (dict(T_evap=-100, T_cond=101, superheat=0.1, subcooling=0.1), cl.RefrigerantError,
     "cycle yields non-positive duty (q_evap=-40.7, w_comp=294.0, q_cond=253.3 kJ/kg): check temperatures"),
])
def test_subcritical_guards(kwargs, error, message):
    args = dict(T_evap=-5.0, T_cond=40.0) | kwargs
    with pytest.raises(ValueError) as info:
        cl.VaporCompressionCycle("R134a").solve(**args)
    assert type(info.value) is error and str(info.value) == message


def test_subcritical_low_cop_and_library_errors():
    cyc = cl.VaporCompressionCycle("R134a")
    with pytest.raises(ValueError, match=r"^COP = 0\.\d\d < 1\.0: check evaporating temp or compressor efficiency$") as low:
        cyc.solve(-60, 100)
    assert type(low.value) is ValueError
    with pytest.raises(ValueError, match="QT_flash") as lib:  # the library refuses T_cond before the check
        cyc.solve(0, 150)
    assert type(lib.value) is ValueError
    assert cyc.solve(0.1, 40, superheat=0.1, subcooling=0.1).cop > 1  # lower ends accepted


@pytest.mark.parametrize("call, name", [
    (lambda c: c.solve("5", 40), "T_evap"),
    (lambda c: c.solve(5, None), "T_cond"),
    (lambda c: c.solve(5, 40, Q_evap="10"), "Q_evap"),
    (lambda c: c.solve(5, 40, eta_isentropic=[0.7]), "eta_isentropic"),
    (lambda c: c.solve(5), None),
    (lambda c: c.solve(5, 40, 5, 5, 0.7, None, 0, 0, 0), None),
    (lambda c: c.solve(5, 40, superheats=5), None),
])
def test_subcritical_argument_types(call, name):
    with pytest.raises(TypeError) as info:
        call(cl.VaporCompressionCycle("R134a"))
    if name:
        assert str(info.value).startswith(f"Argument '{name}' has incorrect type (expected float, got ")


def test_failed_points_are_skippable_value_errors():
    """A bin loop that drops every point whose cycle fails with a ValueError."""
    cyc = cl.VaporCompressionCycle("R134a")
    bins = [(5.0, 45.0), (0.0, 150.0), (0.0, T_CRIT_R134A), (-60.0, 100.0), (-10.0, 35.0)]
    cops, skipped = [], 0
    for t_evap, t_cond in bins:
        try:
            cops.append(cyc.solve(t_evap, t_cond).cop)
        except ValueError:
            skipped += 1
    assert skipped == 3 and len(cops) == 2
    # The object is reusable after failures: the same point gives the same result.
    assert cyc.solve(5.0, 45.0).cop == cops[0]


# ---------------------------------------------------------- CO2 pressure correlations


@pytest.mark.parametrize("args, kwargs, expected", [
    ((35,), {}, 88.7325),
    ((25,), {}, 60.1675),
    ((35,), dict(method="ge_tassou"), 81.819),
    ((35, -5, -0.1, "ge_tassou"), {}, 44.97),
    ((35, -5, 0, "ge_tassou"), {}, 44.34),
    ((35, -5, 20, "ge_tassou"), {}, 71.38),
    ((35, -5, 20.000001, "ge_tassou"), {}, 75.0),
    ((35, -5, 27, "ge_tassou"), {}, 75.0),
    ((35, -5, 27.000001, "ge_tassou"), {}, 74.7912),
    ((35,), dict(t_air_c=30, method="sawalha"), 169.4),
    ((35, 10, 12, "chen_gu"), {}, 87.003),
    ((35, -5, 99.0), {}, 88.7325),
])
def test_co2_optimal_pressure_values(args, kwargs, expected):
    value = cl.co2_optimal_pressure(*args, **kwargs)
    assert type(value) is float and value == pytest.approx(expected, abs=1e-4)


def test_co2_optimal_pressure_inputs():
    assert math.isnan(cl.co2_optimal_pressure(35, t_air_c=math.nan, method="ge_tassou"))
    assert cl.co2_optimal_pressure(1e3, t_air_c=10, method="ge_tassou") == pytest.approx(57.86)
    for method in ("Liao", " liao", ""):
        with pytest.raises(ValueError) as info:
            cl.co2_optimal_pressure(35, method=method)
        assert str(info.value) == f"method '{method}' unknown; use liao | ge_tassou | sawalha | chen_gu"
    with pytest.raises(TypeError, match="t_air_c"):  # reported before the unknown method
        cl.co2_optimal_pressure(35, t_air_c="20", method="nope")
    with pytest.raises(TypeError, match="method"):
        cl.co2_optimal_pressure(35, method=None)
    with pytest.raises(TypeError):
        cl.co2_optimal_pressure("35")


# ---------------------------------------------------------- transcritical cycle


def test_transcritical_state_points_equal_direct_coolprop():
    t_evap, t_gc, p_high, sh, eta, eps = -5.0, 35.0, 9.5e6, 5.0, 0.7, 0.5
    r = cl.TranscriticalCycle().solve(t_evap, t_gc, P_high=p_high, superheat=sh, eta_isentropic=eta,
                                      ihx_effectiveness=eps)
    f = "CO2"
    p_evap = props("P", "T", t_evap + K, "Q", 1, f)
    h1 = props("H", "P", p_evap, "T", t_evap + K + sh, f)
    h3 = props("H", "P", p_high, "T", t_gc + K, f)
    h3i = h3 - eps * (h3 - props("H", "P", p_high, "T", t_evap + K + sh, f))
    h1i = h1 + (h3 - h3i)
    s1i = props("S", "H", h1i, "P", p_evap, f)
    h2s = props("H", "P", p_high, "S", s1i, f)
    h2 = h1i + (h2s - h1i) / eta
    expected = {
        "1": {"T": t_evap + sh, "P": p_evap, "h": h1, "s": None, "x": 1.0},
        "1i": {"T": props("T", "H", h1i, "P", p_evap, f) - K, "P": p_evap, "h": h1i, "s": s1i, "x": 1.0},
        "2": {"T": props("T", "H", h2, "P", p_high, f) - K, "P": p_high, "h": h2,
              "s": props("S", "H", h2, "P", p_high, f), "x": None},
        "2s": {"T": None, "P": p_high, "h": h2s, "s": s1i, "x": None},
        "3": {"T": t_gc, "P": p_high, "h": h3, "s": None, "x": None},
        "3i": {"T": None, "P": p_high, "h": h3i, "s": None, "x": None},
        "4": {"T": props("T", "H", h3i, "P", p_evap, f) - K, "P": p_evap, "h": h3i,
              "s": props("S", "H", h3i, "P", p_evap, f), "x": props("Q", "H", h3i, "P", p_evap, f)},
    }
    assert list(r.state_points) == list(expected)
    for label, point in expected.items():
        for key, value in point.items():
            got = r.state_points[label][key]
            assert got is None if value is None else got == approx(value, rel=1e-8), (label, key)
    assert r.q_evap == approx((h1 - h3i) / 1e3) and r.q_cond == approx((h2 - h3) / 1e3)
    assert r.energy_balance_residual < 1e-12 and r.pressure_ratio == approx(p_high / p_evap)
    assert r.cop < (t_evap + K) / (t_gc - t_evap)  # below Carnot between the two temperatures


@pytest.mark.parametrize("t_evap, t_gc", [(-5.0, 35.0), (0.0, 40.0), (-10.0, 32.0)])
def test_transcritical_cop_peaks_near_the_correlated_optimum(t_evap, t_gc):
    cyc = cl.TranscriticalCycle()
    pressures = np.arange(76.0, 140.0, 0.5)
    cops = [cyc.solve(t_evap, t_gc, P_high=p * 1e5).cop for p in pressures]
    p_peak = pressures[int(np.argmax(cops))]
    assert 0 < np.argmax(cops) < len(pressures) - 1  # an interior maximum
    for method, tolerance_bar in (("liao", 2.0), ("chen_gu", 2.5), ("ge_tassou", 9.0)):
        assert abs(cl.co2_optimal_pressure(t_gc, t_evap, method=method) - p_peak) <= tolerance_bar, method
    # The default solve sits at the liao optimum, within 0.1 % of the best swept COP.
    assert cyc.solve(t_evap, t_gc).cop == pytest.approx(max(cops), rel=1e-3)


def test_internal_heat_exchanger_raises_cop():
    cyc = cl.TranscriticalCycle()
    plain = cyc.solve(-5, 35, P_high=90e5)
    sp = plain.state_points
    assert (sp["1i"]["h"], sp["3i"]["h"]) == (sp["1"]["h"], sp["3"]["h"]) and sp["4"]["h"] == sp["3i"]["h"]
    previous = plain
    for eps in (0.3, 0.6, 0.9, 0.999):
        r = cyc.solve(-5, 35, P_high=90e5, ihx_effectiveness=eps)
        p = r.state_points
        gained, given = p["1i"]["h"] - p["1"]["h"], p["3"]["h"] - p["3i"]["h"]
        assert gained == pytest.approx(given, rel=1e-12) and gained > 0
        assert r.q_evap == pytest.approx(plain.q_evap + given / 1e3, rel=1e-12)
        assert p["1i"]["T"] > p["1"]["T"] and p["2"]["T"] > previous.state_points["2"]["T"]
        assert r.cop > previous.cop and r.energy_balance_residual < 1e-12
        previous = r


def test_transcritical_capacity_and_types():
    cyc = cl.TranscriticalCycle()
    r = cyc.solve(-5, 35, P_high=90_00000)
    assert type(r.state_points["2"]["P"]) is float and r.state_points["2"]["P"] == 9e6
    assert r.eer == r.cop and r.mass_flow_rate_kg_s == 1.0 and r.cooling_capacity_kw == r.q_evap
    d = cyc.solve(-5, 35, Q_evap=12.0, fan_power_kw=0.5, pump_power_kw=0.1)
    assert d.cooling_capacity_kw == pytest.approx(12.0) and d.mass_flow_rate_kg_s == pytest.approx(12 / d.q_evap)
    assert d.eer == pytest.approx(12.0 / (d.compressor_power_kw + 0.6))
    with _typecheck.suspended():  # a word outside the annotation's, not consulted with P_high given
        assert cyc.solve(-5, 35, P_high=90e5, pressure_method="unknown").cop == r.cop
    with pytest.raises(ZeroDivisionError):
        cyc.solve(-5, 35, Q_evap=0.0)
    for kwargs, name in ((dict(P_high="9e6"), "P_high"), (dict(Q_evap="1"), "Q_evap"),
                         (dict(pressure_method=None), "pressure_method")):
        with pytest.raises(TypeError, match=name):
            cyc.solve(-5, 35, **kwargs)
    with pytest.raises(TypeError):
        cyc.solve("-5", 35)


P_CRIT_CO2 = CP.AbstractState("HEOS", "R744").p_critical()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(T_evap=35, T_gc_out=35, eta_isentropic=5.0), ValueError, "T_evap = 35.0 °C >= T_gc_out = 35.0 °C"),
    (dict(eta_isentropic=0), ValueError, "eta_isentropic = 0.0 outside (0, 1]: check input"),
    (dict(eta_isentropic=1.0000001), ValueError, "eta_isentropic = 1.0000001 outside (0, 1]: check input"),
    (dict(eta_isentropic=math.nan), ValueError, "eta_isentropic = nan outside (0, 1]: check input"),
    (dict(superheat=0.09), ValueError, "superheat = 0.09 K < 0.1 K"),
    (dict(ihx_effectiveness=1.0), ValueError, "ihx_effectiveness = 1.0 outside [0, 1)"),
    (dict(ihx_effectiveness=-0.1), ValueError, "ihx_effectiveness = -0.1 outside [0, 1)"),
    (dict(pressure_method="Liao"), ValueError, "method 'Liao' unknown; use liao | ge_tassou | sawalha | chen_gu"),
    (dict(P_high=P_CRIT_CO2), cl.RefrigerantError,
     "P_high = 73.8 bar <= critical pressure 73.8 bar: not a transcritical cycle"),
    (dict(T_gc_out=25), cl.RefrigerantError,
     "P_high = 60.2 bar <= critical pressure 73.8 bar: not a transcritical cycle"),
    (dict(T_gc_out=60, P_high=75e5), cl.RefrigerantError,
     "transcritical cycle yields non-positive duty (q_evap=-23.8, w_comp=54.7, q_gc=30.9 kJ/kg)"),
    (dict(eta_isentropic=0.1), ValueError, "COP = 0.30 < 0.5: check operating conditions"),
])
def test_transcritical_guards(kwargs, error, message):
    args = dict(T_evap=-5.0, T_gc_out=35.0) | kwargs
    with pytest.raises(ValueError) as info:
        cl.TranscriticalCycle().solve(**args)
    assert type(info.value) is error and str(info.value) == message


def test_transcritical_guard_ends_accepted():
    cyc = cl.TranscriticalCycle()
    ideal = cyc.solve(-5, 35, superheat=0.1, eta_isentropic=1.0, ihx_effectiveness=0.999)
    assert ideal.state_points["2"]["h"] == pytest.approx(ideal.state_points["2s"]["h"], rel=1e-12)
    # A NaN superheat passes its test and is left to the library.
    with pytest.raises(ValueError) as info:
        cyc.solve(-5, 35, superheat=math.nan)
    assert type(info.value) is ValueError


# ---------------------------------------------------------- pressure-enthalpy data


def sweep_temperatures(fluid):
    t_crit = CP.AbstractState("HEOS", fluid).T_critical()
    return np.linspace(-40.0, min(t_crit - K - 1.0, 80.0), 60)


@pytest.mark.parametrize("fluid", ["R134a", "R744"])
def test_ph_diagram_full_sweep(fluid):
    result = cl.VaporCompressionCycle("R134a").solve(-5, 30)
    data = cl.VaporCompressionCycle(fluid).ph_diagram_data(result)
    assert list(data) == ["refrigerant", "saturated_liquid", "saturated_vapor", "cycle"]
    assert data["refrigerant"] == fluid
    liq, vap = data["saturated_liquid"], data["saturated_vapor"]
    assert list(liq) == ["h", "P"] and list(vap) == ["h", "P"] and vap["P"] is liq["P"]
    temps = sweep_temperatures(fluid)
    name = "CO2" if fluid == "R744" else fluid
    for arr in (liq["h"], vap["h"], liq["P"]):
        assert isinstance(arr, np.ndarray) and arr.dtype == np.float64 and arr.shape == (60,)
    np.testing.assert_allclose(liq["P"], [props("P", "T", t + K, "Q", 0, name) for t in temps], rtol=1e-9)
    np.testing.assert_allclose(vap["h"], [props("H", "T", t + K, "Q", 1, name) for t in temps], rtol=1e-9)
    assert np.all(vap["h"] > liq["h"]) and np.all(np.diff(liq["P"]) > 0)
    # The polyline comes from the result passed in (an R134a cycle) whatever the dome's fluid.
    sp = result.state_points
    assert data["cycle"] == {"h": [sp[k]["h"] for k in "12341"], "P": [sp[k]["P"] for k in "12341"]}
    h, P = data["cycle"]["h"], data["cycle"]["P"]
    assert P[1] == P[2] and P[0] == P[3] == P[4] and h[2] == h[3] and h[0] == h[4]


def test_ph_diagram_stops_at_the_first_point_the_library_cannot_evaluate():
    fluid = "R507A.mix"  # the mixture's bubble-point flash fails below its critical point
    state = CP.AbstractState("HEOS", fluid)
    expected = []
    for t in sweep_temperatures(fluid):
        try:
            state.update(CP.QT_INPUTS, 0.0, t + K)
            hl = state.hmass()
            state.update(CP.QT_INPUTS, 1.0, t + K)
            hv = state.hmass()
            state.update(CP.QT_INPUTS, 0.0, t + K)
            expected.append((hl, hv, state.p()))
        except ValueError:
            break
    assert 0 < len(expected) < 60
    cyc = cl.VaporCompressionCycle(fluid)
    data = cyc.ph_diagram_data(cl.VaporCompressionCycle("R134a").solve(-5, 30))
    got = np.column_stack([data["saturated_liquid"]["h"], data["saturated_vapor"]["h"],
                           data["saturated_liquid"]["P"]])
    np.testing.assert_allclose(got, expected, rtol=1e-9)
    assert cyc._h_sat_vapor(0.0) == approx(props("H", "T", K, "Q", 1, fluid))  # state usable afterwards


def test_ph_diagram_empty_dome_keeps_the_polyline():
    result = cl.VaporCompressionCycle("R134a").solve(-5, 30)
    data = cl.VaporCompressionCycle("Nitrogen").ph_diagram_data(result)  # supercritical at −40 °C
    for arr in (data["saturated_liquid"]["h"], data["saturated_vapor"]["h"], data["saturated_liquid"]["P"]):
        assert arr.shape == (0,) and arr.dtype == np.float64
    assert len(data["cycle"]["h"]) == 5


def test_ph_diagram_missing_label_after_the_sweep():
    cyc = cl.VaporCompressionCycle("R134a")
    points = dict(cyc.solve(-5, 30).state_points)
    del points["4"]
    with pytest.raises(KeyError) as info:
        cyc.ph_diagram_data(types.SimpleNamespace(state_points=points))
    assert info.value.args == ("4",)
    with pytest.raises(AttributeError):
        cyc.ph_diagram_data(None)


class FailingState:
    """An AbstractState that raises `error` on the n-th saturation update."""

    def __init__(self, error, n):
        self.error, self.n, self.calls = error, n, 0

    def __call__(self, backend, fluid):
        self.inner = CP.AbstractState(backend, fluid)
        return self

    def update(self, pair, a, b):
        if pair == CP.QT_INPUTS:
            self.calls += 1
            if self.calls == self.n:
                raise self.error("cannot evaluate")
        self.inner.update(pair, a, b)

    def __getattr__(self, name):
        return getattr(self.inner, name)


@pytest.mark.parametrize("error, stops", [(RuntimeError, True), (KeyboardInterrupt, False)])
def test_ph_diagram_stops_on_ordinary_errors_only(monkeypatch, error, stops):
    fake = FailingState(error, n=3 * 7 + 2)  # fails within the eighth temperature
    monkeypatch.setattr(cl, "AbstractState", fake)
    cyc = cl.VaporCompressionCycle("R134a")
    result = cl.CycleResult("x", {k: {"h": 1.0, "P": 2.0} for k in "1234"}, *range(11))
    if stops:
        data = cyc.ph_diagram_data(result)
        assert len(data["saturated_liquid"]["h"]) == 7 and data["cycle"]["P"] == [2.0] * 5
    else:
        with pytest.raises(KeyboardInterrupt):
            cyc.ph_diagram_data(result)


# ------------------------------------------------------------------ GWP look-ups


def test_gwp_against_the_standards_record():
    table = standards.load_standard("gwp_limits").data["refrigerants"]
    assert cl._gwp_table() == table and cl._gwp_table() is not cl._gwp_table()
    assert cl.gwp("R32") == 675.0 and type(cl.gwp(refrigerant="R32")) is float
    assert cl.gwp_check("R290") == {"refrigerant": "R290", "gwp": 3, "eu_fgas_limit_ok": True, "us_snap_ok": False}
    assert cl.gwp_check("R410A") == {"refrigerant": "R410A", "gwp": 2088, "eu_fgas_limit_ok": False,
                                     "us_snap_ok": True}
    for name in ("r32", "R125"):  # exact names only; R125 is a CoolProp fluid without an entry
        for fn in (cl.gwp, cl.gwp_check):
            with pytest.raises(cl.RefrigerantError) as info:
                fn(name)
            assert str(info.value) == f"refrigerant '{name}' has no GWP entry; known: " + ", ".join(sorted(table))


def fake_table(monkeypatch, refrigerants):
    seen = []

    def load_standard(name):
        seen.append(name)
        return types.SimpleNamespace(data={"refrigerants": refrigerants})

    monkeypatch.setattr(cl, "load_standard", load_standard)
    return seen


@pytest.mark.parametrize("eu_status, eu_ok", [
    ("exempt_low_gwp", True), ("banned", False), ("exempt", False), ("", True), ("acceptable", True),
    ("BANNED", True), ("banned_ods", False), ("phase_down_quota", True),
])
@pytest.mark.parametrize("us_status, us_ok", [("acceptable", True), ("Acceptable", False), ("", False)])
def test_gwp_check_rules(monkeypatch, eu_status, eu_ok, us_status, us_ok):
    seen = fake_table(monkeypatch, {"X1": {"gwp": 150, "eu_fgas_status": eu_status, "us_snap_status": us_status}})
    name = "X1"
    out = cl.gwp_check(name)
    assert list(out) == ["refrigerant", "gwp", "eu_fgas_limit_ok", "us_snap_ok"]
    assert out["refrigerant"] is name and out == {"refrigerant": "X1", "gwp": 150, "eu_fgas_limit_ok": eu_ok,
                                                  "us_snap_ok": us_ok}
    assert seen == ["gwp_limits"]


def test_gwp_values_and_table_faults(monkeypatch):
    fake_table(monkeypatch, {
        "b": {"gwp": " 12.5 ", "eu_fgas_status": "", "us_snap_status": ""},
        "a": {"gwp": 7, "eu_fgas_status": None, "us_snap_status": "acceptable"},
        "B2": {"eu_fgas_status": "x"},
        "C": {"gwp": "n/a"},
    })
    assert cl.gwp("b") == 12.5 and cl.gwp_check("b")["gwp"] == " 12.5 "
    assert cl.gwp("a") == 7.0 and type(cl.gwp("a")) is float
    with pytest.raises(TypeError):  # a status that supports no membership test
        cl.gwp_check("a")
    with pytest.raises(KeyError, match="gwp"):
        cl.gwp_check("B2")
    with pytest.raises(KeyError, match="eu_fgas_status"):
        cl.gwp_check("C")
    with pytest.raises(ValueError):
        cl.gwp("C")
    with pytest.raises(cl.RefrigerantError) as info:
        cl.gwp("d")
    assert str(info.value) == "refrigerant 'd' has no GWP entry; known: B2, C, a, b"
    fake_table(monkeypatch, {})
    with pytest.raises(cl.RefrigerantError, match="known: $"):
        cl.gwp_check("R32")


@pytest.mark.parametrize("bad", [None, 32, Name("R32")])
def test_gwp_refrigerant_must_be_exactly_str(monkeypatch, bad):
    seen = fake_table(monkeypatch, {"R32": {"gwp": 675}})
    for fn in (cl.gwp, cl.gwp_check):
        with pytest.raises(TypeError, match="refrigerant"):
            fn(bad)
    assert seen == []  # rejected before the table is read


@pytest.mark.parametrize("call, exc, message", [
    (lambda: cl.gwp("\ud800"), cl.RefrigerantError, r"refrigerant '\\ud800' has no GWP entry"),
    (lambda: cl.gwp_check("R32\udcff"), cl.RefrigerantError, "has no GWP entry"),
    (lambda: cl.VaporCompressionCycle("\ud800"), cl.RefrigerantError, "not supported by CoolProp HEOS"),
    (lambda: cl.co2_optimal_pressure(35.0, method="\ud800"), ValueError, "unknown; use liao"),
])
def test_texts_utf8_cannot_hold_are_unknown_names(call, exc, message):
    with pytest.raises(exc, match=message) as info:
        call()
    assert "nanobind" not in str(info.value.__cause__ or "") and "bad_cast" not in str(info.value)
