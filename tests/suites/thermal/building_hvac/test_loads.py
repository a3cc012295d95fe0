import cmath
import inspect
import itertools
import math
import subprocess
import sys

import numpy as np
import pytest

from kelvane.core import building_envelope as be
from kelvane.core.weather_data import load_city
from kelvane.data import thermal_data_loader as loader
from kelvane.suites.thermal.building_hvac import loads, solar
from kelvane.suites.thermal.building_hvac.loads import BuildingLoads, run_loads
from kelvane.suites.thermal.building_hvac.models import (BuildingHVACInput, ConstructionLayer, FloorConstruction,
                                                         WallConstruction, Window)
from helpers import run_fresh_import


@pytest.fixture(scope="module")
def office():
    return BuildingLoads(BuildingHVACInput())


def calc(**kw):
    return BuildingLoads(BuildingHVACInput(**kw))


class Weather:
    """A weather year of given hourly series (the package's year by default)."""

    def __init__(self, t=None, rh=None, ghi=None, lat=None, base=None):
        base = base or load_city("Beijing")
        self.t = base.temperature_series() if t is None else np.asarray(t, dtype=float)
        self.rh = base.humidity_series() if rh is None else np.asarray(rh, dtype=float)
        self.ghi = base.solar_series() if ghi is None else np.asarray(ghi, dtype=float)
        self.climate_zones = {} if lat is None else {"lat": lat}

    def temperature_series(self):
        return self.t.copy()

    def humidity_series(self):
        return self.rh.copy()

    def solar_series(self):
        return self.ghi.copy()


# ------------------------------------------------------------------ set-up


def test_module_names_constants_and_signatures():
    assert loads.__all__ == ["BuildingLoads", "run_loads"]
    assert (loads._RHO_AIR, loads._T_COOL, loads._T_HEAT, loads._RH_IN, loads._T_GROUND) == (1.2, 25.0, 20.0, 50.0,
                                                                                                15.0)
    assert loads._ENG == loader.load_key_values("hvac_design_conditions")
    assert str(inspect.signature(BuildingLoads.run_hourly)) == (
        "(self, dcv: Optional[bool] = None) -> dict[str, typing.Any]")
    assert str(inspect.signature(BuildingLoads._response_series)) == "(self, construction, n_terms=12)"
    assert str(inspect.signature(BuildingLoads._ctf_flux)) == "(y_series, z_series, t_ext, t_int)"
    assert str(inspect.signature(BuildingLoads._internal_flux)) == "(self, n_hours=24)"
    assert type(BuildingLoads).__name__ == "type" and BuildingLoads.__bases__ == (object,)
    assert BuildingLoads.run.__doc__ and loads.run_loads.__doc__


def test_constructor_sets_three_attributes_and_leaves_the_input_alone():
    di = BuildingHVACInput(city="Harbin", climate_scenario="ssp245_2050")
    before = di.model_dump()
    a, b = BuildingLoads(di), BuildingLoads(di)
    assert set(vars(a)) == {"_input", "_weather", "_env"}
    assert a._input is di and a._weather is not b._weather
    assert (a._weather.city, a._weather.climate_scenario) == ("Harbin", "ssp245_2050")
    assert isinstance(a._env, be.EnvelopeModel) and a._env.weather is a._weather
    run_loads(di)
    a.run_hourly()
    assert di.model_dump() == before and set(vars(a)) == {"_input", "_weather", "_env"}
    with pytest.raises(ValueError, match="unknown city 'Atlantis'"):
        BuildingLoads(BuildingHVACInput(city="Atlantis"))


@pytest.mark.parametrize("t, rh, expected", [(20.0, 50.0, 0.0072617), (25.0, 50.0, 0.0098810), (-100.0, 0.0, 0.0),
                                             (200.0, 0.0, 0.0)])
def test_w_from_rh(t, rh, expected):
    assert loads._w_from_rh(t, rh) == pytest.approx(expected, abs=1e-7)


@pytest.mark.parametrize("args, error", [((20.0, -1.0), ValueError), ((250.0, 50.0), ValueError),
                                         ((100.0, 100.0), ValueError), ((None, 50.0), TypeError)])
def test_w_from_rh_passes_the_moist_air_errors(args, error):
    with pytest.raises(error):
        loads._w_from_rh(*args)


def test_building_category(office, monkeypatch):
    assert office._building_category() == "office"
    assert calc(building_type="hospital")._building_category() == "office"
    assert calc(building_type="school")._building_category() == "classroom_age_9_plus"
    assert calc(building_type="school", occupancy_category="").ventilation_compliance()["occupancy_category"] == \
        "classroom_age_9_plus"
    monkeypatch.setattr(loads, "BUILDING_TO_VENTILATION_CATEGORY", {"office": None, "hotel": 3})
    assert office._building_category() is None
    with pytest.raises(TypeError, match=r"expected str, got int"):
        calc(building_type="hotel")._building_category()


def write_conditions(tmp_path, *drop):
    src = (loader._DATA_DIR / "hvac_design_conditions.csv").read_text(encoding="utf-8").splitlines()
    lines = [line for line in src if line.split(",")[0] not in drop]
    (tmp_path / "hvac_design_conditions.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")


def test_a_missing_load_key_fails_the_import(tmp_path):
    write_conditions(tmp_path, "ground_temperature_c")
    body = ("try:\n    import kelvane.suites.thermal.building_hvac.loads\n"
            "except KeyError as e:\n    print(type(e).__name__, e, e.__cause__)\n")
    out = run_fresh_import(tmp_path, body)
    # The import raises the key error itself, not an ImportError caused by it.
    assert out.returncode == 0 and out.stdout.strip() == "KeyError 'ground_temperature_c' None", out.stderr


def test_a_missing_record_name_fails_the_import():
    body = ("import kelvane.suites.thermal.building_hvac.models as M\n"
            "del M.FloorConstruction\n"
            "import kelvane.suites.thermal.building_hvac.loads\n")
    out = run_fresh_import(loader._DATA_DIR, body)
    assert out.returncode != 0 and "ImportError: cannot import name 'FloorConstruction'" in out.stderr


