import csv
import math
import types
import typing

import pytest
from pydantic import ValidationError
from scipy.integrate import quad
from scipy.special import exp1, j0, j1, y0, y1

from kelvane import _typecheck
from kelvane.data import thermal_data_loader as loader
from kelvane.suites.thermal.heatpump import borehole_field as bf
from helpers import run_fresh_import

GAMMA = 0.5772156649015329
REQUIRED = dict(peak_cooling_rejection_kw=48.0, peak_heating_extraction_kw=40.0,
                design_fluid_max_c=35.0, design_fluid_min_c=-1.0)

# Three-pulse example: 60 kW cooling / 40 kW heating block loads, both COPs 4.
EXAMPLE = dict(qlc_kw=60, qlh_kw=40, cop_c=4.0, cop_h=4.0, plfm=0.3, eflh_c_h=800, eflh_h_h=300,
               k_ground_w_mk=2.0, alpha_m2_day=0.08, t_ground_c=15, t_wi_c=30, t_wo_c=35, fsc=1.05,
               rb=0.12, bore_diameter_m=0.15)


def scipy_g_factor(fo):
    """The cylindrical-source G-factor by SciPy quadrature over the whole half-line, for comparison:
    to b_max, on to 1e4, and the integrand's 1/b^2 tail beyond (1e-4, exact to about 1e-13)."""
    def f(b):
        return ((1.0 - math.exp(-b * b * fo)) * (y0(b) * j1(b) - j0(b) * y1(b))
                / (b * b * (j1(b) ** 2 + y1(b) ** 2)))
    b_max = max(8.0 / math.sqrt(fo), 40.0)
    near = quad(f, 1e-9, b_max, limit=1000)[0]
    far = quad(f, b_max, 1e4, limit=2000)[0]
    return (near + far + 1e-4) / math.pi ** 2


# ------------------------------------------------------------------ module surface

def test_public_names_and_bindings():
    assert bf.__all__ == ["BoreholeFieldInput", "BoreholeFieldResult", "GROUND_TYPES",
                          "load_ground_properties", "borehole_resistance", "ground_resistance_ils",
                          "short_pulse_resistance", "g_factor", "ground_resistance_cs",
                          "borefield_length", "borehole_field_sizing"]
    assert bf._EULER_GAMMA == GAMMA
    assert bf.math is math
    eng = loader.load_key_values("heat_pump_engineering")
    assert bf._ENG == eng and bf._GSHP_ENG == eng and bf._ENG is not bf._GSHP_ENG
    ignored = bf._pydantic_ignored_types()
    assert ignored[:2] == (property, types.LambdaType)
    assert ignored[2] is type(bf._pydantic_ignored_types)
    assert bf._pydantic_ignored_types() is not ignored
    for cls in (bf.BoreholeFieldInput, bf.BoreholeFieldResult):
        assert cls.__module__ == bf.__name__
        assert cls.model_config["extra"] == "forbid"
    assert bf.BoreholeFieldInput.__doc__ == "Vertical borefield design inputs (SI)."
    assert bf.BoreholeFieldResult.__doc__ == "Borefield sizing output."


# ------------------------------------------------------------------ input record

def test_input_defaults_come_from_the_data_set():
    rec = bf.BoreholeFieldInput(**REQUIRED)
    eng = bf._ENG
    keys = {"ground_k_w_mk": "ground_k_w_mk", "ground_alpha_m2_s": "ground_alpha_m2_s",
            "ground_temp_c": "ground_temp_c", "borehole_radius_m": "borehole_radius_m",
            "pipe_d_out_m": "borehole_pipe_d_out_m", "pipe_d_in_m": "borehole_pipe_d_in_m",
            "pipe_k_w_mk": "borehole_pipe_k_w_mk", "grout_k_w_mk": "borehole_grout_k_w_mk",
            "fluid_h_w_m2k": "borehole_fluid_h_w_m2k", "design_pulse_days": "borehole_design_pulse_days",
            "short_pulse_hours": "borehole_short_pulse_hours"}
    for field, key in keys.items():
        value = getattr(rec, field)
        assert type(value) is float and value == eng[key]
    assert rec.running_fraction_cooling == rec.running_fraction_heating == 0.5
    assert rec.borehole_depth_m == 100.0 and rec.borehole_resistance_m_kw is None
    fields = bf.BoreholeFieldInput.model_fields
    assert list(fields)[:11] == list(keys) and len(fields) == 19
    assert fields["ground_alpha_m2_s"].description == "Soil diffusivity [m²/s]"
    assert fields["borehole_resistance_m_kw"].description == (
        "Override R_b [m·K/W] (e.g. from a validated tool); defaults to the annulus model")
    with pytest.raises(ValidationError):
        bf.BoreholeFieldInput(peak_cooling_rejection_kw=48.0)


