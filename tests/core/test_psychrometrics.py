"""Moist-air properties, moist-air states and the PMV/PPD comfort index."""
import dataclasses
import inspect
import math
import re

import numpy as np
import pytest

import kelvane.core.psychrometrics as psy

CoolProp = pytest.importorskip("CoolProp.CoolProp")

NAN = float("nan")


def chart(T_db, key, value, P=101325.0):
    """Moist-air state from the real-gas formulation behind the ASHRAE chart.

    ASHRAE RP-1485 (Herrmann, Kretzschmar & Gatley 2009) as CoolProp's HAPropsSI
    evaluates it; the perfect-gas relations used here are expected within the
    0.7 % that ASHRAE Fundamentals ch. 1 quotes (Kuehn et al. 1998).
    """
    args = ("T", T_db + 273.15, "P", P, key, value)
    ha = CoolProp.HAPropsSI
    return {
        "w": ha("W", *args),
        "h": ha("H", *args) / 1000.0,
        "T_wb": ha("B", *args) - 273.15,
        "T_dp": ha("D", *args) - 273.15,
        "v": ha("V", *args),
        "rh": ha("R", *args),
    }


# ------------------------------------------------------------ saturation pressure


def test_saturation_over_water_follows_iapws95_from_triple_point_to_200C():
    # Saturation pressure of IAPWS-95 (Wagner & Pruss 2002), evaluated by CoolProp.
    temps = np.linspace(0.01, 200.0, 200)
    ref = np.array([CoolProp.PropsSI("P", "T", t + 273.15, "Q", 0, "Water") for t in temps])
    ours = np.array([psy.saturated_vapor_pressure(t) for t in temps])
    np.testing.assert_allclose(ours, ref, rtol=3e-4)


@pytest.mark.parametrize(
    "T_c, p_ref, source",
    [
        (26.85, 3536.58941, "IAPWS-IF97 verification value, T = 300 K"),
        (0.01, 611.657, "IAPWS triple-point pressure"),
        (100.0, 101418.0, "IAPWS-95 table, 100 C"),
        (200.0, 1554900.0, "IAPWS-95 table, 200 C"),
    ],
)
def test_saturation_over_water_matches_published_points(T_c, p_ref, source):
    assert psy.saturated_vapor_pressure(T_c) == pytest.approx(p_ref, rel=3e-4), source


@pytest.mark.parametrize(
    "T_k, p_ref",
    # IAPWS R14-08(2011), sublimation pressure of ice Ih (Wagner, Riethmann,
    # Feistel & Harvey 2011), values as published for these temperatures.
    [(180.0, 0.00539278), (230.0, 8.94735), (250.0, 76.0127), (273.0, 603.646)],
)
def test_saturation_over_ice_matches_iapws_sublimation_pressure(T_k, p_ref):
    assert psy.saturated_vapor_pressure(T_k - 273.15) == pytest.approx(p_ref, rel=5e-4)


def test_saturation_switches_from_water_to_ice_below_zero():
    at_zero = psy.saturated_vapor_pressure(0.0)
    below = psy.saturated_vapor_pressure(-1e-12)
    assert at_zero == pytest.approx(611.21, abs=0.01)  # liquid water at 0 C
    assert below == pytest.approx(611.15, abs=0.01)  # ice just below
    assert 0.05 < at_zero - below < 0.07


def test_saturation_range_ends_are_inclusive():
    assert psy.saturated_vapor_pressure(-100.0) == pytest.approx(0.0014051, rel=1e-4)
    assert psy.saturated_vapor_pressure(200) == pytest.approx(1.5551e6, rel=1e-4)
    for T in (-100.0001, 200.0001, NAN, math.inf):
        with pytest.raises(ValueError, match="out of ASHRAE saturation correlation range"):
            psy.saturated_vapor_pressure(T)


# ---------------------------------------------------------- chart properties


@pytest.mark.parametrize(
    "T_db, rh", [(25.0, 0.5), (20.0, 0.5), (35.0, 0.4), (30.0, 0.9), (45.0, 0.2), (0.0, 0.8), (-10.0, 0.5)])