def test_balance_temperatures_are_read_by_the_full_year_profile_only(tmp_path):
    write_conditions(tmp_path, "cooling_balance_temperature_c", "heating_balance_temperature_c")
    body = ("from kelvane.suites.thermal.building_hvac.loads import BuildingLoads\n"
            "from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput\n"
            "b = BuildingLoads(BuildingHVACInput())\n"
            "print(b.run()['cooling_design_day'])\n"
            "try:\n    b.run_hourly()\nexcept KeyError as e:\n    print('KeyError', e)\n")
    out = run_fresh_import(tmp_path, body)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["200", "KeyError 'cooling_balance_temperature_c'"]


# ------------------------------------------------------- ventilation (62.1)


def test_office_requirement_and_user_rate(office):
    c = office.ventilation_compliance()
    assert list(c) == ["standard", "occupancy_category", "people", "people_term_l_s", "area_term_l_s",
                       "required_m3_h", "provided_m3_h", "margin_pct", "compliant"]
    assert c["people"] == 50.0 and c["people_term_l_s"] == 125.0 and c["area_term_l_s"] == 300.0
    assert (c["required_m3_h"], c["provided_m3_h"], c["margin_pct"], c["compliant"]) == (1530.0, 1530.0, 0.0, True)
    assert office.run()["ventilation_compliance"] == c
    gb = calc(ventilation_standard="gb50736")
    g = gb.ventilation_compliance()
    assert (g["standard"], g["required_m3_h"], g["provided_m3_h"]) == ("gb50736", 1530.0, 1500.0)
    assert g["margin_pct"] == pytest.approx(-1.9608, abs=1e-4) and g["compliant"] is False
    assert gb.run()["ventilation_compliance"] == g


def test_an_unknown_category_is_not_reported_compliant():
    b = calc(ventilation_standard="gb50736", occupancy_category="warehouse")
    c = b.ventilation_compliance()
    assert c == {"standard": "gb50736", "compliant": False, "note": "no ASHRAE 62.1 category for 'warehouse'"}
    assert list(c) == ["standard", "compliant", "note"]
    assert b.run()["ventilation_compliance"] == c
    with pytest.raises(KeyError, match="warehouse"):
        calc(occupancy_category="warehouse").run()


@pytest.mark.parametrize("unit, rate, expected", [("per_person", 30.0, 1500.0), ("per_area", 2.0, 2000.0),
                                                  ("per_m2", 2.0, 2000.0)])
def test_design_flow_of_the_user_rate(unit, rate, expected):
    b = calc(ventilation_standard="gb50736", fresh_air_unit=unit, fresh_air_rate=rate)
    assert b._design_ventilation_flow_m3_h() == expected


def test_dcv_series_treats_every_other_unit_as_per_area():
    b = calc(ventilation_standard="gb50736", fresh_air_unit="per_m2", fresh_air_rate=2.0)
    flow = b._dcv_flow_series(8760)
    assert flow.shape == (8760,) and flow.min() == pytest.approx(2000.0, rel=1e-12)
    s = b.dcv_ventilation_savings()
    assert s["fixed_ventilation_kwh"] == pytest.approx(110644, rel=1e-4)
    assert s["dcv_ventilation_kwh"] == pytest.approx(s["fixed_ventilation_kwh"], rel=1e-12)
    assert abs(s["reduction_pct"]) < 1e-9
    h = b.run_hourly(dcv=True)
    assert min(h["ventilation_flow_m3_h"]) > 1999.0


def test_dcv_series_follows_the_schedule(office):
    flow = office._dcv_flow_series(48)
    frac = [be.EnvelopeModel(None).internal_loads("office", k)["lighting"] / 10.0 for k in range(48)]
    assert np.array_equal(flow, [(2.5 * min(50.0 * f, 50.0) + 0.3 * 1000.0) * 3.6 for f in frac])
    assert office._dcv_flow_series(0).shape == (0,) and office._dcv_flow_series(3.9).shape == (3,)
    with pytest.raises(ValueError):
        office._dcv_flow_series(-1)
    always = calc(schedule_template="always_on")
    assert np.array_equal(always._dcv_flow_series(8760), np.full(8760, always._design_ventilation_flow_m3_h()))
    assert always.run_hourly(dcv=True) == always.run_hourly(dcv=False)


def test_flow_series_and_savings(office):
    assert np.array_equal(office._ventilation_flow_series(5, False), np.full(5, 1530.0))
    assert np.array_equal(office._ventilation_flow_series(5, 1), office._dcv_flow_series(5))
    s = office.dcv_ventilation_savings()
    assert list(s) == ["fixed_ventilation_kwh", "dcv_ventilation_kwh", "reduction_kwh", "reduction_pct", "dcv_enabled"]
    assert s["fixed_ventilation_kwh"] == office._ventilation_annual_kwh(False)
    assert s["dcv_ventilation_kwh"] == office._ventilation_annual_kwh(True)
    assert s["reduction_kwh"] == s["fixed_ventilation_kwh"] - s["dcv_ventilation_kwh"] > 0.0
    assert s["dcv_enabled"] is False
    zero = calc(ventilation_standard="gb50736", fresh_air_rate=0.0).dcv_ventilation_savings()
    assert (zero["fixed_ventilation_kwh"], zero["reduction_pct"]) == (0.0, 0.0)


# ------------------------------------------------------------------- gains


def test_internal_gains():
    b = calc(floor_area_m2=100.0, lighting_power_density=10.0, equipment_power_density=15.0, occupancy_density=0.1,
             schedule_template=[0.5] * 12 + [1.0] * 12)
    q = b._internal_flux()
    assert q[0] == 1625.0 and q[23] == 3250.0 and q.shape == (24,)
    office = calc()
    assert office._internal_flux(10)[9] == pytest.approx(26362.5, rel=1e-12)
    assert office._internal_flux(0).shape == (0,)
    assert not calc(floor_area_m2=0.0)._internal_flux(48).any()
    with pytest.raises(ValueError):
        office._internal_flux(-1)


def test_ventilation_gain(office):
    q = office._ventilation_flux([35.0, 25.0], [40.0, 50.0], 25.0, np.array([3600.0, 3600.0]))
    h_out = loads.enthalpy(35.0, loads._w_from_rh(35.0, 40.0))
    h_in = loads.enthalpy(25.0, loads._w_from_rh(25.0, 50.0))
    assert (h_out, h_in) == (pytest.approx(71.5, abs=0.5), pytest.approx(50.3, abs=0.2))
    assert q[0] == pytest.approx(25400, rel=2e-3) and q[1] == 0.0
    assert not office._ventilation_flux([30.0] * 3, [60.0] * 3, 20.0, np.zeros(3)).any()
    with pytest.raises(IndexError):
        office._ventilation_flux([30.0] * 3, [60.0] * 2, 20.0, np.ones(3))
    with pytest.raises(IndexError):
        office._ventilation_flux([30.0] * 3, [60.0] * 3, 20.0, np.ones(2))
    with pytest.raises(ValueError):
        office._ventilation_flux([300.0], [60.0], 20.0, np.ones(1))


