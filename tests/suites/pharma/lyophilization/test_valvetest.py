"""Pressure-rise test: the drying-run context, the forward rise, its inversion (MTM) and the round trip."""
import inspect
import math
import warnings

import numpy as np
import pytest
import scipy.optimize
from scipy.integrate import solve_ivp

from kelvane.config.pharma_schemas import LyophilizationResult
from kelvane.core.phase_equilibrium import PhaseEquilibrium
from kelvane.core.porous_media import PorousMediaTransport
from kelvane.suites.pharma.lyophilization import valvetest as vt
from kelvane.suites.pharma.lyophilization.resistance import specific_resistance_from_pore_radius
from kelvane.suites.pharma.lyophilization.valvetest import (
    MTMResult,
    ValvetestCurve,
    invert_from_synthetic,
    invert_pressure_rise,
    simulate_pressure_rise,
)

p_ice = PhaseEquilibrium.ice_saturation_pressure
FRONT_TEMPERATURES = [-65.0, -50.0, -35.0, -20.0, -5.0]


def steady_flux(T, P0, X, r=2e-5, eps=0.85, tau=2.0):
    """Sublimation flux of the dried-layer model: K_eff (p_ice - P0) / (R_v T_K X)."""
    pw = p_ice(T)
    k = PorousMediaTransport.effective_vapor_permeability(r, eps, tau, T, max(P0, 1.0), pw)
    return k * (pw - P0) / ((T + 273.16) * 461.5 * X)


def drying_run(T=-30.0, P0=None, X=5e-3, m_dot=None, metadata=None):
    """A hand-made drying result held at one state from 0 to 2000 s."""
    P0 = 0.4 * p_ice(T) if P0 is None else P0
    m_dot = steady_flux(T, P0, X) if m_dot is None else m_dot
    time = np.array([0.0, 1000.0, 2000.0])
    full = lambda v: np.full(3, float(v))
    return LyophilizationResult(time=time, T_front=full(T), sublimation_rate=full(m_dot), X_front=full(X),
                                chamber_pressure_actual=full(P0), metadata=metadata or {})


def closed_form(ctx, t):
    dp = ctx["p_w0"] - ctx["P0"]
    return ctx["P0"] + dp * (1.0 - np.exp(-ctx["m_dot0"] * ctx["d_p0"] * t / dp))


def synthetic_curve(P0=10.0, p_w=38.0, beta=0.5, n=30, T_front0=-30.0, X=5e-3, **extra):
    """A measured-looking curve: an exact exponential approach with a full context."""
    t = np.linspace(0.0, 30.0, n)
    ctx = {"P0": P0, "T_front0": T_front0, "A_vial": 3.66e-4, "n_vials": 1000, "V_chamber": 0.5,
           "T_chamber": 25.0, "leak_rate": 0.0, "X": X, "pore_radius": 2e-5, "porosity": 0.85, "tortuosity": 2.0}
    ctx.update(extra)
    P = p_w - (p_w - P0) * np.exp(-beta * t)
    return ValvetestCurve(t, P, np.zeros(n), np.zeros(n), np.full(n, T_front0), ctx)


# ------------------------------------------------------------------ module and records

def test_module_bindings():
    assert vt.__all__ == ["ValvetestCurve", "MTMResult", "simulate_pressure_rise", "invert_pressure_rise",
                          "invert_from_synthetic"]
    assert (vt._R_GAS, vt._M_WATER, vt._LINEAR_FRACTION) == (8.314462618, 0.018015, 0.3)
    assert vt.LyophilizationResult is LyophilizationResult
    assert vt.np is np and vt.optimize is scipy.optimize
    assert simulate_pressure_rise.__defaults__ == (30.0, 0.5, 25.0, 0.0, 1000)
    assert invert_from_synthetic.__defaults__ == (30.0, 0.5, 25.0, 0.0, 1000)
    assert invert_pressure_rise.__defaults__ == (0.3,)
    assert list(inspect.signature(invert_pressure_rise).parameters) == ["curve", "linear_fraction"]