def test_state_from_rh_agrees_with_the_psychrometric_chart(T_db, rh):
    s = psy.from_db_rh(T_db, rh)
    ref = chart(T_db, "R", rh)
    assert s.w == pytest.approx(ref["w"], rel=7e-3)
    assert s.h == pytest.approx(ref["h"], abs=0.3)
    assert s.v == pytest.approx(ref["v"], rel=1e-3)
    assert s.T_dp == pytest.approx(ref["T_dp"], abs=0.02)
    # Below 0 C the chart's wet bulb is an ice bulb; the balance here uses water.
    assert s.T_wb == pytest.approx(ref["T_wb"], abs=0.11 if T_db > 0 else 0.15)


def test_single_property_functions_compose_to_the_chart_state():
    # 25 C, 50 %: chart reading w 9.9 g/kg, h 50.3 kJ/kg, v 0.858 m3/kg, dew point 13.9 C.
    p_w = 0.5 * psy.saturated_vapor_pressure(25.0)
    w = psy.mixing_ratio(p_w)
    ref = chart(25.0, "R", 0.5)
    assert w == pytest.approx(ref["w"], rel=7e-3)
    assert psy.enthalpy(25.0, w) == pytest.approx(ref["h"], abs=0.3)
    assert psy.specific_volume(25.0, w) == pytest.approx(ref["v"], rel=1e-3)
    assert psy.dew_point(25.0, 0.5) == pytest.approx(ref["T_dp"], abs=0.02)
    assert psy.relative_humidity(25.0, w) == pytest.approx(0.5, rel=1e-12)
    assert psy.vapor_pressure_from_mixing_ratio(w) == pytest.approx(p_w, rel=1e-12)


def test_state_from_dry_and_wet_bulb_agrees_with_the_chart():
    # A sling-psychrometer reading of 40 C dry bulb and 20 C wet bulb at 101.325 kPa.
    s = psy.from_db_wb(40.0, 20.0)
    ref = chart(40.0, "B", 20.0 + 273.15)
    assert s.T_wb == 20.0
    assert s.w == pytest.approx(ref["w"], rel=1e-2)
    assert s.h == pytest.approx(ref["h"], abs=0.3)
    assert s.rh == pytest.approx(ref["rh"], abs=0.002)
    assert s.T_dp == pytest.approx(ref["T_dp"], abs=0.2)
    assert s.v == pytest.approx(ref["v"], rel=1e-3)


def test_frost_point_below_zero_uses_the_ice_equation():
    assert psy.dew_point(-10.0, 0.5) == pytest.approx(chart(-10.0, "R", 0.5)["T_dp"], abs=0.01)
    assert psy.saturated_vapor_pressure(psy.dew_point(-10.0, 0.5)) == pytest.approx(
        0.5 * psy.saturated_vapor_pressure(-10.0), rel=1e-9)


def test_closed_form_values():
    assert psy.enthalpy(25.0, 0.01) == pytest.approx(50.625, rel=1e-15)
    assert psy.enthalpy(0, 0) == 0.0
    assert psy.latent_heat_vaporization(0) == 2501.0
    assert psy.latent_heat_vaporization(20.0) == pytest.approx(2501.0 - 47.04, rel=1e-15)
    assert psy.latent_heat_vaporization(100.0) == pytest.approx(2501.0 - 280.0, rel=1e-15)
    assert psy.specific_volume(20.0, 0.0) == pytest.approx(0.830506, rel=1e-6)
    assert psy.mixing_ratio(0.0) == 0.0 and psy.vapor_pressure_from_mixing_ratio(0.0) == 0.0


def test_pressure_enters_every_property_but_the_dew_point():
    low = 80000.0
    assert psy.saturation_mixing_ratio(25.0, low) > psy.saturation_mixing_ratio(25.0)
    assert psy.mixing_ratio(1500.0, P=low) > psy.mixing_ratio(1500.0)
    assert psy.vapor_pressure_from_mixing_ratio(0.01, low) < psy.vapor_pressure_from_mixing_ratio(0.01)
    assert psy.relative_humidity(25.0, 0.01, low) < psy.relative_humidity(25.0, 0.01)
    assert psy.specific_volume(25.0, 0.01, low) > psy.specific_volume(25.0, 0.01)
    assert psy.dew_point(25.0, 0.5, low) == psy.dew_point(25.0, 0.5)