# ------------------------------------------------------ response factors


def core(*layers, name="c"):
    return be.Construction(name, [be.Layer(*l) for l in layers])


TIMBER = [(0.015, 0.13, 500.0, 1600.0), (0.1, 0.04, 30.0, 1030.0), (0.0125, 0.25, 900.0, 1000.0)]
LIGHT_CONCRETE = [(0.1, 0.38, 1200.0, 1000.0)]


def constructions():
    d = BuildingHVACInput()
    return [loads._to_core_construction(x) for x in (d.walls[0], d.roof, d.floor)] + [core(*TIMBER),
                                                                                    core(*LIGHT_CONCRETE)]


def test_to_core_construction_matches_the_record():
    wall = BuildingHVACInput().walls[0]
    c = loads._to_core_construction(wall)
    assert isinstance(c, be.Construction) and c.name == wall.name
    assert [(l.thickness, l.k, l.rho, l.cp) for l in c.layers] == [
        (l.thickness_m, l.k_w_mk, l.rho_kg_m3, l.cp_j_kgk) for l in wall.layers]
    assert c.u_value() == wall.u_value()
    floor = BuildingHVACInput().floor
    assert loads._to_core_construction(floor).u_value() == floor.u_value()


def test_response_series_close_on_u(office):
    for c in constructions():
        y, z = office._response_series(c)
        assert y.shape == z.shape == (13,)
        assert y.sum() == pytest.approx(-c.u_value(), abs=1e-12) and z.sum() == pytest.approx(c.u_value(), abs=1e-12)
    y0, z0 = office._response_series(constructions()[0], 0)
    u = constructions()[0].u_value()
    assert y0.tolist() == pytest.approx([-u], rel=1e-15) and z0.tolist() == pytest.approx([u], rel=1e-15)
    with pytest.raises(IndexError):
        office._response_series(constructions()[0], -1)
    with pytest.raises(TypeError, match="Argument 'n_terms' has incorrect type"):
        office._response_series(constructions()[0], "12")


def test_ctf_flux_steady_state_and_pulse(office):
    c = constructions()[0]
    y, z = office._response_series(c)
    u = c.u_value()
    steady = BuildingLoads._ctf_flux(y, z, np.full(30, -5.0), 20.0)
    assert steady == pytest.approx(np.full(30, u * 25.0), abs=1e-12)
    t = np.full(40, 10.0)
    t[5] = 11.0
    q = BuildingLoads._ctf_flux(y, z, t, 20.0) - BuildingLoads._ctf_flux(y, z, np.full(40, 10.0), 20.0)
    assert np.count_nonzero(q[:5]) == 0 and np.count_nonzero(q[18:]) == 0
    assert q[5:18] == pytest.approx(y, abs=1e-12)
    assert BuildingLoads._ctf_flux([], [1.0, 2.0], np.zeros(3), 2.0).tolist() == [6.0] * 3
    assert BuildingLoads._ctf_flux(y, z, np.zeros(0), 2.0).shape == (0,)


def iso13786_y12(layers, rsi=0.13, rse=0.04, period=86400.0):
    """|Y12| (W/(m²·K)), the periodic thermal transmittance of ISO 13786:2017 (matrix method)."""
    def mat_mul(a, b):
        return [[a[0][0] * b[0][0] + a[0][1] * b[1][0], a[0][0] * b[0][1] + a[0][1] * b[1][1]],
                [a[1][0] * b[0][0] + a[1][1] * b[1][0], a[1][0] * b[0][1] + a[1][1] * b[1][1]]]

    z = [[1.0, -rse], [0.0, 1.0]]
    for d, k, rho, cp in layers:
        delta = math.sqrt(k * period / (math.pi * rho * cp))  # periodic penetration depth
        x = (1 + 1j) * d / delta
        layer = [[cmath.cosh(x), -delta / (2 * k) * (1 - 1j) * cmath.sinh(x)],
                 [-k / delta * (1 + 1j) * cmath.sinh(x), cmath.cosh(x)]]
        z = mat_mul(layer, z)
    z = mat_mul([[1.0, -rsi], [0.0, 1.0]], z)
    return abs(-1.0 / z[0][1])


def periodic_response(office, c):
    y, z = office._response_series(c)
    hours = np.arange(24 * 10)
    q = BuildingLoads._ctf_flux(y, z, np.cos(2 * np.pi * hours / 24), 0.0)[-24:]
    return abs(np.sum(q * np.exp(-2j * np.pi * hours[-24:] / 24))) * 2 / 24


@pytest.mark.parametrize("layers, reference", [(TIMBER, 0.348), (LIGHT_CONCRETE, 2.010)])
def test_periodic_response_of_light_constructions_matches_iso_13786(office, layers, reference):
    y12 = iso13786_y12(layers)
    assert y12 == pytest.approx(reference, abs=5e-4)
    assert periodic_response(office, core(*layers)) == pytest.approx(y12, rel=0.02)


def test_envelope_flux_terms():
    b = calc()
    d = b._input
    q = b._envelope_flux(np.full(24, 30.0), 25.0)
    opaque = sum(x.u_value() * x.area for x in list(d.walls) + [d.roof]) * (25.0 - 30.0)
    windows = sum(w.u_value * w.area for w in d.windows) * (25.0 - 30.0)
    ground = d.floor.u_value() * d.floor.area * (25.0 - 15.0)
    assert q == pytest.approx(np.full(24, opaque + windows + ground), abs=1e-9)
    bare = calc(walls=[], windows=[])
    assert bare._envelope_flux(np.full(3, 25.0), 25.0) == pytest.approx(np.full(3, ground), abs=1e-9)
    assert b._envelope_flux(np.zeros(0), 25.0).shape == (0,)
    with pytest.raises(TypeError, match="Argument 't_int' has incorrect type"):
        b._envelope_flux(np.zeros(3), None)


# ------------------------------------------------------------ solar gains