def test_records():
    a, b = ValvetestCurve([0.0], [1.0], [0.0], [0.0], [-30.0]), ValvetestCurve([0.0], [1.0], [0.0], [0.0], [-30.0])
    assert a.context == {} and a.context is not b.context
    a.P_chamber = "anything"  # plain, mutable, unchecked
    m = MTMResult(T_interface=-30.0, Rp=1e5, m_dot=1e-5, confidence=0.9)
    assert m.metadata == {} and m.metadata is not MTMResult(0, 0, 0, 0).metadata
    assert ValvetestCurve.__module__ == MTMResult.__module__ == "kelvane.suites.pharma.lyophilization.valvetest"


# ------------------------------------------------------------------ drying-run context

def test_interp_edges():
    r = LyophilizationResult(time=np.array([0.0, 10.0]), T_front=np.array([-40.0, -30.0]),
                             sublimation_rate=np.array([1e-5, 3e-5]), X_front=np.array([0.0, 2e-3]),
                             chamber_pressure_actual=np.array([10.0, 20.0]))
    assert vt._interp(r, "T_front", 5) == -35.0
    assert vt._interp(r, "T_front", -1.0) == -40.0 and vt._interp(r, "T_front", 99.0) == -30.0
    ctx = vt._result_context(r, 0.0)
    assert ctx["X"] == 1e-9
    assert vt._result_context(r, 10.0)["X"] == 2e-3
    assert vt._result_context(r, 5.0)["m_dot0"] == pytest.approx(2e-5, rel=1e-15)
    empty = LyophilizationResult(time=np.array([]), T_front=np.array([]), sublimation_rate=np.array([]),
                                 X_front=np.array([]), chamber_pressure_actual=np.array([]))
    assert vt._interp(empty, "T_front", 3.0) == 0.0
    with pytest.raises(TypeError):
        vt._interp(r, 5, 0.0)
    with pytest.raises(AttributeError):
        vt._interp(r, "T_nowhere", 0.0)


def test_result_context_entries():
    ctx = vt._result_context(drying_run(metadata={"dried_layer_porosity": 1, "dried_layer_tortuosity": "1.5"}), 500)
    assert list(ctx) == ["A_vial", "X", "pore_radius", "porosity", "tortuosity", "P0", "T_front0", "m_dot0",
                         "t_start"]
    assert (ctx["A_vial"], ctx["pore_radius"], ctx["porosity"], ctx["tortuosity"]) == (3.66e-4, 2e-5, 1.0, 1.5)
    assert type(ctx["porosity"]) is float and ctx["t_start"] == 500.0
    other = vt._result_context(drying_run(), 500.0)
    other["X"] = -1.0
    assert vt._result_context(drying_run(), 500.0)["X"] == 5e-3


def test_unequal_series_lengths_fail():
    class Run:
        time = np.array([0.0, 1.0])
        X_front = np.array([1e-3, 2e-3, 3e-3])
        metadata = {}
    with pytest.raises(ValueError):
        vt._result_context(Run(), 0.5)


# ------------------------------------------------------------------ forward simulation

def test_forward_curve_samples():
    run = drying_run()
    c = simulate_pressure_rise(run, 1000.0)
    assert len(c.t) == 30 and c.t[-1] == 30.0 and c.t[1] == pytest.approx(30.0 / 29.0, rel=1e-15)
    for arr in (c.P_chamber, c.dPdt, c.sublimation_rate, c.T_interface_est):
        assert arr.shape == c.t.shape and arr.dtype == np.float64
    ctx = c.context
    assert c.P_chamber[0] == ctx["P0"] and c.sublimation_rate[0] == ctx["m_dot0"]
    assert c.dPdt[0] == ctx["m_dot0"] * ctx["d_p0"]
    assert np.all(c.T_interface_est == ctx["T_front0"])
    assert ctx["d_p0"] == pytest.approx(1.0073e5, rel=1e-4)
    assert np.all(np.diff(c.P_chamber[:10]) > 0) and np.all(c.P_chamber <= ctx["p_w0"] * (1 + 1e-6))
    np.testing.assert_allclose(c.dPdt, c.sublimation_rate * ctx["d_p0"], rtol=1e-15)