@pytest.mark.parametrize("field, value, message", [
    ("borehole_radius_m", 1.0, None),
    ("borehole_radius_m", 1.5, "value = 1.5 outside (0, 1]"),
    ("borehole_radius_m", 0, "value = 0.0 outside (0, 1]"),
    ("borehole_radius_m", float("nan"), "value = nan outside (0, 1]"),
    ("running_fraction_cooling", 1, None),
    ("running_fraction_heating", 0, "value = 0.0 outside (0, 1]"),
    ("ground_k_w_mk", 0, "value = 0.0 must be > 0"),
    ("ground_k_w_mk", -2.5, "value = -2.5 must be > 0"),
    ("ground_k_w_mk", 1e-9, None),
    ("ground_alpha_m2_s", float("nan"), None),
    ("peak_cooling_rejection_kw", "1e-05", None),
    ("borehole_depth_m", None, None),
    ("borehole_depth_m", 0, "value = 0.0 must be > 0"),
    ("borehole_resistance_m_kw", None, None),
    ("borehole_resistance_m_kw", 0, "value = 0.0 must be > 0"),
    ("short_pulse_hours", -0.00001, "value = -1e-05 must be > 0"),
    ("ground_temp_c", -40.0, None),
    ("design_fluid_min_c", -12.0, None),
])
def test_field_validators(field, value, message):
    args = {**REQUIRED, field: value}
    if message is None:
        rec = bf.BoreholeFieldInput(**args)
        got = getattr(rec, field)
        assert got is None if value is None else (math.isnan(got) or got == float(value))
    else:
        with pytest.raises(ValidationError) as exc:
            bf.BoreholeFieldInput(**args)
        (err,) = exc.value.errors()
        assert err["loc"] == (field,) and message in err["msg"]


def test_one_validation_error_lists_every_failure():
    with pytest.raises(ValidationError) as exc:
        bf.BoreholeFieldInput(**{**REQUIRED, "ground_k_w_mk": 0, "running_fraction_cooling": 2.0})
    assert [e["loc"] for e in exc.value.errors()] == [("ground_k_w_mk",), ("running_fraction_cooling",)]
    with pytest.raises(ValidationError) as exc:
        bf.BoreholeFieldInput(**REQUIRED, ground_k_wmk=2.0)
    assert exc.value.errors()[0]["type"] == "extra_forbidden"


def test_result_to_dict():
    values = dict(borehole_resistance_m_kw=0.1, ground_resistance_cooling_m_kw=0.2,
                  ground_resistance_heating_m_kw=0.2, short_pulse_resistance_m_kw=0.3,
                  cooling_length_m=1, heating_length_m=2.0, required_length_m=2.0,
                  governing_mode="heating", borehole_depth_m=100.0, number_of_boreholes=1)
    d = bf.BoreholeFieldResult(**values).to_dict()
    assert list(d) == list(values)
    assert d["cooling_length_m"] == 1.0 and type(d["cooling_length_m"]) is float
    assert type(d["number_of_boreholes"]) is int and d["governing_mode"] == "heating"


# ------------------------------------------------------------------ soil table

def test_ground_types_and_lookup_of_the_packaged_table():
    with open(loader._DATA_DIR / "ground_properties.csv", encoding="utf-8", newline="") as fh:
        rows = list(csv.DictReader(fh))
    assert bf.GROUND_TYPES == tuple(sorted(r["soil_type"] for r in rows))
    # The annotations of the lookup and of GROUND_TYPES name the packaged soil types.
    assert typing.get_args(bf.load_ground_properties.__annotations__["soil_type"]) == bf.GROUND_TYPES
    declared = eval(bf.__annotations__["GROUND_TYPES"], {"Literal": typing.Literal})  # noqa: S307
    assert typing.get_args(typing.get_args(declared)[0]) == bf.GROUND_TYPES
    assert bf.load_ground_properties(soil_type="granite") == {
        "soil_type": "granite", "k_w_mk": 3.0, "k_range_w_mk": "2.3-3.7", "rho_kg_m3": 2640.0,
        "diffusivity_m2_day": 0.107, "source": "ASHRAE HVAC Applications ch.35 (representative)"}