def test_solar_flux_of_a_design_day(office):
    q = office._solar_flux(200, True)
    assert q.shape == (24,) and q[:5].tolist() == [0.0] * 5 and q[12] > 0.0
    assert np.array_equal(q, office._solar_flux(200, cooling=False))
    assert np.array_equal(office._solar_flux(171.8, True), office._solar_flux(171, True))
    year = office._solar_flux_year()
    assert np.array_equal(year[24 * 200:24 * 201], q) and np.array_equal(year[24 * 364:], office._solar_flux(364, 0))
    assert not calc(windows=[])._solar_flux(200, True).any() and not calc(windows=[])._solar_flux_year().any()
    with pytest.raises(TypeError, match="Argument 'day' has incorrect type"):
        office._solar_flux("200", True)


def test_window_gains_add_up():
    one = calc(windows=[Window(orientation="E", area=10.0)])._solar_flux_year()
    two = calc(windows=[Window(orientation="E", area=10.0)] * 2)._solar_flux_year()
    assert np.array_equal(two, 2 * one)
    assert not calc(windows=[Window(shgc=0.0)])._solar_flux_year().any()
    numeric = calc(windows=[Window(orientation=90.0, area=10.0)])._solar_flux_year()
    assert np.array_equal(numeric, one)


def test_solar_module_is_imported_at_every_call(office, monkeypatch):
    monkeypatch.setitem(sys.modules, "kelvane.suites.thermal.building_hvac.solar", None)
    with pytest.raises(ImportError):
        office._solar_flux(200, True)
    assert office._internal_flux().shape == (24,)


# ------------------------------------------------------------- design days

CITIES = [("Beijing", 200, 17, 28.50, -4.90), ("Harbin", 200, 17, 25.70, -22.10), ("Guangzhou", 200, 17, 30.70, 8.70),
          ("Shanghai", 205, 22, 30.90, 1.30), ("Kunming", 175, 357, 21.20, 5.90)]


@pytest.mark.parametrize("city, cd, hd, t_hot, t_cold", CITIES)
def test_design_days_of_the_reference_years(city, cd, hd, t_hot, t_cold):
    b = calc(city=city)
    assert b._design_days() == (cd, hd)
    t = b._weather.temperature_series()
    assert t[24 * cd:24 * cd + 24].mean() == pytest.approx(t_hot, abs=0.01)
    assert t[24 * hd:24 * hd + 24].mean() == pytest.approx(t_cold, abs=0.01)
    r = b.run()
    assert (r["cooling_design_day"], r["heating_design_day"]) == (cd, hd)


def test_loads_dictionary(office):
    r = office.run()
    assert list(r) == ["peak_cooling_load_kw", "peak_heating_load_kw", "hourly_cooling_load", "hourly_heating_load",
                       "load_breakdown", "cooling_design_day", "heating_design_day", "ventilation_compliance",
                       "thermal_comfort"]
    cool = office._day_loads(200, cooling=True)
    heat = office._day_loads(17, cooling=False)
    assert list(cool) == ["envelope", "solar", "internal", "ventilation", "net"]
    assert r["hourly_cooling_load"] == (np.maximum(cool["net"], 0.0) / 1000.0).tolist()
    assert r["hourly_heating_load"] == (np.maximum(-heat["net"], 0.0) / 1000.0).tolist()
    assert r["peak_cooling_load_kw"] == cool["net"].max() / 1000.0
    assert r["peak_heating_load_kw"] == -heat["net"].min() / 1000.0
    b = r["load_breakdown"]
    assert list(b) == ["envelope", "solar", "internal", "ventilation"]
    assert sum(b.values()) == pytest.approx(r["peak_cooling_load_kw"], rel=1e-12)
    assert b["internal"] == pytest.approx(26.3625, rel=1e-12)
    assert r["thermal_comfort"] is None and type(r["cooling_design_day"]) is int
    assert office.run() == r


def test_design_day_ties_nans_and_partial_days(office):
    b = calc()
    t = np.zeros(8770)
    t[24 * 3:24 * 4] = 5.0
    t[24 * 9:24 * 10] = 5.0
    t[24 * 5:24 * 6] = -1.0
    t[-10:] = 99.0  # a trailing partial day is ignored
    b._weather = Weather(t=t, rh=np.full(8770, 50.0), ghi=np.zeros(8770))
    assert b._design_days() == (3, 5)
    t[24 * 7] = np.nan
    b._weather = Weather(t=t, rh=np.full(8770, 50.0), ghi=np.zeros(8770))
    assert b._design_days() == (7, 7)
    b._weather = Weather(t=np.zeros(8760), rh=np.full(8760, 50.0), ghi=np.zeros(8760))
    assert b._design_days() == (0, 0)
    b._weather = Weather(t=np.zeros(23), rh=np.full(23, 50.0), ghi=np.zeros(23))
    with pytest.raises(ValueError):
        b._design_days()
    with pytest.raises(TypeError, match="Argument 'day' has incorrect type"):
        office._day_loads(None, True)


# --------------------------------------------------------------- full year


def test_full_year_profile(office):
    r = office.run_hourly()
    assert list(r) == ["hourly_cooling_load_kw", "hourly_heating_load_kw", "annual_cooling_load_kwh",
                       "annual_heating_load_kwh", "peak_cooling_load_kw", "peak_heating_load_kw",
                       "ventilation_flow_m3_h", "annual_ventilation_load_kwh"]
    cool, heat = np.array(r["hourly_cooling_load_kw"]), np.array(r["hourly_heating_load_kw"])
    assert cool.shape == heat.shape == (8760,) and cool.min() >= 0.0 and heat.min() >= 0.0
    assert r["annual_cooling_load_kwh"] == pytest.approx(cool.sum(), rel=1e-12)
    assert r["annual_heating_load_kwh"] == pytest.approx(heat.sum(), rel=1e-12)
    assert (r["peak_cooling_load_kw"], r["peak_heating_load_kw"]) == (cool.max(), heat.max())
    t = office._weather.temperature_series()
    assert not cool[t < 21.0].any() and not heat[t > 15.0].any()
    assert r["annual_ventilation_load_kwh"] == office._ventilation_annual_kwh(False)
    assert r["ventilation_flow_m3_h"] == [1530.0] * 8760
    assert office.run_hourly(None) == office.run_hourly(False) == r