def test_saturation_humidity_ratio_limit_near_boiling():
    assert psy.saturation_mixing_ratio(25.0) == pytest.approx(0.020081, rel=1e-4)
    assert psy.saturation_mixing_ratio(99.96) > 0
    with pytest.raises(ValueError, match="pressure must exceed saturation"):
        psy.saturation_mixing_ratio(99.98)


def test_relative_humidity_reads_a_small_excess_as_saturated():
    p_ws = psy.saturated_vapor_pressure(25.0)
    assert psy.relative_humidity(25.0, psy.mixing_ratio(1.00005 * p_ws)) == 1.0
    assert psy.relative_humidity(25.0, 0.01) == pytest.approx(0.50592, rel=1e-4)
    assert math.isnan(psy.relative_humidity(25.0, NAN))


# ------------------------------------------------------------ saturated and dry air


@pytest.mark.parametrize("T", [-20.0, 5.0, 25.0, 45.0])
def test_saturated_air_has_dew_point_and_wet_bulb_at_the_dry_bulb(T):
    s = psy.from_db_rh(T, 1.0)
    assert s.T_wb == pytest.approx(T, abs=1e-9)
    assert s.T_dp == pytest.approx(T, abs=1e-6)
    assert s.w == pytest.approx(psy.saturation_mixing_ratio(T), rel=1e-12)
    wb = psy.from_db_wb(T, T)
    assert wb.w == pytest.approx(psy.saturation_mixing_ratio(T), rel=1e-12)
    assert wb.rh == pytest.approx(1.0, abs=1e-12)


def test_dew_point_of_saturated_air_at_bracket_end_is_exact():
    assert psy.dew_point(25.0, 1.0) == 25.0


def test_dry_air():
    s = psy.from_db_rh(25.0, 0.0)
    assert s.w == 0.0 and s.T_dp == -100.0
    assert s.T_wb == pytest.approx(8.27, abs=0.01)
    assert psy.dew_point(150.0, 0) == -100.0
    assert psy.from_db_w(60.0, 0.0).T_wb == pytest.approx(21.25, abs=0.01)


@pytest.mark.parametrize("T_db, T_wb", [(25.0, 18.0), (35.0, 20.0), (10.0, 4.0), (-5.0, -7.0)])
def test_wet_bulb_round_trip(T_db, T_wb):
    s = psy.from_db_wb(T_db, T_wb)
    back = psy.from_db_w(T_db, s.w)
    assert back.T_wb == pytest.approx(T_wb, abs=1e-8)
    assert back.rh == pytest.approx(s.rh, rel=1e-12)
    assert psy._wet_bulb_from_w(T_db, s.w, 101325.0) == pytest.approx(T_wb, abs=1e-8)


def test_from_db_w_and_from_db_rh_give_the_same_state():
    a = psy.from_db_rh(25.0, 0.5)
    b = psy.from_db_w(25.0, a.w)
    for f in ("T_wb", "T_dp", "rh", "h", "v", "rho"):
        assert getattr(b, f) == pytest.approx(getattr(a, f), rel=1e-9)


# --------------------------------------------------------------------- record


def test_state_record():
    s = psy.from_db_rh(25.0, 0.5)
    cls = psy.PsychrometricState
    assert dataclasses.is_dataclass(cls) and cls.__module__ == "kelvane.core.psychrometrics"
    assert [f.name for f in dataclasses.fields(cls)] == ["T_db", "T_wb", "T_dp", "rh", "w", "h", "v", "rho"]
    assert cls.__doc__ == "Complete moist-air state."
    assert cls.density.__doc__ == "Moist-air density (kg/m³) = (1 + w) / v."
    assert s.density == s.rho == (1 + s.w) / s.v
    assert all(type(getattr(s, f)) is float for f in ("T_db", "T_wb", "T_dp", "rh", "w", "h", "v", "rho"))
    with pytest.raises(dataclasses.FrozenInstanceError):
        s.T_db = 30.0
    twin = cls(**dataclasses.asdict(s))
    assert twin == s and hash(twin) == hash(s)
    own = cls(20.0, 15.0, 10.0, 0.5, 0.01, 45.0, 0.8, rho=9.0)
    assert own.rho == 9.0 and own.density == pytest.approx(1.01 / 0.8)
    with pytest.raises(TypeError):
        _ = s < twin