@pytest.fixture
def small_table(monkeypatch):
    rows = [
        {"soil_type": "Sand", "k_w_mk": " 2.5 ", "k_range_w_mk": "2-3", "rho_kg_m3": "1900",
         "diffusivity_m2_day": "0.08"},
        {"soil_type": "Clay", "k_w_mk": "1.1", "k_range_w_mk": "1-1.2", "rho_kg_m3": "1800",
         "diffusivity_m2_day": "0.05", "source": "first"},
        {"soil_type": "Clay", "k_w_mk": "9.9", "k_range_w_mk": "", "rho_kg_m3": "1",
         "diffusivity_m2_day": "1", "source": "second"},
        {"soil_type": "rock", "k_w_mk": "abc", "k_range_w_mk": "", "rho_kg_m3": "1",
         "diffusivity_m2_day": "1"},
    ]
    calls = []

    def fake(name):
        calls.append(name)
        return [dict(r) for r in rows]

    monkeypatch.setattr(bf, "load_thermal_table", fake)
    return calls


def test_lookup_rules(small_table):
    with _typecheck.suspended():  # a caller's table: soil types outside the packaged ones
        sand = bf.load_ground_properties("Sand")
        assert sand["k_w_mk"] == 2.5 and sand["source"] == ""
        assert bf.load_ground_properties("Clay")["source"] == "first"
    with pytest.raises(KeyError) as exc:
        bf.load_ground_properties("sand")
    assert exc.value.args[0] == "soil_type 'sand' not in ground_properties.csv"
    with pytest.raises(ValueError):
        bf.load_ground_properties("rock")
    assert small_table == ["ground_properties"] * 4
    with pytest.raises(TypeError):
        bf.load_ground_properties(3)
    assert len(small_table) == 4


# ------------------------------------------------------------------ borehole resistance

def test_borehole_resistance_reference_case():
    r_conv, r_wall = 1.0 / (2 * math.pi * 0.013 * 1000.0) / 2, math.log(0.016 / 0.013) / (4 * math.pi * 0.4)
    r_grout = math.log(0.075 / (math.sqrt(2) * 0.016)) / (2 * math.pi * 1.5)
    assert (round(r_conv, 6), round(r_wall, 6), round(r_grout, 6)) == (0.006121, 0.041309, 0.127146)
    got = bf.borehole_resistance(0.075, 0.032, 0.026, 0.4, 1.5, 1000.0)
    assert round(got, 6) == 0.174576
    assert bf.borehole_resistance(fluid_h_w_m2k=1000, grout_k_w_mk=1.5, pipe_k_w_mk=0.4, pipe_d_in_m=0.026,
                                  pipe_d_out_m=0.032, borehole_radius_m=0.075) == got
    # Between r_o and √2·r_o the grout term turns negative.
    grout = bf.borehole_resistance(0.02, 0.032, 0.026, 0.4, 1.5, 1000.0) - r_conv - r_wall
    assert grout == pytest.approx(-0.013096, abs=1e-6)
    # Equal diameters: no wall term.
    same = bf.borehole_resistance(0.075, 0.032, 0.032, 0.4, 1.5, 1000.0)
    assert same == pytest.approx(1.0 / (2 * math.pi * 0.016 * 1000.0) / 2 + r_grout, rel=1e-15)


@pytest.mark.parametrize("args, error", [
    ((0.016, 0.032, 0.026, 0.4, 1.5, 1000.0), ValueError),
    ((0.01, 0.032, 0.026, 0.4, 1.5, 1000.0), ValueError),
    ((0.075, 0.032, 0.026, 0.4, 1.5, 0.0), ZeroDivisionError),
    ((0.075, 0.032, 0.026, 0.0, 1.5, 1000.0), ZeroDivisionError),
    ((0.075, 0.032, 0.026, 0.4, 0.0, 1000.0), ZeroDivisionError),
    ((0.075, 0.0, 0.026, 0.4, 1.5, 1000.0), ValueError),
    ((0.075, 0.032, "0.026", 0.4, 1.5, 1000.0), TypeError),
])
def test_borehole_resistance_errors(args, error):
    with pytest.raises(error) as exc:
        bf.borehole_resistance(*args)
    if args[0] <= args[1] / 2:
        assert str(exc.value) == "pipe outer radius must be smaller than the borehole radius"