def test_dcv_changes_only_the_ventilation(office):
    fixed, dcv = office.run_hourly(dcv=False), office.run_hourly(dcv=True)
    assert dcv["ventilation_flow_m3_h"] == office._dcv_flow_series(8760).tolist()
    assert dcv["annual_ventilation_load_kwh"] == office._ventilation_annual_kwh(True)
    assert dcv["annual_ventilation_load_kwh"] < fixed["annual_ventilation_load_kwh"]
    assert calc(dcv_enabled=True).run_hourly() == dcv


def test_deadband_boundaries_are_inclusive():
    b = calc()
    t = np.array([21.0, 15.0, 18.0, 35.0, -10.0] * 24)
    b._weather = Weather(t=t, rh=np.full(t.size, 50.0), ghi=np.zeros(t.size))
    hourly = b.run_hourly()
    cool_net = -b._envelope_flux(t, 25.0) + b._internal_flux(t.size) + b._ventilation_flux(
        t, np.full(t.size, 50.0), 25.0, np.full(t.size, 1530.0))
    heat_net = -b._envelope_flux(t, 20.0) + b._internal_flux(t.size) + b._ventilation_flux(
        t, np.full(t.size, 50.0), 20.0, np.full(t.size, 1530.0))
    assert t[10] == 21.0 and t[1] == 15.0 and t[2] == 18.0
    assert hourly["hourly_cooling_load_kw"][10] == cool_net[10] / 1000.0 > 0.0
    assert hourly["hourly_heating_load_kw"][1] == -heat_net[1] / 1000.0 > 0.0
    assert cool_net[2] > 0.0 or -heat_net[2] > 0.0
    assert hourly["hourly_cooling_load_kw"][2] == hourly["hourly_heating_load_kw"][2] == 0.0
    inside = calc()
    inside._weather = Weather(t=np.full(48, 18.0), rh=np.full(48, 50.0), ghi=np.zeros(48))
    r = inside.run_hourly()
    assert (r["annual_cooling_load_kwh"], r["peak_heating_load_kw"]) == (0.0, 0.0)
    assert r["annual_ventilation_load_kwh"] > 0.0


@pytest.mark.parametrize("dcv", [0, 1, "yes", 1.0])
def test_dcv_must_be_a_bool(office, dcv):
    with pytest.raises(TypeError, match=rf"Argument 'dcv' has incorrect type \(expected bool, got {type(dcv).__name__}\)"):
        office.run_hourly(dcv)


def test_unequal_weather_series():
    b = calc()
    b._weather = Weather(t=np.zeros(48), rh=np.full(47, 50.0), ghi=np.zeros(48))
    with pytest.raises(IndexError):
        b.run_hourly()
    b._weather = Weather(t=np.zeros(48), rh=np.full(48, 50.0), ghi=np.zeros(47))
    with pytest.raises(ValueError, match="broadcast"):
        b.run_hourly()
    b._weather = Weather(t=np.zeros(0), rh=np.zeros(0), ghi=np.zeros(0))
    with pytest.raises(ValueError):
        b.run_hourly()


# ----------------------------------------------------------------- comfort


def test_comfort_check():
    ref = calc(comfort_met=1.0).thermal_comfort_check()
    assert ref["cooling_setpoint_pmv"] == pytest.approx(-0.16, abs=0.02)
    d = calc(comfort_check=True)
    c = d.thermal_comfort_check()
    assert list(c) == ["model", "standard", "met", "clo", "air_speed_m_s", "cooling_setpoint_pmv",
                       "cooling_setpoint_ppd", "heating_setpoint_pmv", "heating_setpoint_ppd", "within_ashrae_55"]
    assert (c["model"], c["standard"], c["met"], c["clo"], c["air_speed_m_s"]) == ("fanger_pmv", "ashrae_55", 1.2,
                                                                                     0.61, 0.1)
    assert c["cooling_setpoint_pmv"] == pytest.approx(0.27, abs=0.01)
    assert c["heating_setpoint_pmv"] == pytest.approx(-1.11, abs=0.01)
    assert c["within_ashrae_55"] is False and d.run()["thermal_comfort"] == c
    assert calc(comfort_met=-1.0).run()["thermal_comfort"] is None
    with pytest.raises(ValueError):
        calc(comfort_met=-1.0).thermal_comfort_check()


def test_comfort_band_is_inclusive(monkeypatch):
    votes = iter([{"pmv": 0.5, "ppd": 10.0}, {"pmv": -0.5, "ppd": 10.0}, {"pmv": float("nan"), "ppd": 5.0},
                  {"pmv": 0.0, "ppd": 5.0}])
    monkeypatch.setattr(loads, "pmv_ppd", lambda *a: next(votes))
    assert calc().thermal_comfort_check()["within_ashrae_55"] is True
    assert calc().thermal_comfort_check()["within_ashrae_55"] is False


# ------------------------------------------------- native and Python roads


class CountingEnvelope:
    """The package's envelope model behind Python methods that count their calls."""

    def __init__(self, weather):
        self.real, self.calls = be.EnvelopeModel(weather), {"_discretize": 0, "_advance_cn": 0, "internal_loads": 0}

    def _discretize(self, c):
        self.calls["_discretize"] += 1
        return self.real._discretize(c)

    def _advance_cn(self, *args):
        self.calls["_advance_cn"] += 1
        return self.real._advance_cn(*args)

    def internal_loads(self, template, hour):
        self.calls["internal_loads"] += 1
        return self.real.internal_loads(template, hour)


def counting(fn, counts, name):
    def wrapper(*args):
        counts[name] = counts.get(name, 0) + 1
        return fn(*args)
    return wrapper


