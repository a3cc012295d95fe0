"""Vapour pressure over ice (IAPWS R14-08) and the sorption isotherms."""
import math
import re

import numpy as np
import pytest

from kelvane.core import phase_equilibrium as pe
from kelvane.core.phase_equilibrium import PhaseEquilibrium as PE


# ----------------------------------------------------------------- ice pressure

@pytest.mark.parametrize("T_C,p_ref", [
    (230.0 - 273.15, 8.94735),   # IAPWS R14-08 check value at 230 K
    (273.16 - 273.15, 611.657),  # triple point
    (-40.0, 12.8412),
    (-30.0, 38.0051),
    (-20.0, 103.239),
    (-60.0, 1.08135),
    (-80.0, 0.054773),
])
def test_ice_pressure_reference_values(T_C, p_ref):
    p = PE.ice_saturation_pressure(T_C)
    assert type(p) is float
    assert p == pytest.approx(p_ref, rel=5e-6)


def test_ice_pressure_increases_and_is_smooth_through_the_triple_point():
    T = np.linspace(-120.0, 40.0, 16001)
    p = PE.ice_saturation_pressure(T)
    assert np.all(np.diff(p) > 0)
    assert np.all(np.isfinite(p)) and np.all(p > 0)
    # No kink where the curve is continued above 0 °C: one-sided slopes of ln p agree.
    h = 1e-4
    tp = 0.01
    left = (math.log(PE.ice_saturation_pressure(tp)) - math.log(PE.ice_saturation_pressure(tp - h))) / h
    right = (math.log(PE.ice_saturation_pressure(tp + h)) - math.log(PE.ice_saturation_pressure(tp))) / h
    assert left == pytest.approx(right, rel=1e-5)
    # Clausius-Clapeyron with the sublimation enthalpy of ice (about 2.834 MJ/kg).
    assert left == pytest.approx(2.834e6 / (461.5 * 273.16 ** 2), rel=0.01)


def test_ice_pressure_arrays_elementwise():
    T = np.array([[-40.0, -30.0], [0.0, 30.0]])
    p = PE.ice_saturation_pressure(T)
    assert isinstance(p, np.ndarray) and p.shape == (2, 2) and p.dtype == np.float64
    assert p.tolist() == [[PE.ice_saturation_pressure(float(x)) for x in row] for row in T]
    assert PE.ice_saturation_pressure([-40, -30]).tolist() == p[0].tolist()
    assert PE.ice_saturation_pressure(-40) == PE.ice_saturation_pressure(-40.0)


@pytest.mark.parametrize("T_C", [-273.15, -300.0, -math.inf])
def test_ice_pressure_below_absolute_zero(T_C):
    with pytest.raises(ValueError) as err:
        PE.ice_saturation_pressure(T_C)
    assert str(err.value) == f"T_C = {T_C!r} °C is at or below absolute zero (-273.15 °C)."
    with pytest.raises(ValueError, match="absolute zero"):
        PE.ice_saturation_pressure(np.array([-20.0, T_C]))


T_LOW, T_HIGH = -265.65, 962.08  # the correlation's bounds: below, it underflows; above, it falls
P_HIGH = 1913910532.3624926     # its pressure at T_HIGH, near the peak (about 1.914e9 Pa)


@pytest.mark.parametrize("T_C", [965.0, 5000.0, 1e19, math.inf])
def test_ice_pressure_beyond_the_peak_of_the_correlation(T_C):
    # The continuation falls beyond its peak (812.9 Pa at 5000 °C, 0.0 at 1e19 °C): refused.
    message = (f"^T_C must be <= 962\\.08 °C; got {re.escape(repr(T_C))}: to five significant digits, above it "
               r"the continued ice saturation pressure correlation falls\.$")
    with pytest.raises(ValueError, match=message):
        PE.ice_saturation_pressure(T_C)
    with pytest.raises(ValueError, match=message):
        PE.ice_saturation_pressure(np.array([-20.0, T_C]))


def test_ice_pressure_rises_to_the_peak():
    T = np.linspace(900.0, T_HIGH - 0.01, 50)
    p = PE.ice_saturation_pressure(T)
    assert np.all(np.diff(p) > 0) and p[-1] == pytest.approx(1.914e9, rel=1e-3)