@pytest.mark.parametrize("T", FRONT_TEMPERATURES)
def test_forward_curve_follows_the_closed_form(T):
    c = simulate_pressure_rise(drying_run(T), 1000.0, t_window=45.7)
    assert len(c.t) == 45
    np.testing.assert_allclose(c.P_chamber, closed_form(c.context, c.t), rtol=5e-5)
    flux = c.context["m_dot0"] * (c.context["p_w0"] - c.P_chamber) / (c.context["p_w0"] - c.context["P0"])
    np.testing.assert_allclose(c.sublimation_rate, np.maximum(flux, 0.0), rtol=1e-12,
                               atol=1e-6 * c.context["m_dot0"])


@pytest.mark.parametrize("leak", [0.0, 0.05])
def test_forward_curve_matches_scipy_rk45(leak):
    run = drying_run(-25.0)
    c = simulate_pressure_rise(run, 1000.0, 40.0, 0.3, 20.0, leak, 700)
    ctx = c.context
    dp = ctx["p_w0"] - ctx["P0"]
    rhs = lambda t, y: [ctx["m_dot0"] * max((ctx["p_w0"] - y[0]) / dp, 0.0) * ctx["d_p0"] + leak]
    sol = solve_ivp(rhs, (0.0, 40.0), [ctx["P0"]], method="RK45", rtol=1e-6, atol=1e-9, dense_output=True)
    np.testing.assert_allclose(c.P_chamber, sol.sol(c.t)[0], rtol=1e-12)


def test_no_driving_force_gives_the_leak_line():
    run = drying_run(-30.0, P0=50.0, m_dot=2e-5)  # chamber above the ice pressure: no sublimation
    c = simulate_pressure_rise(run, 0.0, leak_rate=0.2)
    assert np.all(c.sublimation_rate == 0.0) and np.all(c.dPdt == 0.2)
    np.testing.assert_allclose(c.P_chamber, 50.0 + 0.2 * c.t, rtol=1e-14)
    still = simulate_pressure_rise(run, 0.0)
    assert np.all(still.P_chamber == 50.0)


def test_a_leak_carries_the_pressure_past_the_ice_pressure():
    c = simulate_pressure_rise(drying_run(-30.0), 0.0, t_window=60.0, leak_rate=1.0)
    above = c.P_chamber > c.context["p_w0"]
    assert above.any()
    assert np.all(c.sublimation_rate[above] == 0.0) and np.all(c.dPdt[above] == 1.0)


@pytest.mark.parametrize("t_window,count", [(5.0, 20), (20.9, 20), (21.0, 21), (45.7, 45)])
def test_sample_count(t_window, count):
    c = simulate_pressure_rise(drying_run(), 0.0, t_window)
    assert len(c.t) == count and c.t[-1] == t_window


def test_context_of_a_simulated_curve():
    run = drying_run(-30.0)
    c = simulate_pressure_rise(run, 1000.0, 12, 0.4, -5, 0, 12.9)
    assert list(c.context) == ["A_vial", "X", "pore_radius", "porosity", "tortuosity", "P0", "T_front0", "m_dot0",
                               "t_start", "p_w0", "d_p0", "V_chamber", "T_chamber", "leak_rate", "n_vials",
                               "t_window"]
    assert c.context["n_vials"] == 12 and type(c.context["n_vials"]) is int
    assert c.context["T_chamber"] == -5.0 and c.context["p_w0"] == p_ice(-30.0)
    again = simulate_pressure_rise(run, 1000.0, 12, 0.4, -5, 0, 12.9)
    assert np.array_equal(again.P_chamber, c.P_chamber) and again.context is not c.context


@pytest.mark.parametrize("kwargs,message", [
    ({"t_window": 0}, "Pressure-rise window must be > 0 s; got 0.0 s."),
    ({"t_window": -1, "V_chamber": 0}, "Pressure-rise window must be > 0 s; got -1.0 s."),
    ({"V_chamber": -1}, "Chamber volume must be > 0 m³; got -1.0 m³."),
    ({"n_vials": 0}, "Vial count must be > 0; got 0."),
    ({"n_vials": 0.9}, "Vial count must be > 0; got 0."),
    ({"leak_rate": -0.5}, "Leak rate must be >= 0 Pa/s; got -0.5."),
    ({"leak_rate": -1e-5}, "Leak rate must be >= 0 Pa/s; got -1e-05."),
    # negative chamber pressures came back
    ({"T_chamber": -300}, "T_chamber = -300.0 °C is at or below absolute zero (-273.15 °C)."),
    ({"T_chamber": -273.15}, "T_chamber = -273.15 °C is at or below absolute zero (-273.15 °C)."),
])
def test_forward_messages(kwargs, message):
    with pytest.raises(ValueError) as err:
        simulate_pressure_rise(object(), 0.0, **kwargs)  # validated before the result is read
    assert str(err.value) == message