def test_python_stand_ins_give_the_native_results_and_are_called_as_often(monkeypatch):
    design = BuildingHVACInput(walls=[WallConstruction(area=80.0), WallConstruction(area=60.0)],
                               windows=[Window(orientation="S", area=20.0), Window(orientation="W", area=5.0)])
    native = BuildingLoads(design)
    expected_hourly, expected_run = native.run_hourly(dcv=True), native.run()
    b = BuildingLoads(design)
    env = b._env = CountingEnvelope(b._weather)
    counts = {}
    for name in ("tilted_irradiance", "solar_position", "shgc_corrected"):
        monkeypatch.setattr(solar, name, counting(getattr(solar, name), counts, name))
    for name in ("enthalpy", "dcv_people_term_l_s"):
        monkeypatch.setattr(loads, name, counting(getattr(loads, name), counts, name))
    hourly = b.run_hourly(dcv=True)
    for key, value in expected_hourly.items():
        assert hourly[key] == pytest.approx(value, rel=1e-9, abs=1e-9), key
    assert env.calls == {"_discretize": 6, "_advance_cn": 6 * 312, "internal_loads": 2 * 8760}
    assert counts["tilted_irradiance"] == 8760 * 2
    sunny = int(np.count_nonzero(b._weather.solar_series() > 0.0))
    assert counts["solar_position"] == counts["shgc_corrected"] == 2 * sunny
    assert counts["dcv_people_term_l_s"] == 8760
    assert counts["enthalpy"] == 2 * (8760 + 1)
    env.calls.update(_discretize=0, _advance_cn=0, internal_loads=0)
    r = b.run()
    for key in ("peak_cooling_load_kw", "peak_heating_load_kw", "hourly_cooling_load", "hourly_heating_load"):
        assert r[key] == pytest.approx(expected_run[key], rel=1e-9, abs=1e-9), key
    assert r["load_breakdown"] == pytest.approx(expected_run["load_breakdown"], rel=1e-9)
    assert env.calls["_advance_cn"] == 3 * 2 * 312 and env.calls["internal_loads"] == 2 * 24


def test_a_subclass_static_method_is_called_per_construction(office):
    calls = []

    class Watch(BuildingLoads):
        @staticmethod
        def _ctf_flux(y, z, t, ti):
            calls.append(len(y))
            return BuildingLoads._ctf_flux(y, z, t, ti)

    w = Watch(BuildingHVACInput())
    assert w._envelope_flux(np.zeros(4), 20.0) == pytest.approx(office._envelope_flux(np.zeros(4), 20.0), abs=1e-9)
    assert calls == [13, 13]


def test_replaced_methods_are_used(monkeypatch):
    class Shaded(BuildingLoads):
        def _solar_flux_year(self):
            return np.zeros(8760)

        def _solar_flux(self, day, cooling):
            return np.zeros(24)

    d = BuildingHVACInput()
    r = Shaded(d).run_hourly()
    assert r == calc(windows=[w.model_copy(update={"shgc": 0.0}) for w in d.windows]).run_hourly()
    assert Shaded(d).run()["load_breakdown"]["solar"] == 0.0
    b = BuildingLoads(d)
    b._response_series = lambda c, n_terms=12: (np.array([-c.u_value()]), np.array([c.u_value()]))
    steady = b._envelope_flux(np.full(5, 0.0), 20.0)
    assert steady == pytest.approx(calc()._envelope_flux(np.full(5, 0.0), 20.0), rel=1e-12)
    monkeypatch.setattr(loads, "_T_GROUND", 20.0)
    assert calc(walls=[], windows=[])._envelope_flux(np.full(2, 20.0), 20.0) == pytest.approx(np.zeros(2), abs=1e-9)


def test_design_input_stand_in_with_plain_attributes():
    from types import SimpleNamespace
    d = BuildingHVACInput()
    fields = {k: getattr(d, k) for k in BuildingHVACInput.model_fields}
    fields["walls"] = [SimpleNamespace(name="w", area=100.0, layers=[ConstructionLayer(thickness_m=0.2, k_w_mk=1.4,
                                                                                       rho_kg_m3=2300.0,
                                                                                       cp_j_kgk=900.0)])]
    stand_in = SimpleNamespace(**fields)
    r = BuildingLoads(stand_in).run()
    assert r["cooling_design_day"] == 200
    assert sum(r["load_breakdown"].values()) == pytest.approx(r["peak_cooling_load_kw"], rel=1e-12)


def test_native_solar_gains_equal_the_call_by_call_road_bit_for_bit(monkeypatch):
    wins = [Window(orientation=o, area=a, shgc=s, tilt_deg=t) for o, a, s, t in
            [("S", 20.0, 0.4, 90.0), ("E", 5.0, 0.4, 90.0), ("S", 7.0, 0.25, 90.0), ("135", 3.0, 0.4, 30.0),
             ("E", 2.0, 0.4, 90.0)]]
    b = calc(windows=wins, city="Kunming")
    year, day = b._solar_flux_year(), b._solar_flux(200, True)
    for name in ("tilted_irradiance", "solar_position", "shgc_corrected"):
        fn = getattr(solar, name)
        monkeypatch.setattr(solar, name, lambda *a, _fn=fn: _fn(*a))
    assert np.array_equal(b._solar_flux_year(), year) and np.array_equal(b._solar_flux(200, True), day)


@pytest.mark.parametrize("call, error, text", [
    (lambda b: b._envelope_flux(None, 20.0), TypeError, "t_ext must be a sequence"),
    (lambda b: b._envelope_flux(np.zeros((2, 3)), 20.0), ValueError, "one-dimensional"),
    (lambda b: b._ventilation_flux([20.0], [50.0], "20", np.ones(1)), TypeError, "Argument 't_int'"),
    (lambda b: BuildingLoads._ctf_flux(None, [1.0], [1.0], 1.0), TypeError, "y_series must be a sequence"),
    (lambda b: b._internal_flux("24"), TypeError, "Argument 'n_hours' has incorrect type"),
    (lambda b: b._internal_flux(10 ** 30), OverflowError, None),
    (lambda b: b._internal_flux(10 ** 15), MemoryError, "not enough memory"),
    (lambda b: b._dcv_flow_series(None), TypeError, "Argument 'n_hours' has incorrect type"),
    (lambda b: b._ventilation_flow_series("x", False), TypeError, "Argument 'n_hours'"),
    (lambda b: b._solar_flux(float("nan"), True), ValueError, "NaN"),
    (lambda b: b._solar_flux(10 ** 17, True), IndexError, None),
    (lambda b: b._response_series(be.Construction("\ud800", [be.Layer(0.1, 1.0, 1.0, 1.0)])), UnicodeEncodeError,
     "surrogates"),
])
def test_hostile_arguments(office, call, error, text):
    with pytest.raises(error, match=text):
        call(office)


# ------------------------------------------------------- records holding bad values


class Raising:
    """A value whose number and truth conversions raise."""

    def __float__(self):
        raise RuntimeError("no float")

    __index__ = __float__

    def __bool__(self):
        raise RuntimeError("no truth")


def constructed(office, **fields):
    """A calculator on the office's weather whose input holds unvalidated fields."""
    di = BuildingHVACInput.model_construct(**{**dict(office._input), **fields})
    b = object.__new__(BuildingLoads)
    vars(b).update(_input=di, _weather=office._weather, _env=office._env)
    return b