# ------------------------------------------------------------------ ground response

def test_line_source_reference_values():
    assert round(bf.ground_resistance_ils(2.0, 1e-6, 0.1, 2.5e6), 6) == 0.251884
    assert round(bf.ground_resistance_cs(2.0, 1e-6, 0.1, 2.5e6), 6) == 0.251884
    assert bf.ground_resistance_ils(1.0, 0.375, 1.0, 1.0) == pytest.approx(-0.013667, abs=1e-6)
    assert bf.ground_resistance_ils(time_s=2.5e6, borehole_radius_m=0.1, ground_alpha_m2_s=1e-6,
                                    ground_k_w_mk=2.0) == bf.ground_resistance_ils(2.0, 1e-6, 0.1, 2.5e6)


@pytest.mark.parametrize("x", [50.0, 1e3, 1e5])
def test_line_source_approaches_ingersoll_exponential_integral(x):
    # Ingersoll's line source at the borehole wall: E1(r²/4αt) / (4πk); the asymptote
    # drops terms of order 1/x.
    k, alpha, r_b = 2.0, 1e-6, 0.075
    t = x * r_b * r_b / (4 * alpha)
    exact = exp1(1.0 / x) / (4 * math.pi * k)
    assert bf.ground_resistance_ils(k, alpha, r_b, t) == pytest.approx(exact, abs=1.5 / x / (4 * math.pi * k))


@pytest.mark.parametrize("fn", [bf.ground_resistance_ils, bf.ground_resistance_cs])
@pytest.mark.parametrize("t, shown", [(0, "0.0"), (-5, "-5.0")])
def test_time_must_be_positive(fn, t, shown):
    with pytest.raises(ValueError, match=f"^time_s = {shown} <= 0$"):
        fn(2.0, 1e-6, 0.1, t)


def test_line_source_validity_and_arithmetic_errors():
    with pytest.raises(ValueError) as exc:
        bf.ground_resistance_ils(1.0, 0.25, 1.0, 1.0)
    assert str(exc.value) == ("4αt/r_b² = 1.000 < 1: line-source asymptotic form not valid; "
                              "use a longer design pulse")
    with pytest.raises(ValueError, match="-0.000 < 1"):
        bf.ground_resistance_ils(1.0, -1e-9, 1.0, 1.0)
    for fn in (bf.ground_resistance_ils, bf.ground_resistance_cs):
        with pytest.raises(ZeroDivisionError):
            fn(2.0, 1e-6, 0.0, 1e6)
        with pytest.raises(ZeroDivisionError):
            fn(0.0, 1e-6, 0.1, 2.5e6)
    with pytest.raises(ValueError, match=r"^Fourier number Fo = -1e-06 <= 0$"):
        bf.ground_resistance_cs(2.0, -1e-6, 1.0, 1.0)
    with pytest.raises(TypeError):
        bf.ground_resistance_ils("2.0", 1e-6, 0.1, 2.5e6)


@pytest.mark.parametrize("fo, expected, places", [
    (100.0, (math.log(400) - GAMMA) / (4 * math.pi), 12),
    (99.99, 0.4334, 4),
    (4.28, 0.2071, 4),
    (28.8, 0.3387, 4),
    (0.1, 0.0500, 4),
    (0.03, 0.0289, 4),
    (772.0, 0.593, 3),
    (94200.0, 0.976, 3),
])
def test_g_factor_values(fo, expected, places):
    assert round(bf.g_factor(fo), places) == round(expected, places)


@pytest.mark.parametrize("fo, chart", [(4.28, 0.21), (28.8, 0.34)])
def test_g_factor_against_the_ashrae_chart(fo, chart):
    # G-factor chart of ASHRAE Handbook HVAC Applications ch. 35, read to two decimals.
    assert abs(bf.g_factor(fo) - chart) < 0.006