# Each bound a refusal prints is the one applied: the value printed runs, the next double
# outside it is refused; so is a temperature of the correlation's own range beyond the rounded
# bound (the last row).
@pytest.mark.parametrize("fn, name, unit, inside, outside", [
    (PE.ice_saturation_pressure, "T_C", "°C", T_LOW, math.nextafter(T_LOW, -math.inf)),
    (PE.ice_saturation_pressure, "T_C", "°C", T_HIGH, math.nextafter(T_HIGH, math.inf)),
    (PE.ice_temperature_from_pressure, "P", "Pa", P_HIGH, math.nextafter(P_HIGH, math.inf)),
    (PE.ice_saturation_pressure, "T_C", "°C", T_LOW, -265.652),
])
def test_ice_bounds_are_applied_as_printed(fn, name, unit, inside, outside):
    assert math.isfinite(fn(inside))
    with pytest.raises(ValueError) as err:
        fn(outside)
    m = re.match(rf"^{name} must be (<=|>=) (\S+) {unit}; got (\S+): ", str(err.value))
    assert m, str(err.value)
    assert float(m[2]) == inside and m[2] == repr(inside)  # the bound exactly, as a value is written
    assert m[3] == repr(outside)


def test_the_inverse_bounds_are_the_correlation_at_its_bounds():
    assert PE.ice_saturation_pressure(T_HIGH) == P_HIGH
    # At the lower bound the pressure is the smallest positive double: the inverse refuses only
    # P <= 0 below (the next double down from it is 0.0).
    assert PE.ice_saturation_pressure(T_LOW) == 5e-324 == math.nextafter(0.0, 1.0)
    with pytest.raises(ValueError, match=r"^P must be > 0 Pa; got 0\.0\.$"):
        PE.ice_temperature_from_pressure(math.nextafter(5e-324, 0.0))
    # The curve is flat at the top to within the rounding of its sum: no temperature below the
    # bound gives more than the bound's own pressure.
    T = _inward(T_HIGH, 20000)
    assert PE.ice_saturation_pressure(T).max() == P_HIGH


def _inward(x, n):
    """x and the n - 1 doubles next to it toward zero (inward for both bounds)."""
    return (np.array([x]).view(np.int64) - np.arange(n)).view(np.float64)


A = np.array([-21.2144006, 27.3203819, -6.10598130])
B = np.array([0.00333333333, 1.20666667, 1.70333333])


def _conditioning_allowance(T, p):
    """How far the temperature may come back, K: the pressure known to the rounding of ln p (its
    terms' size) and, among the smallest doubles, to half their spacing; the root converged to
    1e-12 of the absolute temperature."""
    theta = (T + 273.15) / 273.16
    terms = np.abs(A[:, None] * theta ** (B[:, None] - 1.0)).sum(axis=0)
    slope = (A[:, None] * (B[:, None] - 1.0) * theta ** (B[:, None] - 2.0)).sum(axis=0) / 273.16  # d ln p / dT
    rounding = 8 * np.finfo(float).eps * terms + 0.5 * (5e-324 / p)
    return 2e-12 * (T + 273.15) + 2.0 * rounding / np.abs(slope)


def test_every_pressure_of_the_correlation_goes_back_through_the_inverse():
    T = np.concatenate([np.linspace(T_LOW, T_HIGH, 200001), np.linspace(930.0, T_HIGH, 3209),
                        _inward(T_LOW, 2000), _inward(T_HIGH, 2000)])
    p = PE.ice_saturation_pressure(T)
    assert np.all(p > 0) and p.max() == P_HIGH
    back = PE.ice_temperature_from_pressure(p)  # refused as a whole if any one were
    assert np.all((back >= T_LOW) & (back <= T_HIGH))
    err = np.abs(back - T)
    assert np.all(err <= _conditioning_allowance(T, p)), T[np.argmax(err / _conditioning_allowance(T, p))]
    assert PE.ice_temperature_from_pressure(PE.ice_saturation_pressure(950.0)) == pytest.approx(950.0, abs=1e-9)


# What each kind of argument gives, as the overloads of the stubs say (the checked mode holds the
# calls to them): a number, NumPy's real scalars among them, a float; a sequence or an array, a
# 0-d array too, an array of its shape. (temperature in °C, pressure in Pa, what both give)
ARGUMENT_KINDS = [
    (-20.0, 100.0, float), (-20, 100, float), (np.float32(-20.0), np.float32(100.0), float),
    (np.float64(-20.0), np.float64(100.0), float), (np.int64(-20), np.int64(100), float),
    ([-40.0, -30.0], [10.0, 100.0], np.ndarray), ((-40, -30), (10, 100), np.ndarray),
    (np.array(-20.0), np.array(100.0), np.ndarray), (np.arange(-40, -20, 10), np.arange(10, 30, 10), np.ndarray),
]


@pytest.mark.parametrize("T_C, P, kind", ARGUMENT_KINDS)
def test_a_number_gives_a_float_and_an_array_an_array(T_C, P, kind):
    for fn, value in ((PE.ice_saturation_pressure, T_C), (PE.ice_temperature_from_pressure, P)):
        out = fn(value)
        assert type(out) is kind
        if kind is np.ndarray:
            assert out.shape == np.shape(value) and out.dtype == np.float64