# -------------------------------------------------------------- comfort index


# ISO 7730:2005 Annex D, Table D.1: ta, tr (C), var (m/s), RH (%), met, clo, PMV, PPD (%).
ISO_7730_TABLE_D1 = [
    (22.0, 22.0, 0.10, 60, 1.2, 0.5, -0.75, 17),
    (27.0, 27.0, 0.10, 60, 1.2, 0.5, 0.77, 17),
    (27.0, 27.0, 0.30, 60, 1.2, 0.5, 0.44, 9),
    (23.5, 25.5, 0.10, 60, 1.2, 0.5, -0.01, 5),
    (23.5, 25.5, 0.30, 60, 1.2, 0.5, -0.55, 11),
    (19.0, 19.0, 0.10, 40, 1.2, 1.0, -0.60, 13),
    (23.5, 23.5, 0.30, 40, 1.2, 1.0, 0.12, 5),
    (23.0, 21.0, 0.10, 40, 1.2, 1.0, 0.05, 5),
    (23.0, 21.0, 0.30, 40, 1.2, 1.0, -0.16, 6),
    (22.0, 22.0, 0.10, 60, 1.6, 0.5, 0.05, 5),
    (27.0, 27.0, 0.10, 60, 1.6, 0.5, 1.17, 34),
    (27.0, 27.0, 0.30, 60, 1.6, 0.5, 0.95, 24),
]


@pytest.mark.parametrize("ta, tr, var, rh, met, clo, pmv, ppd", ISO_7730_TABLE_D1)
def test_pmv_ppd_reproduces_the_iso_7730_table(ta, tr, var, rh, met, clo, pmv, ppd):
    # The table rounds PMV to 0.01 and PPD to 1 %; it takes 273 for the kelvin
    # offset and its own vapour-pressure fit, which moves PMV by under 0.01.
    r = psy.pmv_ppd(ta, tr, var, rh / 100.0, met, clo)
    assert r["pmv"] == pytest.approx(pmv, abs=0.012)
    assert r["ppd"] == pytest.approx(ppd, abs=1.0)


def test_pmv_ppd_result_mapping():
    r = psy.pmv_ppd(25.0, 25.0, 0.1, 0.5, 1.0, 0.61)
    assert list(r) == ["pmv", "ppd"]
    assert type(r["pmv"]) is float and type(r["ppd"]) is float
    assert r["pmv"] == pytest.approx(-0.1583, abs=1e-4)
    assert r["ppd"] == pytest.approx(5.519, abs=1e-3)
    assert psy.pmv_ppd(t_air_c=25, t_mrt_c=25, v_air=0.1, rh=0.5, met=1, clo=0.61) == r


def test_external_work_only_lowers_the_internal_heat_production():
    still = psy.pmv_ppd(25.0, 25.0, 0.1, 0.5, 1.0, 0.61)
    working = psy.pmv_ppd(25.0, 25.0, 0.1, 0.5, 1.0, 0.61, w_mech=10.0)
    assert working["pmv"] == pytest.approx(-0.9155, abs=1e-4)
    assert working["ppd"] == pytest.approx(22.700, abs=1e-3)
    assert working["pmv"] < still["pmv"]


def test_pmv_regimes():
    # Nude in still air: the clothing is the skin, natural convection governs.
    assert psy.pmv_ppd(30.0, 30.0, 0.0, 0.4, 1.0, 0.0)["pmv"] == pytest.approx(0.6886, abs=1e-4)
    # Above 58.15 W/m2 of internal heat the sweating term enters.
    assert psy.pmv_ppd(26.0, 26.0, 0.2, 0.5, 2.0, 0.5)["pmv"] == pytest.approx(1.1324, abs=1e-4)
    # Cold radiant surroundings: the clothing-temperature bracket is widened once;
    # the vote is not clamped to the scale.
    cold = psy.pmv_ppd(20.0, -40.0, 0.1, 0.5, 1.0, 1.0)
    assert cold["pmv"] == pytest.approx(-6.385, abs=1e-3)
    assert cold["ppd"] == 100.0