def test_forward_leak_rate_that_overflows_the_pressure_is_named():
    # The integrated pressure left the double range and came back as NaN.
    with pytest.raises(ValueError, match=r"^leak_rate = 1e\+308 takes the chamber pressure out of the floating-point"):
        simulate_pressure_rise(drying_run(), 0.0, leak_rate=1e308)


def test_forward_argument_types():
    with pytest.raises(TypeError, match="Argument 't_window' has incorrect type"):
        simulate_pressure_rise(drying_run(), 0.0, "30")
    with pytest.raises(TypeError, match="Argument 'n_vials' has incorrect type"):
        simulate_pressure_rise(drying_run(), 0.0, n_vials="1000")


def test_integration_failure_raises():
    run = drying_run(-30.0, P0=math.nan, m_dot=1e-5)
    with pytest.raises(RuntimeError, match="integration failed"):
        simulate_pressure_rise(run, 0.0)
    with pytest.raises(OverflowError):
        simulate_pressure_rise(drying_run(), 0.0, math.inf)
    with pytest.raises(ValueError, match="Maximum allowed size exceeded"):
        simulate_pressure_rise(drying_run(), 0.0, 1e19)


# ------------------------------------------------------------------ inversion

@pytest.mark.parametrize("T", FRONT_TEMPERATURES)
def test_forward_then_invert_recovers_the_run(T):
    mtm, curve = invert_from_synthetic(drying_run(T), 1000.0)
    ctx = curve.context
    assert mtm.T_interface == pytest.approx(T, abs=1e-4)
    assert mtm.m_dot == pytest.approx(ctx["m_dot0"], rel=1e-4)
    assert mtm.confidence == pytest.approx(1.0, abs=1e-9)
    assert mtm.metadata == {"n_linear_points": 9, "slope_Pa_s": pytest.approx(ctx["m_dot0"] * ctx["d_p0"],
                                                                                rel=1e-4)}
    s_r = specific_resistance_from_pore_radius(2e-5, 0.85, 2.0, mtm.T_interface, ctx["P0"])
    assert mtm.Rp == pytest.approx(s_r * ctx["X"], rel=1e-12)
    assert invert_pressure_rise(curve) == mtm


def test_exact_exponential_is_reproduced():
    mtm = invert_pressure_rise(synthetic_curve(P0=10.0, p_w=30.0, beta=0.4))
    assert mtm.metadata["slope_Pa_s"] == pytest.approx((30.0 - 10.0) * 0.4, rel=1e-8)
    assert mtm.confidence == pytest.approx(1.0, abs=1e-12)
    assert mtm.T_interface == pytest.approx(PhaseEquilibrium.ice_temperature_from_pressure(30.0), abs=1e-9)
    expected = 0.5 * 8.0 * 0.018015 / (3.66e-4 * 1000 * 8.314462618 * (25.0 + 273.16))
    assert mtm.m_dot == pytest.approx(expected, rel=1e-8)


@pytest.mark.parametrize("n,fraction,n_lin", [
    (30, 0.3, 9), (31, 0.3, 9), (20, 0.3, 6), (10, 0.3, 3), (9, 0.3, 3), (30, 0.0, 3), (30, 2.0, 60),
])
def test_window_size(n, fraction, n_lin):
    assert invert_pressure_rise(synthetic_curve(n=n), fraction).metadata["n_linear_points"] == n_lin


def test_non_finite_fraction():
    with pytest.raises(ValueError):
        invert_pressure_rise(synthetic_curve(), math.nan)
    with pytest.raises(OverflowError):
        invert_pressure_rise(synthetic_curve(), math.inf)


# The fallback rule: the exponential fit failing by a runtime or value error takes the quadratic
# path (context's "p_w0" as the interface pressure); any other error passes through.