def test_ice_pressure_nan_and_type():
    assert math.isnan(PE.ice_saturation_pressure(math.nan))
    out = PE.ice_saturation_pressure(np.array([math.nan, -40.0]))
    assert math.isnan(out[0]) and out[1] == PE.ice_saturation_pressure(-40.0)
    with pytest.raises(TypeError, match=r"^Argument 'T_C' has incorrect type \(expected float, got str\)$"):
        PE.ice_saturation_pressure("cold")


@pytest.mark.parametrize("P", [1e-20, 1e-5, 0.054773, 12.8412, 611.657, 1.0e4, 1.0e9])
def test_ice_temperature_inverts_the_pressure(P):
    T = PE.ice_temperature_from_pressure(P)
    assert PE.ice_saturation_pressure(T) == pytest.approx(P, rel=1e-9)


def test_ice_temperature_errors():
    assert PE.ice_temperature_from_pressure(611.657) == pytest.approx(0.01, abs=1e-9)
    assert math.isnan(PE.ice_temperature_from_pressure(math.nan))
    # One name, the parameter's, in every message.
    for P in (0.0, -1.0, -math.inf):
        with pytest.raises(ValueError, match=f"^P must be > 0 Pa; got {P!r}\\.$"):
            PE.ice_temperature_from_pressure(P)
    for P in (1e10, math.inf):
        with pytest.raises(ValueError, match=f"^P must be <= 1913910532\\.3624926 Pa; got {P!r}: the ice saturation "
                                             r"pressure at 962\.08 °C, the highest temperature of the correlation\.$"):
            PE.ice_temperature_from_pressure(P)


def test_class_is_plain_and_replaceable(monkeypatch):
    assert type(PE) is type and PE.__mro__ == (PE, object)
    assert PE.__module__ == "kelvane.core.phase_equilibrium"
    assert pe.__all__ == ["PhaseEquilibrium"]
    assert PE.ice_saturation_pressure is pe._NATIVE_ICE_SATURATION_PRESSURE
    assert PE.water_activity_sorption is pe._NATIVE_WATER_ACTIVITY_SORPTION
    monkeypatch.setattr(PE, "ice_saturation_pressure", staticmethod(lambda T: 1.0))
    assert PE.ice_saturation_pressure(-40.0) == 1.0
    assert PE.ice_saturation_pressure is not pe._NATIVE_ICE_SATURATION_PRESSURE


# -------------------------------------------------------------------- sorption

GAB = {"Xm": 0.06, "C": 10.0, "K": 0.9}
BET = {"Xm": 0.05, "C": 16.0}
OSWIN = {"A": 0.08, "B": 0.6}
SHIFTED = dict(GAB, Qst_J_mol=5000.0, T_ref_C=25.0)