def bad_window(office, **fields):
    return [Window.model_construct(**{**dict(office._input.windows[0]), **fields})]


def bad_wall(office, **fields):
    wall = office._input.walls[0]
    layer = type(wall.layers[0]).model_construct(**{**dict(wall.layers[0]), **fields})
    return [type(wall).model_construct(**{**dict(wall), "layers": [layer]})]


T24 = np.full(24, 10.0)


@pytest.mark.parametrize("fields, call, error, text", [
    (dict(floor_area_m2=None), lambda b: b._internal_flux(24), TypeError, "NoneType"),
    (dict(floor_area_m2=None), lambda b: b.ventilation_compliance(), TypeError, "NoneType"),
    (dict(occupancy_density="abc"), lambda b: b._dcv_flow_series(24), TypeError, "str"),
    (dict(occupancy_density=Raising()), lambda b: b._dcv_flow_series(24), RuntimeError, "no float"),
    (dict(floor_area_m2=-5.0), lambda b: b.ventilation_compliance(), ValueError, "must be >= 0"),
    (dict(floor_area_m2=math.inf), lambda b: b._internal_flux(24), ValueError,
     r"^floor_area_m2 must be a finite number; got inf\.$"),
    (dict(lighting_power_density=math.nan), lambda b: b._internal_flux(24), ValueError,
     r"^lighting_power_density must be a number; got nan\.$"),
    (dict(schedule_template="\ud800"), lambda b: b._internal_flux(24), ValueError, "unknown schedule template"),
    (dict(schedule_template="\ud800"), lambda b: b._dcv_flow_series(24), ValueError, "unknown schedule template"),
    (dict(schedule_template=None), lambda b: b._internal_flux(24), TypeError, "schedule_template must be"),
    (dict(occupancy_category=float("nan")), lambda b: b._dcv_flow_series(24), KeyError, "nan"),
    (dict(comfort_met=None), lambda b: b.thermal_comfort_check(), TypeError, None),
    (dict(comfort_met=-5.0), lambda b: b.thermal_comfort_check(), ValueError, "met = -5.0 <= 0"),
    (dict(comfort_air_speed=-math.inf), lambda b: b.thermal_comfort_check(), ValueError, "air velocity"),
    (dict(comfort_check=Raising()), lambda b: b.run(), RuntimeError, "no truth"),
    (dict(dcv_enabled=Raising()), lambda b: b.run_hourly(), RuntimeError, "no truth"),
    (dict(windows=None), lambda b: b._solar_flux(200, True), TypeError, "not iterable"),
    (dict(roof=None), lambda b: b._envelope_flux(T24, 20.0), AttributeError, "name"),
])
def test_records_holding_bad_values(office, fields, call, error, text):
    with pytest.raises(error, match=text):
        call(constructed(office, **fields))


@pytest.mark.parametrize("make, call, error, text", [
    (lambda o: dict(windows=bad_window(o, orientation="abc")), lambda b: b._solar_flux(200, True), ValueError,
     "could not convert string to float: 'abc'"),
    (lambda o: dict(windows=bad_window(o, orientation="\ud800")), lambda b: b._solar_flux_year(), ValueError, None),
    (lambda o: dict(windows=bad_window(o, tilt_deg=math.inf)), lambda b: b._solar_flux(200, True), ValueError,
     "math domain error"),
    (lambda o: dict(windows=bad_window(o, area=None)), lambda b: b._envelope_flux(T24, 20.0), TypeError, "NoneType"),
    (lambda o: dict(windows=bad_window(o, u_value="abc")), lambda b: b._envelope_flux(T24, 20.0), TypeError, "str"),
    (lambda o: dict(walls=bad_wall(o, thickness_m=math.nan)), lambda b: b._envelope_flux(T24, 20.0), ValueError,
     "layer thickness = nan must be > 0"),
    (lambda o: dict(walls=bad_wall(o, k_w_mk=-5)), lambda b: b._envelope_flux(T24, 20.0), ValueError,
     "layer k = -5.0 must be > 0"),
    (lambda o: dict(walls=bad_wall(o, cp_j_kgk=None)), lambda b: b._envelope_flux(T24, 20.0), TypeError, None),
])
def test_envelope_and_window_records_holding_bad_values(office, make, call, error, text):
    with pytest.raises(error, match=text):
        call(constructed(office, **make(office)))


def test_a_category_with_a_lone_surrogate_is_named_in_the_note(office):
    b = constructed(office, ventilation_standard="gb50736", occupancy_category="\ud800")
    assert b.ventilation_compliance() == {"standard": "gb50736", "compliant": False,
                                          "note": "no ASHRAE 62.1 category for '\ud800'"}
    assert constructed(office, ventilation_standard="gb50736", occupancy_category=7).ventilation_compliance()[
        "note"] == "no ASHRAE 62.1 category for '7'"


def test_record_fields_are_read_in_call_order():
    class Empty:
        pass

    with pytest.raises(AttributeError, match="'city'"):  # city before climate_scenario
        BuildingLoads(None)

    class Record:
        name, layers = "c", [Empty()]

    with pytest.raises(AttributeError, match="'thickness_m'"):  # the first of the four layer fields
        loads._to_core_construction(Record())


class Discretizing:
    """An envelope model whose discretisation is the given object."""

    def __init__(self, result):
        self.result = result

    def _discretize(self, construction):
        return self.result

    def _advance_cn(self, *args):
        return 1.0