def test_fit_call_and_fallback_on_no_convergence(monkeypatch):
    seen = {}
    real = scipy.optimize.curve_fit

    def stingy(f, x, y, **kw):
        seen.update(kw, n=len(x))
        return real(f, x, y, p0=kw["p0"], maxfev=3)  # runs out of evaluations

    monkeypatch.setattr(scipy.optimize, "curve_fit", stingy)
    curve = synthetic_curve(n=10, p_w0=PhaseEquilibrium.ice_saturation_pressure(-33.0))
    mtm = invert_pressure_rise(curve)
    assert seen == {"p0": [p_ice(-30.0), 1.0], "maxfev": 10000, "n": 3}
    coeffs = np.polyfit(curve.t[:3], curve.P_chamber[:3], 2)
    assert mtm.metadata["slope_Pa_s"] == pytest.approx(coeffs[1], rel=1e-12)
    assert mtm.confidence == pytest.approx(1.0, abs=1e-9)  # a quadratic through three points
    assert mtm.T_interface == pytest.approx(-33.0, abs=1e-9)


@pytest.mark.parametrize("error,falls_back", [
    (RuntimeError("Optimal parameters not found"), True),
    (ValueError("array must not contain infs or NaNs"), True),
    (np.linalg.LinAlgError("singular"), True),
    (TypeError("boom"), False),
    (ZeroDivisionError("boom"), False),
])
def test_which_fit_errors_fall_back(monkeypatch, error, falls_back):
    def failing(*args, **kwargs):
        raise error

    monkeypatch.setattr(scipy.optimize, "curve_fit", failing)
    curve = synthetic_curve()  # no "p_w0": the guess from "T_front0" stands in
    if falls_back:
        mtm = invert_pressure_rise(curve)
        coeffs = np.polyfit(curve.t[:9], curve.P_chamber[:9], 2)
        assert mtm.metadata["slope_Pa_s"] == pytest.approx(coeffs[1], rel=1e-12)
        assert mtm.T_interface == pytest.approx(curve.context["T_front0"], abs=1e-9)
    else:
        with pytest.raises(type(error), match="boom"):
            invert_pressure_rise(curve)


def test_non_finite_fit_parameters_fall_back(monkeypatch):
    monkeypatch.setattr(scipy.optimize, "curve_fit", lambda *a, **k: (np.array([np.nan, 1.0]), None))
    curve = synthetic_curve(n=10)
    coeffs = np.polyfit(curve.t[:3], curve.P_chamber[:3], 2)
    assert invert_pressure_rise(curve).metadata["slope_Pa_s"] == pytest.approx(coeffs[1], rel=1e-12)


def test_non_finite_samples_take_the_quadratic_path():
    curve = synthetic_curve(p_w0=p_ice(-28.0))
    curve.P_chamber = curve.P_chamber.copy()
    curve.P_chamber[4] = np.nan
    mtm = invert_pressure_rise(curve)
    assert math.isnan(mtm.metadata["slope_Pa_s"]) and mtm.confidence == 0.0
    assert mtm.T_interface == pytest.approx(-28.0, abs=1e-9)  # from the context's interface pressure


def test_too_short_curves_fail():
    with pytest.raises(TypeError):
        invert_pressure_rise(synthetic_curve(n=1))