@pytest.mark.parametrize("fo", [1e-4, 0.01, 0.04, 0.5, 2.37, 10.0, 60.0, 99.99])
def test_g_factor_matches_scipy_quadrature(fo):
    assert bf.g_factor(fo) == pytest.approx(scipy_g_factor(fo), rel=1e-8, abs=1e-12)
    assert bf._g_cs(fo) == pytest.approx(2 * math.pi * bf.g_factor(fo), rel=1e-14)


def test_g_factor_branches_and_edges():
    # The line-source asymptote from Fo = 100 on lies 0.0025 below the cylinder integral
    # there: the cylinder's next long-time term, (ln 4Fo - gamma + 1) / (8 pi Fo).
    gap = bf.g_factor(99.99) - bf.g_factor(100.0)
    assert gap == pytest.approx(0.0025, abs=1e-4)
    assert gap == pytest.approx((math.log(400.0) - GAMMA + 1.0) / (800.0 * math.pi), abs=1e-4)
    for fo, shown in [(0.0, "0.0"), (-1, "-1.0")]:
        for fn in (bf.g_factor, bf._g_cs):
            with pytest.raises(ValueError, match=rf"^Fourier number Fo = {shown} <= 0$"):
                fn(fo)
    assert math.isnan(bf.g_factor(float("nan")))
    with pytest.raises(TypeError):
        bf.g_factor("4.0")


def test_short_pulse_resistance():
    got = bf.short_pulse_resistance(2.0, 30 * 86400.0, 4 * 3600.0)
    assert round(got, 6) == 0.206621 and got == pytest.approx(math.log(180) / (8 * math.pi), rel=1e-15)
    assert bf.short_pulse_resistance(short_pulse_s=14400, ground_k_w_mk=2, design_pulse_s=2592000) == got
    with pytest.raises(ValueError) as exc:
        bf.short_pulse_resistance(2.0, 3600, 3600)
    assert str(exc.value) == "design_pulse_s = 3600.0 must exceed short_pulse_s = 3600.0"
    with pytest.raises(ZeroDivisionError):
        bf.short_pulse_resistance(2.0, 3600, 0)
    with pytest.raises(ValueError, match="math domain error"):
        bf.short_pulse_resistance(2.0, 3600, -1)
    with pytest.raises(ZeroDivisionError):
        bf.short_pulse_resistance(0.0, 3600, 60)


# ------------------------------------------------------------------ peak-load sizing

def tuned_input(**changes):
    """Inputs whose resistances come out as R_g = 0.25 and R_sp = 0.1875 (k = 1/4π)."""
    r_b = 0.075
    base = dict(REQUIRED, borehole_resistance_m_kw=0.125, ground_k_w_mk=1 / (4 * math.pi),
                design_pulse_days=1.0, short_pulse_hours=24.0 / math.exp(0.1875),
                ground_alpha_m2_s=math.exp(0.25 + GAMMA) * r_b * r_b / (4 * 86400.0),
                borehole_radius_m=r_b, ground_temp_c=15.0, borehole_depth_m=None)
    base.update(changes)
    return bf.BoreholeFieldInput(**base)


def test_peak_load_worked_example():
    inp = tuned_input()
    before = inp.model_dump()
    res = bf.borehole_field_sizing(inp)
    assert isinstance(res, bf.BoreholeFieldResult)
    assert res.ground_resistance_cooling_m_kw == pytest.approx(0.25, rel=1e-12)
    assert res.ground_resistance_heating_m_kw == res.ground_resistance_cooling_m_kw
    assert res.short_pulse_resistance_m_kw == pytest.approx(0.1875, rel=1e-12)
    assert res.borehole_resistance_m_kw == 0.125
    assert res.cooling_length_m == pytest.approx(1050.0, rel=1e-12)
    assert res.heating_length_m == pytest.approx(1093.75, rel=1e-12)
    assert res.required_length_m == res.heating_length_m
    assert (res.governing_mode, res.borehole_depth_m, res.number_of_boreholes) == ("heating", 100.0, 11)
    assert inp.model_dump() == before