def test_ppd_is_symmetric_with_a_floor_of_five_percent():
    votes = [psy.pmv_ppd(t, t, 0.1, 0.5, 1.2, 0.5) for t in np.linspace(18.0, 32.0, 29)]
    assert min(v["ppd"] for v in votes) >= 5.0
    for v in votes:
        p = v["pmv"]
        assert v["ppd"] == pytest.approx(100.0 - 95.0 * math.exp(-0.03353 * p**4 - 0.2179 * p**2), rel=1e-12)


@pytest.mark.parametrize("clo, f_cl", [(0.0, 1.0), (0.5, 1.1), (0.61, 1.111), (1.0, 1.15)])
def test_clothing_area_factor(clo, f_cl):
    assert psy._clothing_area_factor(clo) == pytest.approx(f_cl, rel=1e-12)


# ----------------------------------------------------------------- messages


def _msg(text):
    return "^" + re.escape(text) + "$"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: psy.saturated_vapor_pressure(250),
         "T = 250.0 °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        (lambda: psy.saturated_vapor_pressure(NAN),
         "T = nan °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        (lambda: psy.saturation_mixing_ratio(100.0),
         "P = 101325.0 Pa <= p_ws = 101418.7 Pa at T = 100.0 °C: pressure must exceed saturation"),
        (lambda: psy.mixing_ratio(-1.0), "p_w = -1.0 Pa < 0: vapor pressure cannot be negative"),
        (lambda: psy.mixing_ratio(101325.0), "P = 101325.0 Pa <= p_w = 101325.0 Pa: check pressure inputs"),
        (lambda: psy.mixing_ratio(500, 400), "P = 400.0 Pa <= p_w = 500.0 Pa: check pressure inputs"),
        (lambda: psy.vapor_pressure_from_mixing_ratio(-0.001), "w = -0.001 < 0: humidity ratio cannot be negative"),
        # The sign of w is looked at before the temperature.
        (lambda: psy.relative_humidity(500.0, -1e-05), "w = -1e-05 < 0: humidity ratio cannot be negative"),
        (lambda: psy.relative_humidity(25.0, psy.mixing_ratio(1.00015 * psy.saturated_vapor_pressure(25.0))),
         "rh = 1.000 > 1.0: inconsistent T_db/w input (supersaturated)"),
        (lambda: psy.dew_point(25.0, 1.1), "rh = 1.1 outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.dew_point(500.0, -0.5), "rh = -0.5 outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.dew_point(25.0, NAN), "rh = nan outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.dew_point(201.0, 0.5),
         "T = 201.0 °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        # Below the saturation pressure at -100 C: the root finder's own error.
        (lambda: psy.dew_point(-90.0, 0.1), "f(a) and f(b) must have different signs"),
        (lambda: psy.from_db_w(25.0, -0.001), "w = -0.001 < 0: humidity ratio cannot be negative"),
        (lambda: psy.from_db_w(25.0, 0.05), "rh = 2.379 > 1.0: inconsistent T_db/w input (supersaturated)"),
        (lambda: psy.from_db_rh(25.0, 1.5), "rh = 1.5 outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.from_db_rh(25.0, NAN), "rh = nan outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.from_db_rh(-150.0, 0.5),
         "T = -150.0 °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        (lambda: psy.from_db_wb(25.0, 26.0), "wet-bulb T = 26.0 °C > dry-bulb T = 25.0 °C: check sensor inputs"),
        (lambda: psy.from_db_wb(40.0, 10.0),
         "computed humidity ratio w = -0.00455 < 0 at T_db=40.0 °C, T_wb=10.0 °C"),
        (lambda: psy.pmv_ppd(25, 25, 0.1, 1.2, 1.0, 0.5),
         "rh = 1.2 outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.pmv_ppd(25, 25, -0.1, 0.5, 1.0, 0.5), "v_air = -0.1 < 0: air velocity cannot be negative"),
        (lambda: psy.pmv_ppd(25, 25, 0.1, 0.5, 0, 0.5), "met = 0.0 <= 0"),
        (lambda: psy.pmv_ppd(25, 25, 0.1, 0.5, 1.0, -0.5), "clo = -0.5 < 0"),
        # Several wrong arguments: the first test in the order rh, v_air, met, clo.
        (lambda: psy.pmv_ppd(25, 25, -1, 1.2, 0, -1), "rh = 1.2 outside [0, 1]: relative humidity must be in [0, 1]"),
        (lambda: psy.pmv_ppd(250, 25, 0.1, 0.5, 1.0, 0.5),
         "T = 250.0 °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        # A radiant field no clothing temperature balances within 30 widenings of the bracket.
        (lambda: psy.pmv_ppd(20.0, 5000.0, 0.1, 0.5, 1.0, 1.0), "f(a) and f(b) must have different signs"),
    ],
)
def test_value_error_messages(call, message):
    with pytest.raises(ValueError, match=_msg(message)):
        call()


@pytest.mark.parametrize(
    "T_db, w, shown, cause",
    [
        # The lower bracket end reaches -101 C.
        (-61.0, 1e-6, "T_db=-61.0 °C, w=0.00000",
         "T = -101.0 °C out of ASHRAE saturation correlation range [-100, 200] °C"),
        # Hot dry air: the wet-bulb depression would exceed 40 K.
        (70.0, 0.005, "T_db=70.0 °C, w=0.00500", "f(a) and f(b) must have different signs"),
        # Just above saturation, which relative_humidity still accepts.
        (25.0, 0.020082, "T_db=25.0 °C, w=0.02008", "f(a) and f(b) must have different signs"),
    ],
)
def test_wet_bulb_failures_are_wrapped_with_their_cause(T_db, w, shown, cause):
    message = f"wet-bulb solve failed for {shown}: check inputs"
    with pytest.raises(ValueError, match=_msg(message)) as info:
        psy.from_db_w(T_db, w)
    err = info.value
    assert type(err.__cause__) is ValueError and str(err.__cause__) == cause
    assert err.__context__ is err.__cause__ and err.__suppress_context__
    with pytest.raises(ValueError, match=_msg(message)) as direct:
        psy._wet_bulb_from_w(T_db, w, 101325.0)
    assert str(direct.value.__cause__) == cause


def test_wet_bulb_solve_at_the_boiling_limit_is_wrapped():
    # The upper bracket end lies where the saturation pressure exceeds 101325 Pa.
    message = "wet-bulb solve failed for T_db=99.98 °C, w=0.01000: check inputs"
    with pytest.raises(ValueError, match=_msg(message)) as info:
        psy.from_db_w(99.98, 0.01)
    assert str(info.value.__cause__) == (
        "P = 101325.0 Pa <= p_ws = 101346.3 Pa at T = 99.98000000100001 °C: pressure must exceed saturation")


def test_no_solve_in_the_wet_bulb_constructor():
    s = psy.from_db_wb(-61.0, -61.0)
    assert s.T_wb == -61.0 and s.rh == pytest.approx(1.0, abs=1e-12)


def test_division_by_zero_pressure():
    with pytest.raises(ZeroDivisionError, match="float division"):
        psy.specific_volume(20.0, 0.0, 0.0)


def test_coefficient_tables_and_private_helper():
    assert list(psy._SAT_LIQUID) == ["C8", "C9", "C10", "C11", "C12", "C13", "C14"]
    assert list(psy._SAT_ICE) == list(psy._SAT_LIQUID)
    assert psy._SAT_LIQUID["C13"] == 0.0 and psy._SAT_ICE["C8"] == -5674.5359
    assert psy._HFG_COEFFS == (2501.0, -2.36, 0.0016, -6e-05)
    t_k = 298.15
    assert math.exp(psy._ashrae_ln_pws(t_k, psy._SAT_LIQUID)) == psy.saturated_vapor_pressure(25.0)
    with pytest.raises(TypeError):
        psy._ashrae_ln_pws(t_k, list(psy._SAT_LIQUID.values()))
    partial = {k: v for k, v in psy._SAT_LIQUID.items() if k != "C11"}
    with pytest.raises(KeyError, match="C11"):
        psy._ashrae_ln_pws(t_k, partial)
    with pytest.raises(ZeroDivisionError, match="float division"):
        psy._ashrae_ln_pws(0.0, psy._SAT_LIQUID)


# --------------------------------------------------------- constants at call time


def _shifted(table, key, delta):
    out = dict(table)
    out[key] += delta
    return out


@pytest.mark.parametrize(
    "name, value, call, expected",
    [
        ("_CP_AIR", 1.0, lambda: psy.enthalpy(25.0, 0.01), 1.0 * 25.0 + 0.01 * (2501.0 + 1.86 * 25.0)),
        ("_HVAP_0", 2500.0, lambda: psy.enthalpy(25.0, 0.01), 1.006 * 25.0 + 0.01 * (2500.0 + 1.86 * 25.0)),
        ("_CP_VAPOUR", 2.0, lambda: psy.enthalpy(25.0, 0.01), 1.006 * 25.0 + 0.01 * (2501.0 + 2.0 * 25.0)),
        ("_RATIO_MW", 0.6, lambda: psy.mixing_ratio(1500.0), 0.6 * 1500.0 / (101325.0 - 1500.0)),
        ("_RATIO_MW", 0.6, lambda: psy.vapor_pressure_from_mixing_ratio(0.01), 101325.0 * 0.01 / (0.6 + 0.01)),
        ("_R_DRY_AIR", 287.0, lambda: psy.specific_volume(20.0, 0.0), 287.0 * 293.15 / 101325.0),
        ("_HFG_COEFFS", (2500.0, 0.0, 0.0, 0.0), lambda: psy.latent_heat_vaporization(20.0), 2500.0),
        ("_SAT_LIQUID", _shifted(psy._SAT_LIQUID, "C9", 0.01), lambda: psy.saturated_vapor_pressure(25.0),
         psy.saturated_vapor_pressure(25.0) * math.exp(0.01)),
        # The ice table plays no part above 0 C, the liquid table none below.
        ("_SAT_ICE", {}, lambda: psy.saturated_vapor_pressure(25.0), psy.saturated_vapor_pressure(25.0)),
        ("_SAT_LIQUID", {}, lambda: psy.saturated_vapor_pressure(-5.0), psy.saturated_vapor_pressure(-5.0)),
        # m = met * _MET_TO_WM2: 1 met at 60 W/m2 per met is 60/58.15 met at the standard value.
        ("_MET_TO_WM2", 60.0, lambda: psy.pmv_ppd(25.0, 25.0, 0.1, 0.5, 1.0, 0.61)["pmv"],
         psy.pmv_ppd(25.0, 25.0, 0.1, 0.5, 60.0 / 58.15, 0.61)["pmv"]),
        # The defaults of P were fixed when the module was loaded.
        ("_P_STD", 90000.0, lambda: psy.saturation_mixing_ratio(25.0), psy.saturation_mixing_ratio(25.0)),
    ],
)
def test_module_constants_are_read_when_a_function_runs(monkeypatch, name, value, call, expected):
    monkeypatch.setattr(psy, name, value)
    assert call() == pytest.approx(expected, rel=1e-12)


def test_edited_coefficient_tables_reach_every_dependent_property(monkeypatch):
    before = psy.from_db_rh(-10.0, 0.5)
    frost_before = psy.dew_point(5.0, 0.3)  # air above 0 C, frost point below
    monkeypatch.setitem(psy._SAT_ICE, "C9", psy._SAT_ICE["C9"] + 0.01)
    assert psy.saturated_vapor_pressure(-10.0) == math.exp(psy._ashrae_ln_pws(263.15, psy._SAT_ICE))
    assert psy.from_db_rh(-10.0, 0.5).w == pytest.approx(before.w * math.exp(0.01), rel=1e-4)
    frost = psy.dew_point(5.0, 0.3)
    assert frost < frost_before - 0.05
    assert psy.saturated_vapor_pressure(frost) == pytest.approx(0.3 * psy.saturated_vapor_pressure(5.0), rel=1e-9)


def test_clothing_and_air_constants_enter_the_comfort_index(monkeypatch):
    ref = psy.pmv_ppd(20.0, 20.0, 0.1, 0.5, 1.2, 1.0)
    monkeypatch.setattr(psy, "_CLO_TO_M2KW", 0.2)  # more insulation per clo: a warmer vote
    assert psy.pmv_ppd(20.0, 20.0, 0.1, 0.5, 1.2, 1.0)["pmv"] > ref["pmv"] + 0.1
    monkeypatch.undo()
    monkeypatch.setattr(psy, "_CP_AIR", 1.1)  # the wet-bulb balance of both directions
    s = psy.from_db_wb(30.0, 20.0)
    assert s.w == pytest.approx(
        psy.saturation_mixing_ratio(20.0) - 1.1 * 10.0 / psy.latent_heat_vaporization(20.0), rel=1e-15)
    assert psy.from_db_w(30.0, s.w).T_wb == pytest.approx(20.0, abs=1e-8)


# ------------------------------------------------------------ calling conventions


def test_public_names_without_a_list():
    assert not hasattr(psy, "__all__")
    for name in ("saturated_vapor_pressure", "saturation_mixing_ratio", "mixing_ratio",
                 "vapor_pressure_from_mixing_ratio", "relative_humidity", "enthalpy",
                 "latent_heat_vaporization", "dew_point", "specific_volume", "PsychrometricState",
                 "from_db_w", "from_db_rh", "from_db_wb", "pmv_ppd"):
        assert callable(getattr(psy, name))
    assert psy._P_STD == 101325.0 and psy._CLO_TO_M2KW == 0.155 and psy._MET_TO_WM2 == 58.15


@pytest.mark.parametrize(
    "fn, params",
    [
        (psy.saturated_vapor_pressure, "(T: float) -> float"),
        (psy.saturation_mixing_ratio, "(T: float, P: float = 101325.0) -> float"),
        (psy.mixing_ratio, "(p_w: float, P: float = 101325.0) -> float"),
        (psy.vapor_pressure_from_mixing_ratio, "(w: float, P: float = 101325.0) -> float"),
        (psy.relative_humidity, "(T_db: float, w: float, P: float = 101325.0) -> float"),
        (psy.enthalpy, "(T_db: float, w: float) -> float"),
        (psy.dew_point, "(T_db: float, rh: float, P: float = 101325.0) -> float"),
        (psy.specific_volume, "(T_db: float, w: float, P: float = 101325.0) -> float"),
        (psy.from_db_w, "(T_db: float, w: float, P: float = 101325.0) -> kelvane.core.psychrometrics.PsychrometricState"),
        (psy.from_db_rh, "(T_db: float, rh: float, P: float = 101325.0) -> kelvane.core.psychrometrics.PsychrometricState"),
        (psy.from_db_wb, "(T_db: float, T_wb: float, P: float = 101325.0) -> kelvane.core.psychrometrics.PsychrometricState"),
        (psy._wet_bulb_from_w, "(T_db, w, P)"),
        (psy.pmv_ppd, "(t_air_c: float, t_mrt_c: float, v_air: float, rh: float, met: float, clo: float, w_mech: float = 0.0) -> dict[str, float]"),
    ],
)
def test_signatures(fn, params):
    assert str(inspect.signature(fn)) == params


def test_argument_conversion():
    ref = psy.saturated_vapor_pressure(20.0)
    assert psy.saturated_vapor_pressure(20) == ref
    assert psy.saturated_vapor_pressure(np.float32(20.0)) == ref
    assert psy.saturated_vapor_pressure(T=np.int64(20)) == ref
    assert type(psy.saturated_vapor_pressure(np.float64(20.0))) is float
    with pytest.raises(TypeError, match=r"^Argument 'T' has incorrect type \(expected float, got str\)$"):
        psy.saturated_vapor_pressure("20")
    with pytest.raises(TypeError, match="Argument 'w'"):
        psy.enthalpy(20.0, np.array([0.01, 0.02]))
    with pytest.raises(TypeError):
        psy.enthalpy(20.0)
    with pytest.raises(TypeError):
        psy.dew_point(20.0, 0.5, pressure=1e5)
    # A bad argument is reported before anything is computed.
    with pytest.raises(TypeError, match="Argument 'P'"):
        psy.dew_point(500.0, 2.0, None)