def test_flat_and_falling_curves():
    flat = synthetic_curve(P0=20.0, p_w=20.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the fit's covariance notice does not reach the caller
        mtm = invert_pressure_rise(flat)
    assert mtm.confidence == 0.0 and mtm.m_dot == 0.0
    falling = synthetic_curve(P0=30.0, p_w=20.0, leak_rate=0.0)
    assert invert_pressure_rise(falling).m_dot == 0.0
    no_leak_entry = synthetic_curve()
    del no_leak_entry.context["leak_rate"]
    assert invert_pressure_rise(no_leak_entry) == invert_pressure_rise(synthetic_curve())


@pytest.mark.parametrize("T_front0,p_w,expected", [
    (-30.0, p_ice(-45.0), -45.0),  # inside the bracket [-50, -20]: the vapour-pressure root
    (-65.0, p_ice(-79.0), -79.0),  # bracket [-80, -55]
    (-5.0, p_ice(-1.0), -1.0),     # bracket [-25, 0]
])
def test_interface_temperature_from_the_fitted_pressure(T_front0, p_w, expected):
    mtm = invert_pressure_rise(synthetic_curve(P0=0.5 * p_w, p_w=p_w, T_front0=T_front0))
    assert mtm.T_interface == pytest.approx(expected, abs=1e-7)


def test_interface_temperature_from_the_flux_balance():
    # Fitted pressure above the bracket's ice pressures: the dried-layer flux model decides.
    curve = synthetic_curve(P0=10.0, p_w=200.0, beta=0.05, T_front0=-30.0, X=2e-3)
    mtm = invert_pressure_rise(curve)
    assert -50.0 < mtm.T_interface < -20.0
    assert steady_flux(mtm.T_interface, 10.0, 2e-3) == pytest.approx(mtm.m_dot, rel=1e-9)


def test_no_sign_change_keeps_the_front_temperature():
    # Pressure out of reach and a flux the thin cake cannot carry in the bracket.
    curve = synthetic_curve(P0=10.0, p_w=1e4, beta=1.0, T_front0=-41.5, X=10.0)
    assert invert_pressure_rise(curve).T_interface == -41.5


@pytest.mark.parametrize("T_front0", [25.0, -95.0])
def test_reversed_bracket_raises(T_front0):
    with pytest.raises(ValueError, match=r"outside the range the interface-temperature search covers"):
        invert_pressure_rise(synthetic_curve(T_front0=T_front0))


def test_resistance_depends_on_the_interface_temperature_only():
    slow = invert_pressure_rise(synthetic_curve(P0=5.0, p_w=p_ice(-35.0), beta=0.2))
    fast = invert_pressure_rise(synthetic_curve(P0=5.0, p_w=p_ice(-35.0), beta=0.9))
    assert fast.metadata["slope_Pa_s"] > 4 * slow.metadata["slope_Pa_s"]
    assert fast.T_interface == pytest.approx(slow.T_interface, abs=1e-9)
    assert fast.Rp == pytest.approx(slow.Rp, rel=1e-9)


@pytest.mark.parametrize("extra, message", [
    ({"A_vial": 5e-324}, r"^A_vial = 5e-324 takes the sublimation flux \(kg/\(m²·s\)\) out of the floating-point "),
    ({"X": 1e308}, r"^X = 1e\+308 takes the dried-layer resistance out of the floating-point range \(inf\)\.$"),
])
def test_context_values_that_overflow_name_the_entry(extra, message):
    # These gave an infinite flux and an infinite resistance.
    with pytest.raises(ValueError, match=message):
        invert_pressure_rise(synthetic_curve(**extra))


@pytest.mark.parametrize("key", ["P0", "T_front0", "A_vial", "n_vials", "V_chamber", "T_chamber", "X",
                                 "pore_radius", "porosity", "tortuosity"])
def test_missing_context_entry(key):
    curve = synthetic_curve()
    del curve.context[key]
    with pytest.raises(KeyError, match=key):
        invert_pressure_rise(curve)


def test_replaced_services_are_called(monkeypatch):
    calls = []

    class Shifted:
        @staticmethod
        def ice_saturation_pressure(T):
            calls.append(T)
            return p_ice(T - 1.0)

    monkeypatch.setattr(vt, "PhaseEquilibrium", Shifted)
    curve = synthetic_curve(p_w=p_ice(-36.0))
    assert invert_pressure_rise(curve).T_interface == pytest.approx(-35.0, abs=1e-7)
    assert calls[0] == -30.0 and len(calls) > 5
    assert simulate_pressure_rise(drying_run(-30.0), 0.0).context["p_w0"] == p_ice(-31.0)


# ------------------------------------------------------------------ round trip

def test_invert_from_synthetic_defaults_and_arguments():
    run = drying_run(-30.0)
    mtm, curve = invert_from_synthetic(run, 1000.0)
    assert len(curve.t) == 30 and mtm == invert_pressure_rise(simulate_pressure_rise(run, 1000.0))
    by_name = invert_from_synthetic(result=run, t_start=1000, n_vials=1000.0)
    assert by_name[0] == mtm
    with pytest.raises(TypeError, match="Argument 'n_vials'"):
        invert_from_synthetic(run, 1000.0, n_vials="1000")
    with pytest.raises(ValueError, match="Vial count must be > 0; got 0."):
        invert_from_synthetic(run, 1000.0, n_vials=0)
    with pytest.raises(TypeError):
        invert_from_synthetic(run, 1000.0, 30.0, 0.5, 25.0, 0.0, 1000, 0.3)