def test_annulus_resistance_used_without_override():
    res = bf.borehole_field_sizing(inp=bf.BoreholeFieldInput(**REQUIRED))
    assert round(res.borehole_resistance_m_kw, 6) == 0.174576
    r_g = (math.log(4e-6 * 30 * 86400 / 0.075 ** 2) - GAMMA) / (8 * math.pi)
    assert res.ground_resistance_cooling_m_kw == pytest.approx(r_g, rel=1e-14)
    expected_c = 48000 * (0.174576199515448 + 0.5 * r_g + math.log(180) / (8 * math.pi)) / 20
    assert res.cooling_length_m == pytest.approx(expected_c, rel=1e-12)
    assert res.number_of_boreholes == math.ceil(res.required_length_m / 100.0)


def test_override_skips_the_annulus_model():
    # A pipe wider than the bore would fail the annulus model; the override never calls it.
    res = bf.borehole_field_sizing(tuned_input(pipe_d_out_m=0.5, borehole_resistance_m_kw=0.2))
    assert res.borehole_resistance_m_kw == 0.2
    with pytest.raises(ValueError, match="pipe outer radius"):
        bf.borehole_field_sizing(tuned_input(pipe_d_out_m=0.5, borehole_resistance_m_kw=None))


@pytest.mark.parametrize("t_max, t_min", [(15.0, -1.0), (35.0, 15.0), (35.0, 20.0), (10.0, -1.0)])
def test_fluid_temperatures_must_bracket_the_ground(t_max, t_min):
    with pytest.raises(ValueError) as exc:
        bf.borehole_field_sizing(tuned_input(design_fluid_max_c=t_max, design_fluid_min_c=t_min))
    assert str(exc.value) == ("design fluid temperatures must bracket the ground temperature "
                              "(t_max > T_0 > t_min)")


def test_resistance_error_comes_before_bracketing_error():
    inp = tuned_input(design_fluid_max_c=10.0, short_pulse_hours=48.0)
    with pytest.raises(ValueError, match="must exceed short_pulse_s"):
        bf.borehole_field_sizing(inp)


def test_tie_governing_mode_and_borehole_count():
    tie = bf.borehole_field_sizing(tuned_input(peak_heating_extraction_kw=48.0, design_fluid_min_c=-5.0))
    assert tie.cooling_length_m == tie.heating_length_m
    assert (tie.governing_mode, tie.required_length_m) == ("cooling", tie.cooling_length_m)
    required = bf.borehole_field_sizing(tuned_input()).required_length_m
    for depth, count in [(required / 4, 4), (required, 1), (2 * required, 1), (required / 4 * 1.0001, 4)]:
        res = bf.borehole_field_sizing(tuned_input(borehole_depth_m=depth))
        assert (res.number_of_boreholes, res.borehole_depth_m) == (count, depth)


def test_duck_typed_input():
    good = tuned_input().model_dump()
    # Negative loads are not a record's business here: the count still stays at one.
    neg = types.SimpleNamespace(**{**good, "peak_cooling_rejection_kw": -1.0, "peak_heating_extraction_kw": -1.0,
                                   "borehole_depth_m": 0.0})
    res = bf.borehole_field_sizing(neg)
    assert res.required_length_m < 0 and res.number_of_boreholes == 1 and res.borehole_depth_m == 100.0
    nan = types.SimpleNamespace(**{**good, "design_fluid_max_c": float("nan")})
    with pytest.raises(ValueError, match="NaN"):
        bf.borehole_field_sizing(nan)
    missing = dict(good)
    del missing["design_fluid_min_c"]
    with pytest.raises(AttributeError):
        bf.borehole_field_sizing(types.SimpleNamespace(**missing))


# ------------------------------------------------------------------ three-pulse length