@pytest.mark.parametrize("model,params", [("gab", GAB), ("bet", BET), ("oswin", OSWIN), ("gab", SHIFTED)])
@pytest.mark.parametrize("a_w", [0.0, 0.05, 0.2, 0.45, 0.7, 0.9])
@pytest.mark.parametrize("T_C", [25.0, 40.0])
def test_isotherm_round_trip(model, params, a_w, T_C):
    X = PE.moisture_from_water_activity(a_w, model, params, T_C)
    assert X >= 0.0
    assert PE.water_activity_sorption(X, model, params, T_C) == pytest.approx(a_w, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("model,params", [("gab", GAB), ("bet", BET), ("oswin", OSWIN)])
def test_isotherm_moisture_rises_with_activity(model, params):
    X = [PE.moisture_from_water_activity(a, model, params, 20.0) for a in np.linspace(0.0, 0.95, 40)]
    assert np.all(np.diff(X) > 0)


def test_isotherm_landmarks():
    # BET: the monolayer is reached at a = 1 / (1 + sqrt(C)); Oswin: X = A at a = 0.5.
    a_m = 1.0 / (1.0 + math.sqrt(BET["C"]))
    assert PE.moisture_from_water_activity(a_m, "bet", BET, 20.0) == pytest.approx(BET["Xm"], rel=1e-12)
    assert PE.water_activity_sorption(BET["Xm"], "bet", BET, 20.0) == pytest.approx(a_m, rel=1e-12)
    assert PE.water_activity_sorption(OSWIN["A"], "oswin", OSWIN, 20.0) == pytest.approx(0.5, rel=1e-12)
    # Without Qst and T_ref the isotherm does not depend on temperature.
    assert PE.water_activity_sorption(0.05, "gab", GAB, -20.0) == PE.water_activity_sorption(0.05, "gab", GAB, 60.0)
    # With them, a warmer product holds the same moisture at a higher activity.
    assert PE.water_activity_sorption(0.05, "gab", SHIFTED, 40.0) > PE.water_activity_sorption(0.05, "gab", SHIFTED, 25.0)


def test_activity_is_not_clipped():
    X_at_one = PE.moisture_from_water_activity(1.0, "gab", GAB, 20.0)
    assert PE.water_activity_sorption(2.0 * X_at_one, "gab", GAB, 20.0) > 1.0
    assert math.isnan(PE.water_activity_sorption(math.nan, "gab", GAB, 20.0))
    assert PE.water_activity_sorption(0.0, "oswin", OSWIN, 20.0) == 0.0


@pytest.mark.parametrize("call,message", [
    (lambda: PE.water_activity_sorption(0.05, "GAB", GAB, 20.0),
     "Unknown sorption model 'GAB'. Expected: gab, bet, oswin."),
    (lambda: PE.moisture_from_water_activity(0.5, "henderson", GAB, 20.0),
     "Unknown sorption model 'henderson'. Expected: gab, bet, oswin."),
    (lambda: PE.water_activity_sorption(0.05, "gab", {"Xm": 0.06}, 20.0),
     "Sorption model 'gab' requires parameters ['C', 'K', 'Xm']; missing ['C', 'K']."),
    (lambda: PE.water_activity_sorption(0.05, "bet", {}, 20.0),
     "Sorption model 'bet' requires parameters ['C', 'Xm']; missing ['C', 'Xm']."),
    (lambda: PE.water_activity_sorption(0.05, "oswin", {"A": 0.1}, 20.0),
     "Sorption model 'oswin' requires parameters ['A', 'B']; missing ['B']."),
    (lambda: PE.water_activity_sorption(0.05, "gab", dict(GAB, Xm=0.0), 20.0),
     "Sorption parameter 'Xm' must be > 0; got 0.0."),
    (lambda: PE.water_activity_sorption(0.05, "bet", dict(BET, C=-1.0), 20.0),
     "Sorption parameter 'C' must be > 0; got -1.0."),
    (lambda: PE.water_activity_sorption(0.05, "gab", dict(GAB, K=1.0), 20.0),
     "Sorption parameter 'K' must be in (0, 1); got 1.0."),
    (lambda: PE.water_activity_sorption(0.05, "oswin", dict(OSWIN, B=math.nan), 20.0),
     "Sorption parameter 'B' must be > 0; got nan."),
    # Moistures and constants that take the isotherm out of the double range (NaN and inf before).
    (lambda: PE.water_activity_sorption(1e308, "gab", GAB, 20.0),
     "X = 1e+308 takes the water activity out of the floating-point range (nan)."),
    (lambda: PE.water_activity_sorption(0.05, "gab", dict(GAB, K=5e-324), 20.0),
     "K = 5e-324 takes the water activity out of the floating-point range (inf)."),
    (lambda: PE.moisture_from_water_activity(0.3, "gab", dict(GAB, Xm=1e308), 20.0),
     "Xm = 1e+308 takes the moisture content out of the floating-point range (inf)."),
    (lambda: PE.water_activity_sorption(-0.01, "gab", GAB, 20.0), "Moisture content must be >= 0; got -0.01."),
    (lambda: PE.moisture_from_water_activity(1.5, "gab", GAB, 20.0), "Water activity must be in [0, 1]; got 1.5."),
    (lambda: PE.moisture_from_water_activity(1.0, "bet", BET, 20.0),
     "Water activity 1.0 is outside the range of the 'bet' isotherm."),
    (lambda: PE.water_activity_sorption(0.05, "gab", SHIFTED, -274.0),
     "T_C = -274.0 °C is at or below absolute zero (-273.15 °C)."),
    # The isotherm's own Celsius offset (273.16) would have taken -273.155 °C.
    (lambda: PE.water_activity_sorption(0.05, "gab", SHIFTED, -273.155),
     "T_C = -273.155 °C is at or below absolute zero (-273.15 °C)."),
])
def test_sorption_messages(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == message


def test_sorption_argument_types():
    with pytest.raises(TypeError, match=r"^Argument 'T_C' has incorrect type \(expected float, got NoneType\)$"):
        PE.water_activity_sorption(0.05, "gab", GAB, None)
    with pytest.raises(TypeError, match=r"^Argument 'model' has incorrect type \(expected str, got int\)$"):
        PE.water_activity_sorption(0.05, 1, GAB, 20.0)
    with pytest.raises(TypeError, match=r"^Argument 'params' has incorrect type \(expected dict, got list\)$"):
        PE.water_activity_sorption(0.05, "gab", [], 20.0)


@pytest.mark.parametrize("model", ["\ud800", "gab\udcff"])
def test_sorption_model_utf8_cannot_hold_is_unknown(model):
    with pytest.raises(ValueError, match="^Unknown sorption model '.*'. Expected: gab, bet, oswin.$"):
        PE.water_activity_sorption(0.05, model, {}, 20.0)