@pytest.mark.parametrize("result, error, text", [
    ((1, 2, 3), ValueError, r"too many values to unpack \(expected 2\)"),
    ((1,), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
    (itertools.count(), ValueError, "too many values to unpack"),  # an endless iterator ends too
])
def test_pairs_unpack_as_the_interpreter_does(office, result, error, text):
    b = object.__new__(BuildingLoads)
    vars(b).update(_input=office._input, _weather=office._weather, _env=Discretizing(result))
    with pytest.raises(error, match=text):
        b._response_series(loads._to_core_construction(office._input.roof))


def test_a_subclass_design_day_pair_is_unpacked_lazily():
    class EndlessDays(BuildingLoads):
        def _design_days(self):
            return itertools.count(200)

    with pytest.raises(ValueError, match="too many values to unpack"):
        EndlessDays(BuildingHVACInput()).run()


@pytest.mark.parametrize("call, error, text", [
    # a day index far outside the year slices nothing (no wrap-around onto day 0)
    (lambda b: b._day_loads(2 ** 61, True), IndexError, "out of bounds"),
    (lambda b: b._day_loads(-2 ** 63, False), IndexError, "out of bounds"),
    (lambda b: b._solar_flux(-2 ** 63, True), IndexError, "out of bounds"),
    (lambda b: b._solar_flux(2 ** 63 - 1, True), IndexError, "out of bounds"),
    # hour counts beyond any array
    (lambda b: b._internal_flux(2 ** 62), ValueError, "array is too big"),
    (lambda b: b._dcv_flow_series(2 ** 63 - 1), ValueError, "array is too big"),
    (lambda b: b._ventilation_flow_series(2 ** 62, False), ValueError, "array is too big"),
    (lambda b: b._response_series(loads._to_core_construction(b._input.roof), 2 ** 63 - 1), ValueError,
     "array is too big"),
])
def test_huge_days_and_counts(office, call, error, text):
    with pytest.raises(error, match=text):
        call(office)


def test_a_solar_series_of_rows_is_refused_not_flattened(office):
    b = object.__new__(BuildingLoads)
    base = load_city("Beijing")
    vars(b).update(_input=office._input, _env=office._env,
                   _weather=Weather(ghi=base.solar_series().reshape(365, 24), base=base))
    with pytest.raises(ValueError, match=r"solar_series must be one-dimensional, got shape \(365, 24\)"):
        b._solar_flux_year()
    with pytest.raises(ValueError, match="solar_series must be one-dimensional"):
        b._solar_flux(10, True)
    vars(b)["_weather"].solar_series = lambda: 5  # not a series at all
    with pytest.raises(TypeError, match="solar_series must be a sequence of hourly values, got int"):
        b._solar_flux_year()


# ------------------------------------------------------- impossible designs end in an error

def one_layer_wall(**layer):
    fields = {**dict(thickness_m=0.2, k_w_mk=1.4, rho_kg_m3=2300.0, cp_j_kgk=880.0), **layer}
    return [WallConstruction(layers=[ConstructionLayer(**fields)])]


# The record refuses what no building has (ValidationError, a ValueError); a finite value
# whose products overflow is refused where the load first stops being finite.
@pytest.mark.parametrize("call, fragment", [
    (lambda: run_loads(BuildingHVACInput(floor_area_m2=math.inf)), r"floor_area_m2\n.*finite number"),
    (lambda: run_loads(BuildingHVACInput(occupancy_density=math.inf)), r"occupancy_density\n.*finite number"),
    (lambda: run_loads(BuildingHVACInput(lighting_power_density=math.inf)),
     r"lighting_power_density\n.*finite number"),
    (lambda: run_loads(BuildingHVACInput(equipment_power_density=1e308)),
     r"equipment_power_density = 1e\+308 gives an internal gain that is not finite"),
    (lambda: BuildingLoads(BuildingHVACInput(equipment_power_density=1e308)).run_hourly(),
     r"equipment_power_density = 1e\+308"),
    (lambda: run_loads(BuildingHVACInput(occupancy_density=1e308)), r"occupancy_density = 1e\+308"),
    (lambda: BuildingLoads(BuildingHVACInput(occupancy_density=1e300)).run_hourly(),
     r"annual ventilation load is not finite \(inf kWh\) although every hourly load is"),
    (lambda: BuildingLoads(BuildingHVACInput(occupancy_density=1e303)).run_hourly(),
     r"net gain of hour \d+ overflows"),
    (lambda: run_loads(BuildingHVACInput(windows=[Window(area=math.inf)])), r"area\n.*finite number"),
    (lambda: run_loads(BuildingHVACInput(windows=[Window(u_value=1e308)])),
     r"conduction load of windows\[0\] is not finite .*u_value = 1e\+308"),
    (lambda: run_loads(BuildingHVACInput(walls=[WallConstruction(area=math.inf)])), r"area\n.*finite number"),
    (lambda: BuildingLoads(BuildingHVACInput(windows=[Window(area=1e308)] * 2))._solar_flux_year(),
     r"solar gain through a window of area = 1e\+308 m² \(shgc 0.4\) is not finite"),
    (lambda: run_loads(BuildingHVACInput(walls=[WallConstruction(area=1e308)])),
     r"conduction load of walls\[0\] is not finite .*area = 1e\+308"),
    (lambda: run_loads(BuildingHVACInput(floor=FloorConstruction(area=1e308))),
     r"conduction load of floor is not finite in hour 0: area = 1e\+308 m², u_value = "),
    (lambda: run_loads(BuildingHVACInput(schedule_template=[math.inf] * 24)),
     r"schedule_template\n.*fractions must be finite and >= 0, got inf at hour 0"),
    (lambda: run_loads(BuildingHVACInput(schedule_template=[1e306] * 24)), r"internal gain of hour \d+ is not finite"),
    (lambda: run_loads(BuildingHVACInput(walls=one_layer_wall(thickness_m=1e-300))),
     r"response of walls\[0\] is not finite: layers\[0\] \(thickness_m = 1e-300.*its thickness_m"),
    (lambda: run_loads(BuildingHVACInput(walls=one_layer_wall(cp_j_kgk=1e308))),
     r"layers\[0\] .*cp_j_kgk = 1e\+308\).*rho_kg_m3 \* cp_j_kgk overflows"),
    (lambda: BuildingLoads(BuildingHVACInput(comfort_air_speed=math.nan)).thermal_comfort_check(),
     r"comfort_air_speed\n.*finite number"),
    (lambda: BuildingLoads(BuildingHVACInput(comfort_clo=math.inf)).thermal_comfort_check(),
     r"comfort_clo\n.*finite number"),
    (lambda: BuildingLoads(BuildingHVACInput(comfort_met=math.nan)).thermal_comfort_check(),
     r"comfort_met\n.*finite number"),
])
def test_impossible_designs_are_refused_naming_the_field(call, fragment):
    with pytest.raises(ValueError, match=f"(?s){fragment}"):
        call()


def test_a_wall_name_utf8_cannot_hold_is_named():
    with pytest.raises(UnicodeEncodeError, match=r"surrogates not allowed \(in wall name '\\ud800'\)"):
        run_loads(BuildingHVACInput(walls=[WallConstruction(name="\ud800")]))