def test_three_pulse_example():
    d = bf.borefield_length(**EXAMPLE)
    assert list(d) == ["cooling_length_m", "heating_length_m", "design_length_m", "qcond_kw", "qevap_kw",
                       "qa_kw", "rga", "rgm", "rgst", "rb", "fsc", "plfm", "g_f", "g_1", "g_2", "fo_f",
                       "fo_1", "fo_2"]
    assert all(type(v) is float for v in d.values())
    assert (d["qcond_kw"], d["qevap_kw"], round(d["qa_kw"], 5)) == (75.0, 30.0, -5.30822)
    assert [round(d[k], 3) for k in ("fo_f", "fo_1", "fo_2")] == [52340.148, 429.037, 2.370]
    assert (round(d["g_f"], 5), round(d["g_1"], 5), round(d["g_2"], 4)) == (0.92903, 0.54675, 0.1721)
    assert d["g_2"] == pytest.approx(scipy_g_factor(d["fo_2"]), rel=1e-8)
    assert (round(d["cooling_length_m"], 1), round(d["heating_length_m"], 1)) == (1200.3, 558.5)
    assert d["design_length_m"] == d["cooling_length_m"]
    assert (d["rb"], d["fsc"], d["plfm"]) == (0.12, 1.05, 0.3)
    assert d["rga"] == pytest.approx((d["g_f"] - d["g_1"]) / 2.0, rel=1e-15)
    # The same lengths from the closed form with the reported intermediates.
    bracket = 0.12 + d["rgm"] * 0.3 + d["rgst"] * 1.05
    l_c = (-d["qa_kw"] * 1000 * d["rga"] + 75000.0 * bracket) / (32.5 - 15)
    assert d["cooling_length_m"] == pytest.approx(l_c, rel=1e-12)


@pytest.mark.parametrize("changes, cooling, heating", [
    (dict(years=0), 1142.3, 639.7),
    (dict(years=10.9), 1200.3, 558.5),
    (dict(t_wi_c=10, t_wo_c=12), 0.0, 558.5),
    (dict(t_wh_c=20, t_wh_out_c=22), 1200.3, 0.0),
    (dict(t_wh_c=None, t_wh_out_c=None, tp_c=None), 1200.3, 558.5),
])
def test_three_pulse_variants(changes, cooling, heating):
    d = bf.borefield_length(**{**EXAMPLE, **changes})
    assert (round(d["cooling_length_m"], 1), round(d["heating_length_m"], 1)) == (cooling, heating)
    assert d["design_length_m"] == max(d["cooling_length_m"], d["heating_length_m"])
    if changes.get("years") == 0:
        assert d["rga"] == 0.0


def test_capacity_and_data_set_defaults(monkeypatch):
    base = bf.borefield_length(**EXAMPLE)
    equal = bf.borefield_length(**{**EXAMPLE, "qlh_kw": 60})
    assert equal["qa_kw"] == bf.borefield_length(**{**EXAMPLE, "qlh_kw": 60, "capacity_kw": 60})["qa_kw"]
    bigger = bf.borefield_length(**EXAMPLE, capacity_kw=120)
    assert bigger["qa_kw"] == pytest.approx(2 * base["qa_kw"], rel=1e-15)
    assert (bigger["qcond_kw"], bigger["qevap_kw"]) == (base["qcond_kw"], base["qevap_kw"])
    defaults = bf.borefield_length(**{**EXAMPLE, "rb": None, "bore_diameter_m": None})
    assert defaults["rb"] == bf._GSHP_ENG["gshp_default_borehole_resistance_w_mk"]
    assert defaults["fo_f"] == base["fo_f"]
    monkeypatch.setattr(bf, "_GSHP_ENG", {"gshp_bore_diameter_m": "0.3"})
    assert bf.borefield_length(**{**EXAMPLE, "bore_diameter_m": None})["fo_f"] == pytest.approx(base["fo_f"] / 4)
    with pytest.raises(KeyError, match="gshp_default_borehole_resistance_w_mk"):
        bf.borefield_length(**{**EXAMPLE, "rb": None})


@pytest.mark.parametrize("changes, error, message", [
    (dict(qlc_kw=0), ValueError, "block loads must be > 0"),
    (dict(qlh_kw=-1), ValueError, "block loads must be > 0"),
    (dict(cop_c=1.0), ValueError, "COP must be > 1"),
    (dict(plfm=0.0), ValueError, "PLFm = 0.0 outside (0, 1]"),
    (dict(plfm=float("nan")), ValueError, "PLFm = nan outside (0, 1]"),
    (dict(plfm=1.5), ValueError, "PLFm = 1.5 outside (0, 1]"),
    (dict(alpha_m2_day=0), ValueError, "ground conductivity / diffusivity must be > 0"),
    (dict(fsc=0), ValueError, "Fsc = 0.0 <= 0"),
    (dict(capacity_kw=0), ValueError, "capacity must be > 0"),
    (dict(peak_hours=0), ValueError, "Fourier number Fo = 0.0 <= 0"),
    (dict(bore_diameter_m=0), ZeroDivisionError, None),
    (dict(t_wi_c=15, t_wo_c=15), ValueError, "cooling driving potential ≈ 0: check temperatures"),
    (dict(t_wh_c=15, t_wh_out_c=15), ValueError, "heating driving potential ≈ 0: check temperatures"),
    (dict(t_wi_c=15, t_wo_c=15, t_wh_c=15, t_wh_out_c=15), ValueError,
     "cooling driving potential ≈ 0: check temperatures"),
    (dict(k_ground_w_mk="2.0"), TypeError, "k_ground_w_mk"),
    (dict(years="10"), TypeError, "years"),
    (dict(depth=3), TypeError, None),
])
def test_three_pulse_errors(changes, error, message):
    with pytest.raises(error) as exc:
        bf.borefield_length(**{**EXAMPLE, **changes})
    if error is ValueError:
        assert str(exc.value) == message
    elif message is not None:
        assert message in str(exc.value)


def test_three_pulse_edges():
    assert bf.borefield_length(**{**EXAMPLE, "plfm": 1.0})["plfm"] == 1.0
    # Exactly 1e-9 of driving potential is enough.
    d = bf.borefield_length(**{**EXAMPLE, "t_wi_c": 15, "t_wo_c": 15, "tp_c": 1e-9, "t_wh_c": 20})
    assert d["cooling_length_m"] > 0
    with pytest.raises(TypeError):
        bf.borefield_length(60, **{k: v for k, v in EXAMPLE.items() if k != "qlc_kw"})
    nan = bf.borefield_length(**{**EXAMPLE, "t_wi_c": float("nan")})
    assert math.isnan(nan["cooling_length_m"])
    with pytest.raises(OverflowError):
        bf.borefield_length(**EXAMPLE, years=10 ** 400)


# ------------------------------------------------------------------ loading


def write_data(tmp_path, drop_key=None, zero_key=None, soils=("sand", "Clay", "granite", "Clay")):
    src = (loader._DATA_DIR / "heat_pump_engineering.csv").read_text(encoding="utf-8").splitlines()
    lines = [src[0]]
    for line in src[1:]:
        key = line.split(",")[0]
        if key == drop_key:
            continue
        if key == zero_key:
            line = f"{key},0.0,x,y"
        lines.append(line)
    (tmp_path / "heat_pump_engineering.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    rows = ["soil_type,k_w_mk,k_range_w_mk,rho_kg_m3,diffusivity_m2_day,source"]
    rows += [f"{s},1.0,1-2,1000,0.05,test" for s in soils]
    (tmp_path / "ground_properties.csv").write_text("\n".join(rows) + "\n", encoding="utf-8")


def test_load_reads_the_data_sets_once(tmp_path):
    write_data(tmp_path, zero_key="ground_k_w_mk")
    body = ("from kelvane.suites.thermal.heatpump import borehole_field as bf\n"
            "print(bf.GROUND_TYPES)\n"
            "print(bf.BoreholeFieldInput(peak_cooling_rejection_kw=1, peak_heating_extraction_kw=1,"
            " design_fluid_max_c=30, design_fluid_min_c=0).ground_k_w_mk)\n")
    out = run_fresh_import(tmp_path, body)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["('Clay', 'Clay', 'granite', 'sand')", "0.0"]


def test_missing_default_key_fails_the_import(tmp_path):
    write_data(tmp_path, drop_key="borehole_pipe_k_w_mk")
    out = run_fresh_import(tmp_path, "import kelvane.suites.thermal.heatpump.borehole_field\n")
    assert out.returncode != 0
    assert "KeyError: 'borehole_pipe_k_w_mk'" in out.stderr


def test_gshp_keys_are_read_only_at_call_time(tmp_path):
    write_data(tmp_path, drop_key="gshp_bore_diameter_m")
    body = ("from kelvane.suites.thermal.heatpump import borehole_field as bf\n"
            f"args = {EXAMPLE!r}\n"
            "print(round(bf.borefield_length(**args)['cooling_length_m'], 1))\n"
            "args['bore_diameter_m'] = None\n"
            "try:\n    bf.borefield_length(**args)\n"
            "except KeyError as e:\n    print(repr(e))\n")
    out = run_fresh_import(tmp_path, body)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["1200.3", "KeyError('gshp_bore_diameter_m')"]
