"""Annual energy: the bin method on design-day peaks and the walk over an hourly profile."""
import collections
import inspect
import math
import os
import subprocess
import sys
from types import SimpleNamespace

import numpy as np
import pytest

import kelvane.core.hvac_system as hvac_system
import kelvane.core.weather_data as weather_data
import kelvane.data.thermal_data_loader as thermal_data_loader
from kelvane.core.weather_data import Bin
from kelvane.suites.thermal.building_hvac import energy
from kelvane.suites.thermal.building_hvac.energy import BuildingEnergy, run_energy, run_energy_hourly
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
from helpers import RaisingNumber

NAN = float("nan")
INF = float("inf")
DESIGN_DAYS = {"Beijing": (200, 17), "Harbin": (200, 17), "Shanghai": (205, 22), "Guangzhou": (200, 17),
               "Kunming": (175, 357)}


def loads_of(city="Beijing", cooling=100.0, heating=80.0, **kw):
    cool_day, heat_day = DESIGN_DAYS[city]
    d = {"peak_cooling_load_kw": cooling, "peak_heating_load_kw": heating, "cooling_design_day": cool_day,
         "heating_design_day": heat_day}
    d.update(kw)
    return d


def hourly_of(cool, heat, peak_cool=None, peak_heat=None):
    return {"hourly_cooling_load_kw": list(cool), "hourly_heating_load_kw": list(heat),
            "peak_cooling_load_kw": max(cool, default=0.0) if peak_cool is None else peak_cool,
            "peak_heating_load_kw": max(heat, default=0.0) if peak_heat is None else peak_heat}


class ConstantCop:
    """Stands in for HVACSystemModel: records its construction and every COP query."""

    built = []

    def __init__(self, cop=2.5, **kw):
        self.cop, self.calls = cop, []
        ConstantCop.built.append((kw, self))

    def system_efficiency(self, plr, t_out):
        self.calls.append((plr, t_out))
        return self.cop(plr) if callable(self.cop) else self.cop


class Delegating:
    """The package's model behind a Python object: the Python path with the native numbers."""

    def __init__(self, **kw):
        self.model, self.calls = hvac_system.HVACSystemModel(**kw), 0

    def system_efficiency(self, plr, t_out):
        self.calls += 1
        return self.model.system_efficiency(plr, t_out)


class SeriesWeather:
    """A weather stand-in over a given hourly temperature series."""

    def __init__(self, t):
        self.t, self.series_calls, self.bin_calls = np.asarray(t, dtype=float), 0, []

    def temperature_series(self):
        self.series_calls += 1
        return self.t.copy()

    def to_bin_table(self, edges, load_fraction_fn=None):
        self.bin_calls.append(list(edges))
        return weather_data.load_city("Beijing").to_bin_table(edges, load_fraction_fn=load_fraction_fn)


def estimator(loads=None, **fields):
    return BuildingEnergy(BuildingHVACInput(**fields), loads_of() if loads is None else loads)


# ---------------------------------------------------------------- module


def test_module_names_constants_and_edges():
    assert energy.__all__ == ["BuildingEnergy", "run_energy"]
    assert "run_energy_hourly" not in energy.__all__ and callable(energy.run_energy_hourly)
    assert energy._BALANCE_T_HEAT == 15.0 and energy._BALANCE_T_COOL == 21.0
    assert energy._ENG["heating_balance_temperature_c"] == 15.0
    assert energy._HEAT_EDGES == [float(v) for v in range(-26, 17, 2)] and len(energy._HEAT_EDGES) == 22
    assert energy._COOL_EDGES == [float(v) for v in range(20, 47, 2)] and len(energy._COOL_EDGES) == 14
    assert all(type(e) is float for e in energy._HEAT_EDGES + energy._COOL_EDGES)
    assert energy.Bin is Bin and energy.BuildingHVACInput is BuildingHVACInput and energy.np is np
    assert BuildingEnergy.__doc__ == "Bin-method annual energy estimator." and BuildingEnergy.__bases__ == (object,)
    assert list(vars(BuildingEnergy)).index("run") < list(vars(BuildingEnergy)).index("_bin_energy")
    assert str(inspect.signature(BuildingEnergy)) == (
        "(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, "
        "loads: dict[str, typing.Any]) -> None")
    assert str(inspect.signature(run_energy_hourly)) == (
        "(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, "
        "hourly_loads: dict[str, typing.Any]) -> dict[str, typing.Any]")
    assert run_energy.__doc__.startswith("Convenience function: run the annual energy estimate (bin method).")
    assert run_energy_hourly.__doc__.startswith("Annual energy from the full-year hourly load profile.")
    assert BuildingEnergy.run.__doc__ == "Compute annual energy use and EUI."


def test_beijing_heating_bins_hold_the_contract_hours():
    bins = weather_data.load_city("Beijing").to_bin_table(energy._HEAT_EDGES)
    assert sum(b.hours for b in bins) == 4968
    by_t = {b.t_out: b.hours for b in bins}
    assert by_t[-9.0] == 19 and all(by_t[t] == 0 for t in by_t if t < -9.0)


def test_a_data_set_without_the_balance_temperatures_breaks_the_import(tmp_path):
    # Bound at load, unlike loads, which reads them per call (a README known limit).
    rows = (thermal_data_loader._DATA_DIR / "hvac_design_conditions.csv").read_text(encoding="utf-8").splitlines(True)
    kept = [r for r in rows if not r.startswith("heating_balance_temperature_c")]
    assert len(kept) == len(rows) - 1
    (tmp_path / "hvac_design_conditions.csv").write_text("".join(kept), encoding="utf-8")
    code = ("import pathlib, kelvane.data.thermal_data_loader as d\n"
            f"d._DATA_DIR = pathlib.Path({str(tmp_path)!r})\n"
            "try:\n    import kelvane.suites.thermal.building_hvac.energy\n"
            "except KeyError as e:\n    print(type(e).__name__, e, e.__cause__)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    # The import raises the key error itself, not an ImportError caused by it.
    assert out.stdout.strip() == "KeyError 'heating_balance_temperature_c' None", out.stderr


# ---------------------------------------------------------------- part-load lines


@pytest.mark.parametrize(
    "fn, t_out, t_design, peak, expected",
    [
        (energy._heating_fraction, 5.0, -5.0, 10.0, 0.5),
        (energy._heating_fraction, -5.0, -5.0, 10.0, 1.0),
        (energy._heating_fraction, -20.0, -5.0, 10.0, 1.0),
        (energy._heating_fraction, 15.0, -5.0, 10.0, 0.0),
        (energy._heating_fraction, 20.0, -5.0, 10.0, 0.0),
        (energy._heating_fraction, -20.0, -5.0, 0.0, 0.0),
        (energy._heating_fraction, -20.0, -5.0, -1.0, 0.0),
        (energy._heating_fraction, -20.0, 15.0, 10.0, 0.0),  # design mean at the balance: no division
        (energy._cooling_fraction, 26.0, 31.0, 10.0, 0.5),
        (energy._cooling_fraction, 35.0, 31.0, 10.0, 1.0),
        (energy._cooling_fraction, 18.0, 31.0, 10.0, 0.0),
        (energy._cooling_fraction, 35.0, 31.0, 0.0, 0.0),
        (energy._cooling_fraction, 35.0, 21.0, 10.0, 0.0),
        (energy._cooling_fraction, 26, 31, 1, 0.5),  # integers are reals
    ],
)
def test_part_load_fractions(fn, t_out, t_design, peak, expected):
    r = fn(t_out, t_design, peak)
    assert type(r) is float and r == expected


def test_part_load_fractions_keep_nan_and_refuse_text():
    assert math.isnan(energy._heating_fraction(NAN, -5.0, 10.0))
    assert math.isnan(energy._cooling_fraction(NAN, 31.0, 10.0))
    with pytest.raises(TypeError, match=r"Argument 't_out' has incorrect type \(expected float, got str\)"):
        energy._heating_fraction("5", -5.0, 10.0)


def test_fractions_read_the_balance_temperature_at_each_call(monkeypatch):
    monkeypatch.setattr(energy, "_BALANCE_T_HEAT", 25.0)
    assert energy._heating_fraction(5.0, -5.0, 10.0) == pytest.approx(2.0 / 3.0)


# ---------------------------------------------------------------- bins


def test_bin_energy_of_one_bin_and_skipped_bins():
    be = estimator()
    be._system = ConstantCop(2.5)
    assert be._bin_energy([Bin(t_out=1.0, hours=20.0, load_fraction=0.5)], 10.0) == (40.0, 100.0)
    assert be._system.calls == [(0.5, 1.0)]
    skipped = [Bin(1.0, 0.0, 0.5), Bin(1.0, 20.0, 0.0), Bin(1.0, -3.0, 0.5), Bin(1.0, 20.0, -0.1)]
    assert be._bin_energy(skipped, 10.0) == (0.0, 0.0)
    assert be._system.calls == [(0.5, 1.0)]  # no system call for a skipped bin
    assert be._bin_energy([], 10.0) == (0.0, 0.0)


@pytest.mark.parametrize("cop", [0.0, -1.0])
def test_a_bin_with_a_cop_at_or_below_zero_adds_nothing(cop):
    be = estimator()
    be._system = ConstantCop(lambda plr: cop if plr == 0.25 else 2.0)
    bins = [Bin(0.0, 10.0, 0.25), Bin(0.0, 10.0, 0.5)]
    assert be._bin_energy(bins, 10.0) == (25.0, 50.0)


def test_part_load_cop_of_the_cycling_form():
    # EN 14825 cycling form with Cd = 0.9: 3.5·0.5/(0.9·0.5 + 0.1) = 3.182
    be = estimator()
    cop = 3.5 * 0.5 / (0.9 * 0.5 + 0.1)
    assert cop == pytest.approx(3.182, abs=5e-4)
    elec, delivered = be._bin_energy([Bin(t_out=0.0, hours=100.0, load_fraction=0.5)], 80.0)
    assert delivered == 4000.0 and elec == pytest.approx(delivered / cop, rel=1e-15)


def test_bins_must_be_a_list():
    be = estimator()
    for bad in [(Bin(0.0, 1.0, 1.0),), None, iter([])]:
        with pytest.raises(TypeError, match=r"Argument 'bins' has incorrect type \(expected list, got "):
            be._bin_energy(bad, 1.0)


def test_bins_are_read_by_attribute():
    be = estimator()
    be._system = ConstantCop(4.0)
    bins = [SimpleNamespace(t_out=3, hours=8, load_fraction=0.25), SimpleNamespace(hours=0)]
    assert be._bin_energy(bins, 10) == (5.0, 20.0)


@pytest.mark.parametrize("hours,fraction", [(math.nan, 0.5), (20.0, math.nan)])
def test_a_nan_bin_is_not_skipped(hours, fraction):
    # hours <= 0 and fraction <= 0 are both false for NaN: the bin is computed, with its own t_out
    be = estimator()
    be._system = ConstantCop(2.5)
    elec, delivered = be._bin_energy([Bin(t_out=7.0, hours=hours, load_fraction=fraction)], 10.0)
    assert math.isnan(elec) and math.isnan(delivered)
    assert len(be._system.calls) == 1 and be._system.calls[0][1] == 7.0


# ---------------------------------------------------------------- design days


def test_design_day_means_of_the_synthetic_years():
    expected = {"Harbin": (25.70, -22.10), "Beijing": (28.50, -4.90), "Guangzhou": (30.70, 8.70),
                "Shanghai": (30.90, 1.30), "Kunming": (21.20, 5.90)}
    for city, (t_cool, t_heat) in expected.items():
        r = run_energy(BuildingHVACInput(city=city), loads_of(city))
        assert r["cooling_design_temp"] == pytest.approx(t_cool, abs=1e-9)
        assert r["heating_design_temp"] == pytest.approx(t_heat, abs=1e-9)


def test_a_design_day_of_200_7_reads_hours_4800_to_4823():
    be = estimator(loads_of(cooling_design_day=200.7))
    be._weather = SeriesWeather(np.arange(8760.0))
    assert be._mean_daily_t(200) == 4811.5
    assert be._mean_daily_t(200.7) == 4811.5  # another number is converted with int()
    r = be.run()
    assert r["cooling_design_temp"] == 4811.5 and be._weather.series_calls == 4
    assert be._weather.bin_calls == [energy._HEAT_EDGES, energy._COOL_EDGES]


def test_native_and_python_weather_give_the_same_mean():
    be = estimator()
    native = [be._mean_daily_t(d) for d in (0, 17, 200, 364)]
    be._weather = SeriesWeather(weather_data.load_city("Beijing").temperature_series())
    assert [be._mean_daily_t(d) for d in (0, 17, 200, 364)] == native


@pytest.mark.parametrize("key", ["heating_design_day", "cooling_design_day"])
@pytest.mark.parametrize("day", [400, 365, -1, -2])
def test_a_design_day_outside_the_weather_year_is_refused_naming_its_key(key, day):
    # Unchecked, day 400 or -1 slices no hours (a NaN mean and a zero heating energy
    # reported as a result) and day -2 silently reads 30 December.
    rule = rf" must be in \[0, 364\]; got {day}: the days of the weather year's temperature series\.$"
    with pytest.raises(ValueError, match="^" + key + rule):
        run_energy(BuildingHVACInput(), loads_of(**{key: day}))
    with pytest.raises(ValueError, match="^day" + rule):  # the argument, called directly
        estimator()._mean_daily_t(day)


def test_a_short_last_day_is_inside_the_series():
    be = estimator(loads_of(cooling_design_day=2))
    be._weather = SeriesWeather(np.arange(30.0))
    assert be._mean_daily_t(1) == 26.5
    with pytest.raises(ValueError, match=r"^day must be in \[0, 1\]; got 2: "):
        be._mean_daily_t(2)
    with pytest.raises(ValueError, match=r"^cooling_design_day must be in \[0, 1\]; got 2: "):
        be.run()


@pytest.mark.parametrize(
    "day, error, msg",
    [
        (NAN, ValueError, "cannot convert float NaN to integer"),
        (INF, OverflowError, "cannot convert float infinity to integer"),
        ("x", ValueError, "could not convert string to float: 'x'"),
        (None, TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    ],
)
def test_unusable_design_days(day, error, msg):
    with pytest.raises(error) as e:
        run_energy(BuildingHVACInput(), loads_of(cooling_design_day=day))
    assert str(e.value) == msg


def test_mean_daily_t_refuses_a_non_number():
    with pytest.raises(TypeError, match=r"Argument 'day' has incorrect type \(expected int, got str\)"):
        estimator()._mean_daily_t("200")


# ---------------------------------------------------------------- construction and run


@pytest.mark.parametrize("bad", [None, collections.OrderedDict(loads_of()), collections.defaultdict(int), [1]])
def test_loads_must_be_a_plain_dict(bad):
    msg = rf"Argument 'loads' has incorrect type \(expected dict, got {type(bad).__name__}\)"
    with pytest.raises(TypeError, match=msg):
        BuildingEnergy(BuildingHVACInput(), bad)
    with pytest.raises(TypeError, match=msg):
        run_energy(BuildingHVACInput(), bad)


@pytest.mark.parametrize("missing", ["peak_cooling_load_kw", "peak_heating_load_kw"])
def test_missing_peaks_are_refused_before_the_weather_is_loaded(monkeypatch, missing):
    calls = []
    monkeypatch.setattr(energy, "load_city", lambda *a, **k: calls.append(a))
    loads = loads_of()
    del loads[missing]
    with pytest.raises(ValueError, match=r"^run load calculation first \(loads result required\)$"):
        BuildingEnergy(BuildingHVACInput(), loads)
    assert calls == []


@pytest.mark.parametrize("missing", ["cooling_design_day", "heating_design_day"])
def test_missing_design_days_raise_a_key_error_at_run(missing):
    loads = loads_of()
    del loads[missing]
    be = BuildingEnergy(BuildingHVACInput(), loads)
    with pytest.raises(KeyError, match=missing):
        be.run()


def test_construction_looks_up_its_collaborators_at_call_time(monkeypatch):
    seen = []

    def fake_city(city, climate_scenario=None):
        seen.append((city, climate_scenario))
        return weather_data.load_city(city, climate_scenario)

    ConstantCop.built.clear()
    monkeypatch.setattr(energy, "load_city", fake_city)
    monkeypatch.setattr(energy, "HVACSystemModel", ConstantCop)
    be = BuildingEnergy(BuildingHVACInput(city="Harbin", climate_scenario="ssp245_2050", system_cop=4.0), loads_of())
    assert seen == [("Harbin", "ssp245_2050")]
    assert ConstantCop.built[-1][0] == {"system_type": "vav", "rated_cop": 4.0, "temp_correction_k": 0.0}
    r = be.run()
    # COP 2.5 in every bin: electricity = delivered / 2.5
    assert r["scop_heating"] == pytest.approx(2.5, rel=1e-12)


def test_result_keys_and_values_of_the_default_office():
    loads = loads_of(cooling=100.0, heating=80.0)
    r = run_energy(BuildingHVACInput(), loads)
    assert list(r) == ["annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh",
                       "eui_kwh_m2", "scop_heating", "cooling_design_temp", "heating_design_temp",
                       "peak_cooling_load_kw", "peak_heating_load_kw"]
    assert all(type(v) is float for v in r.values())
    assert r["annual_total_energy_kwh"] == r["annual_heating_energy_kwh"] + r["annual_cooling_energy_kwh"]
    assert r["eui_kwh_m2"] == r["annual_total_energy_kwh"] / 1000.0
    assert r["peak_cooling_load_kw"] == 100.0 and r["peak_heating_load_kw"] == 80.0
    assert 2.0 < r["scop_heating"] < 3.5
    # The bins by hand: Σ peak·fraction·hours / COP(fraction).
    year = weather_data.load_city("Beijing")
    model = hvac_system.HVACSystemModel(system_type="vav", rated_cop=3.5)
    heat = sum(80.0 * b.load_fraction * b.hours / model.system_efficiency(b.load_fraction, b.t_out)
               for b in year.to_bin_table(energy._HEAT_EDGES,
                                          load_fraction_fn=lambda t: energy._heating_fraction(t, -4.9, 80.0))
               if b.hours > 0 and b.load_fraction > 0)
    assert r["annual_heating_energy_kwh"] == pytest.approx(heat, rel=1e-12)
    assert run_energy(BuildingHVACInput(), dict(loads, peak_cooling_load_kw="100")) == r  # numeric text


@pytest.mark.parametrize("area", [0.0, -5.0])
def test_no_eui_without_a_positive_floor_area(area):
    di = BuildingHVACInput().model_copy(update={"floor_area_m2": area})
    r = run_energy(di, loads_of())
    assert r["eui_kwh_m2"] == 0.0 and r["annual_total_energy_kwh"] > 0.0


def test_a_zero_heating_peak_gives_no_heating_and_no_scop():
    r = run_energy(BuildingHVACInput(), loads_of(heating=0.0))
    assert r["annual_heating_energy_kwh"] == 0.0 and r["scop_heating"] == 0.0
    assert r["annual_cooling_energy_kwh"] > 0.0


def test_run_dispatches_through_self_and_module_functions():
    class Flat(BuildingEnergy):
        def _mean_daily_t(self, day):
            return {200: 31.0, 17: -5.0}[day]

        def _bin_energy(self, bins, design_kw):
            return (float(len(bins)), design_kw)

    r = Flat(BuildingHVACInput(), loads_of()).run()
    assert (r["cooling_design_temp"], r["heating_design_temp"]) == (31.0, -5.0)
    assert r["annual_heating_energy_kwh"] == 21.0 and r["annual_cooling_energy_kwh"] == 13.0
    assert r["scop_heating"] == 80.0 / 21.0


def test_a_replaced_fraction_function_is_called_per_bin(monkeypatch):
    calls = []

    def frac(t, t_design, peak):
        calls.append((t, t_design, peak))
        return 0.0

    monkeypatch.setattr(energy, "_heating_fraction", frac)
    r = run_energy(BuildingHVACInput(), loads_of())
    assert len(calls) == 21 and calls[0] == (-25.0, pytest.approx(-4.9), 80.0)
    assert r["annual_heating_energy_kwh"] == 0.0


# ---------------------------------------------------------------- hourly profile


def test_hourly_example_hours():
    ConstantCop.built.clear()
    di = BuildingHVACInput()
    t = weather_data.load_city("Beijing").temperature_series()
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(energy, "HVACSystemModel", ConstantCop)
        r = run_energy_hourly(di, hourly_of([5.0, 0.0], [0.0, 15.0], peak_cool=10.0, peak_heat=10.0))
    system = ConstantCop.built[-1][1]
    assert ConstantCop.built[-1][0] == {"system_type": "vav", "rated_cop": 3.5, "temp_correction_k": 0.0}
    assert system.calls == [(0.5, t[0]), (1.2, t[1])]
    assert r["annual_cooling_energy_kwh"] == 2.0
    assert r["annual_heating_energy_kwh"] == 6.0 and r["scop_heating"] == 2.5  # all 15 kWh delivered
    assert list(r) == ["annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh",
                       "eui_kwh_m2", "scop_heating", "peak_cooling_load_kw", "peak_heating_load_kw", "method"]
    assert r["method"] == "hourly" and r["eui_kwh_m2"] == 8.0 / 1000.0


def test_hourly_zero_peaks_empty_series_and_zero_floor_area(monkeypatch):
    monkeypatch.setattr(energy, "HVACSystemModel", ConstantCop)
    ConstantCop.built.clear()
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([5.0] * 3, [4.0] * 3, peak_cool=0.0, peak_heat=-1.0))
    assert r["annual_total_energy_kwh"] == 0.0 and ConstantCop.built[-1][1].calls == []
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([], [], peak_cool=3.0, peak_heat=4.0))
    assert r == {"annual_cooling_energy_kwh": 0.0, "annual_heating_energy_kwh": 0.0, "annual_total_energy_kwh": 0.0,
                 "eui_kwh_m2": 0.0, "scop_heating": 0.0, "peak_cooling_load_kw": 3.0, "peak_heating_load_kw": 4.0,
                 "method": "hourly"}
    r = run_energy_hourly(BuildingHVACInput(), {**hourly_of([], [], 3.0, 4.0), "hourly_heating_load_kw": None})
    assert r["annual_total_energy_kwh"] == 0.0  # no hour walked, so heating is not read either (a 0-d NaN array)
    di = BuildingHVACInput().model_copy(update={"floor_area_m2": 0.0})
    assert run_energy_hourly(di, hourly_of([5.0], [0.0]))["eui_kwh_m2"] == 0.0


def test_hourly_scop_equals_a_constant_cop(monkeypatch):
    monkeypatch.setattr(energy, "HVACSystemModel", lambda **kw: ConstantCop(3.0, **kw))
    heat = list(np.linspace(0.0, 40.0, 8760))
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([0.0] * 8760, heat))
    assert r["scop_heating"] == pytest.approx(3.0, rel=1e-12)


@pytest.mark.parametrize("cop", [0.0, -2.0])
def test_an_hour_whose_cop_is_at_or_below_zero_is_skipped(monkeypatch, cop):
    # Left open for the hourly walk; skipped as the bin method skips such a bin.
    monkeypatch.setattr(energy, "HVACSystemModel",
                        lambda **kw: ConstantCop(lambda plr: cop if plr == 0.5 else 2.0, **kw))
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([5.0, 10.0], [5.0, 10.0], peak_cool=10.0, peak_heat=10.0))
    assert r["annual_cooling_energy_kwh"] == 5.0 and r["annual_heating_energy_kwh"] == 5.0
    assert r["scop_heating"] == 2.0  # the skipped hour delivers nothing either


def test_hourly_native_and_python_models_agree():
    rng = np.random.default_rng(3)
    cool = np.where(rng.random(8760) < 0.4, rng.random(8760) * 120.0, 0.0)
    heat = np.where(cool == 0.0, rng.random(8760) * 90.0, 0.0)
    loads = hourly_of(cool.tolist(), heat.tolist(), peak_cool=100.0, peak_heat=80.0)
    native = run_energy_hourly(BuildingHVACInput(), loads)
    made = []
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(energy, "HVACSystemModel", lambda **kw: made.append(Delegating(**kw)) or made[-1])
        python = run_energy_hourly(BuildingHVACInput(), loads)
    assert python == native
    assert made[0].calls == np.count_nonzero(cool) + np.count_nonzero(heat)


@pytest.mark.parametrize(
    "loads, error, msg",
    [
        (hourly_of([1.0, 1.0, 1.0], [1.0, 1.0]), ValueError,
         "hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_cooling_load_kw"),
        # a temperature series shorter than the loaded hours
        (hourly_of([0.0] * 8761, [0.0] * 8760 + [1.0]), IndexError,
         "index 8760 is out of bounds for axis 0 with size 8760"),
    ],
)
def test_hourly_short_series(loads, error, msg):
    with pytest.raises(error, match=msg):
        run_energy_hourly(BuildingHVACInput(), loads)


@pytest.mark.parametrize("kind", [IndexError, ValueError])
def test_a_short_heating_list_is_an_index_error_and_a_value_error(kind):
    loads = hourly_of([1.0, 1.0, 1.0], [1.0, 1.0])
    with pytest.raises(kind, match="^hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_cooling_load_kw$"):
        run_energy_hourly(BuildingHVACInput(), loads)


def test_hourly_a_temperature_series_without_loaded_hours_beyond_it_is_fine():
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([1.0] * 8760 + [0.0] * 5, [0.0] * 8765))
    assert r["annual_cooling_energy_kwh"] > 0.0


def numpy_error(fn):
    try:
        fn()
    except Exception as e:  # noqa: BLE001 - the message NumPy itself gives
        return str(e)
    return None


# float() of one row of a 2-d array, in the installed NumPy's words (a row of one value
# is refused too since NumPy 2.x)
ROW_AS_FLOAT = numpy_error(lambda: float(np.asarray([[1.0, 2.0]])[0]))


@pytest.mark.parametrize(
    "loads, error, msg",
    [
        ({"hourly_heating_load_kw": [], "peak_cooling_load_kw": 1.0, "peak_heating_load_kw": 1.0}, KeyError,
         "hourly_cooling_load_kw"),
        ({**hourly_of([1.0], [1.0]), "peak_heating_load_kw": None}, TypeError, "float() argument"),
        ({**hourly_of([1.0], [1.0]), "hourly_cooling_load_kw": ["x"]}, ValueError, "could not convert string"),
        ({**hourly_of([1.0], [1.0]), "hourly_cooling_load_kw": 3.0}, TypeError, "len() of unsized object"),
        ({**hourly_of([1.0], [1.0]), "hourly_cooling_load_kw": [[1.0, 2.0]]}, TypeError, ROW_AS_FLOAT),
        ({**hourly_of([1.0], [1.0]), "hourly_cooling_load_kw": [[1.0]]}, TypeError, ROW_AS_FLOAT),
        ({**hourly_of([1.0], [1.0]), "hourly_heating_load_kw": [[1.0]]}, TypeError, ROW_AS_FLOAT),
    ],
)
def test_hourly_entry_errors(loads, error, msg):
    with pytest.raises(error) as e:
        run_energy_hourly(BuildingHVACInput(), loads)
    assert msg in str(e.value)


@pytest.mark.parametrize("bad", [None, collections.OrderedDict(), [], "x"])
def test_hourly_loads_must_be_a_plain_dict(bad):
    msg = rf"Argument 'hourly_loads' has incorrect type \(expected dict, got {type(bad).__name__}\)"
    with pytest.raises(TypeError, match=msg):
        run_energy_hourly(BuildingHVACInput(), bad)


def test_a_replaced_temperature_series_of_the_weather_class_is_called(monkeypatch):
    # The package's weather year is read natively only while its class keeps its own method.
    calls = []

    def hot(self):
        calls.append(self)
        return np.full(8760, 40.0)

    monkeypatch.setattr(weather_data.WeatherYear, "temperature_series", hot)
    assert estimator()._mean_daily_t(3) == 40.0 and len(calls) == 1
    r = run_energy_hourly(BuildingHVACInput(), hourly_of([5.0], [0.0]))
    assert len(calls) == 2 and r["annual_cooling_energy_kwh"] > 0.0


def test_hourly_reads_a_weather_stand_in(monkeypatch):
    w = SeriesWeather(np.full(8760, 3.0))
    monkeypatch.setattr(energy, "load_city", lambda city, climate_scenario=None: w)
    monkeypatch.setattr(energy, "HVACSystemModel", ConstantCop)
    ConstantCop.built.clear()
    run_energy_hourly(BuildingHVACInput(), hourly_of([1.0], [2.0], 2.0, 2.0))
    assert w.series_calls == 1 and ConstantCop.built[-1][1].calls == [(0.5, 3.0), (1.0, 3.0)]


# ---------------------------------------------------------------- the two estimators


@pytest.mark.parametrize("city, tol_heat, tol_cool", [("Beijing", 0.01, 0.03), ("Harbin", 0.01, 0.04)])
def test_the_hourly_walk_reproduces_the_bin_method_on_its_own_load_lines(city, tol_heat, tol_cool):
    di = BuildingHVACInput(city=city)
    loads = loads_of(city, cooling=100.0, heating=80.0)
    bins = run_energy(di, loads)
    t = weather_data.load_city(city).temperature_series()
    # Hours outside the bin edges carry no load in the bin method either.
    heat_on = (t >= energy._HEAT_EDGES[0]) & (t < energy._HEAT_EDGES[-1])
    cool_on = (t >= energy._COOL_EDGES[0]) & (t < energy._COOL_EDGES[-1])
    heat = [80.0 * energy._heating_fraction(x, bins["heating_design_temp"], 80.0) if on else 0.0
            for x, on in zip(t, heat_on)]
    cool = [100.0 * energy._cooling_fraction(x, bins["cooling_design_temp"], 100.0) if on else 0.0
            for x, on in zip(t, cool_on)]
    hourly = run_energy_hourly(di, hourly_of(cool, heat, peak_cool=100.0, peak_heat=80.0))
    assert hourly["annual_heating_energy_kwh"] == pytest.approx(bins["annual_heating_energy_kwh"], rel=tol_heat)
    assert hourly["annual_cooling_energy_kwh"] == pytest.approx(bins["annual_cooling_energy_kwh"], rel=tol_cool)


# ---------------------------------------------------------------- the default office through the loads step


@pytest.fixture(scope="module")
def office():
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads

    b = BuildingLoads(BuildingHVACInput())
    return b.run(), b.run_hourly()


def test_the_bin_method_on_the_loads_of_the_default_office(office):
    design_loads, _ = office
    r = run_energy(BuildingHVACInput(), design_loads)
    assert (r["cooling_design_temp"], r["heating_design_temp"]) == (pytest.approx(28.5), pytest.approx(-4.9))
    assert r["peak_cooling_load_kw"] == design_loads["peak_cooling_load_kw"]
    # Figures of the default Beijing office (a regression pin, to about 1 %).
    assert r["annual_heating_energy_kwh"] == pytest.approx(39.1e3, rel=0.01)
    assert r["annual_cooling_energy_kwh"] == pytest.approx(23.9e3, rel=0.01)
    assert r["eui_kwh_m2"] == pytest.approx(63.0, rel=0.01) and r["scop_heating"] == pytest.approx(3.26, abs=0.01)


def test_the_hourly_walk_on_the_profile_of_the_default_office(office):
    _, hourly = office
    r = run_energy_hourly(BuildingHVACInput(), hourly)
    assert r["peak_heating_load_kw"] == hourly["peak_heating_load_kw"]
    assert r["annual_heating_energy_kwh"] == pytest.approx(30.5e3, rel=0.01)
    assert r["annual_cooling_energy_kwh"] == pytest.approx(14.3e3, rel=0.01)
    assert r["eui_kwh_m2"] == pytest.approx(44.8, rel=0.01)
    # Delivered heat over electricity: the profile's heating total over the heating electricity.
    assert r["scop_heating"] == pytest.approx(hourly["annual_heating_load_kwh"] / r["annual_heating_energy_kwh"],
                                              rel=1e-12)


# A city is looked up among the known ones (load_city's unknown-city error); a system type is
# kept as text (UnicodeEncodeError).
@pytest.mark.parametrize("field, exc", [("city", ValueError), ("system_type", UnicodeEncodeError)])
def test_a_lone_surrogate_is_a_unicode_error(field, exc):
    di = BuildingHVACInput().model_copy(update={field: "\ud800"})
    with pytest.raises(exc):
        run_energy(di, loads_of())
    with pytest.raises(exc):
        run_energy_hourly(di, hourly_of([1.0], [1.0]))


def test_huge_and_odd_design_days():
    with pytest.raises(OverflowError):
        run_energy(BuildingHVACInput(), loads_of(cooling_design_day=1e300))
    r = run_energy(BuildingHVACInput(), loads_of(cooling_design_day=True, heating_design_day="17"))
    assert r["heating_design_temp"] == pytest.approx(-4.9)


# ---------------------------------------------------------------- series conversion and hostile input


def series_forms(values):
    """One hourly series as a list of floats (read directly) and as forms that go through NumPy."""
    return [list(values), np.asarray(values), tuple(values), [int(v) if v == int(v) else v for v in values],
            [np.float64(v) for v in values]]


def test_a_float_list_reads_exactly_as_numpy_reads_it():
    rng = np.random.default_rng(7)
    cool = np.where(rng.random(48) < 0.5, np.round(rng.random(48) * 50.0), 0.0)
    heat = np.where(cool == 0.0, rng.random(48) * 40.0, -0.0)
    results = [run_energy_hourly(BuildingHVACInput(), {**hourly_of(cool, heat), "hourly_cooling_load_kw": c,
                                                       "hourly_heating_load_kw": h})
               for c, h in zip(series_forms(cool.tolist()), series_forms(heat.tolist()))]
    assert all(r == results[0] for r in results)
    assert all(type(v) is float for r in results for k, v in r.items() if k != "method")


@pytest.mark.parametrize("tail", ["x", None, "2.5", [1.0], True])
def test_a_list_holding_other_than_floats_gets_numpys_conversion(tail):
    cool = [1.0] * 23 + [tail]
    loads = {**hourly_of([1.0] * 24, [1.0] * 24), "hourly_cooling_load_kw": cool}
    try:
        expected = np.asarray(cool, dtype=float)
    except Exception as e:  # noqa: BLE001 - NumPy's own error is the contract
        with pytest.raises(type(e)) as got:
            run_energy_hourly(BuildingHVACInput(), loads)
        assert str(got.value) == str(e)
        return
    if np.isnan(expected[-1]):  # None reads as NaN, which no load profile holds
        with pytest.raises(ValueError, match=r"^hourly_cooling_load_kw\[23\] must be a number; got nan\.$"):
            run_energy_hourly(BuildingHVACInput(), loads)
        return
    assert run_energy_hourly(BuildingHVACInput(), loads) == run_energy_hourly(
        BuildingHVACInput(), {**loads, "hourly_cooling_load_kw": expected})


BAD = RaisingNumber()
HUGE = 10**400


def _model(**fields):
    return BuildingHVACInput().model_construct(**{**dict(BuildingHVACInput()), **fields})


@pytest.mark.parametrize(
    "call, error, msg",
    [
        (lambda: energy._heating_fraction(None, -5.0, 1.0), TypeError, "Argument 't_out' has incorrect type"),
        (lambda: energy._cooling_fraction(0.0, "\ud800", 1.0), TypeError, "Argument 't_design' has incorrect type"),
        (lambda: energy._heating_fraction(0.0, -5.0, BAD), ArithmeticError, "no float"),
        (lambda: energy._cooling_fraction(HUGE, 30.0, 1.0), OverflowError, "int too large to convert to float"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(cooling=BAD)), ArithmeticError, "no float"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(heating="\ud800")), ValueError, "could not convert"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(cooling_design_day=NAN)), ValueError, "NaN"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(heating_design_day=-INF)), OverflowError, "infinity"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(heating_design_day=HUGE)), OverflowError, "too large"),
        (lambda: run_energy(BuildingHVACInput(), loads_of(cooling_design_day=2.0**62)), ValueError, "cooling_design_day must be in"),
        (lambda: run_energy(_model(city=None), loads_of()), TypeError, "Argument 'city' has incorrect type"),
        (lambda: run_energy(_model(system_cop=BAD), loads_of()), ArithmeticError, "no float"),
        (lambda: run_energy(_model(floor_area_m2="\ud800"), loads_of()), TypeError, "str"),
        (lambda: run_energy(_model(climate_scenario="\udcff"), loads_of()), ValueError, "unknown climate scenario"),
        (lambda: estimator()._mean_daily_t(BAD), ArithmeticError, "no int"),
        (lambda: estimator()._mean_daily_t(HUGE), OverflowError, "int too big to convert"),
        (lambda: estimator()._mean_daily_t(-(2**62)), ValueError, "day must be in"),
        (lambda: estimator()._bin_energy([], BAD), ArithmeticError, "no float"),
        (lambda: estimator()._bin_energy([SimpleNamespace(hours=BAD)], 1.0), ArithmeticError, "no float"),
        (lambda: estimator()._bin_energy([Bin(0.0, 1.0, HUGE)], 1.0), OverflowError, "too large"),
        (lambda: run_energy_hourly(BuildingHVACInput(), hourly_of([BAD], [1.0])), ArithmeticError, "no float"),
        (lambda: run_energy_hourly(BuildingHVACInput(), hourly_of([HUGE], [1.0])), OverflowError, "too large"),
        (lambda: run_energy_hourly(BuildingHVACInput(), hourly_of([1.0], [1.0], peak_heat=BAD)), ArithmeticError,
         "no float"),
        (lambda: run_energy_hourly(BuildingHVACInput(), hourly_of(["\ud800"], [1.0])), ValueError, "could not"),
        (lambda: run_energy_hourly(_model(floor_area_m2=BAD), hourly_of([1.0], [1.0])), ArithmeticError, "no float"),
        (lambda: run_energy_hourly(_model(system_type=None), hourly_of([1.0], [1.0])), TypeError, "system_type"),
    ],
)
def test_hostile_input_gets_a_python_error(call, error, msg):
    with pytest.raises(error) as e:
        call()
    assert msg in str(e.value)
    assert "std::" not in str(e.value) and "nanobind" not in str(e.value)


@pytest.mark.parametrize("value", [NAN, INF, -INF, True, -(10**18)])
def test_odd_numbers_are_used_as_numbers(value):
    # Finite peaks, floor area and COP are used as they come: the result is computed, never a
    # crash; a peak that is not finite is refused, naming it.
    for key, loads in (("peak_cooling_load_kw", loads_of(cooling=value)), ("peak_heating_load_kw", loads_of(heating=value))):
        if math.isfinite(value):
            r = run_energy(BuildingHVACInput(), loads)
            assert len(r) == 9 and all(type(v) is float for v in r.values())
        else:
            what = "a number" if math.isnan(value) else "a finite number"
            with pytest.raises(ValueError, match=f"^{key} must be {what}; got {value}\\.$"):
                run_energy(BuildingHVACInput(), loads)
    r = run_energy_hourly(_model(floor_area_m2=value, system_cop=value if value is not True else 1.0),
                          hourly_of([5.0, 0.0], [0.0, 5.0]))
    assert r["method"] == "hourly"


# ------------------------------------------------------- impossible loads end in an error

def office_loads():
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads, run_loads

    return run_loads(BuildingHVACInput()), BuildingLoads(BuildingHVACInput()).run_hourly()


@pytest.fixture(scope="module")
def office_lo_hr():
    return office_loads()


@pytest.mark.parametrize("call, fragment", [
    (lambda lo, hr: run_energy(BuildingHVACInput(), {**lo, "peak_cooling_load_kw": NAN}),
     "peak_cooling_load_kw must be a number; got nan."),
    (lambda lo, hr: run_energy(BuildingHVACInput(), {**lo, "peak_heating_load_kw": INF}),
     "peak_heating_load_kw must be a finite number; got inf."),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "hourly_cooling_load_kw": [NAN] * 8760}),
     r"hourly_cooling_load_kw\[0\] must be a number; got nan\."),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "hourly_heating_load_kw": [1.0] * 8759 + [INF]}),
     r"hourly_heating_load_kw\[8759\] must be a finite number; got inf\."),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "peak_heating_load_kw": NAN}),
     "peak_heating_load_kw must be a number; got nan."),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "hourly_heating_load_kw": [1.0] * 100}),
     "hourly_heating_load_kw holds 100 hours, fewer than the 8760 of hourly_cooling_load_kw"),
])
def test_impossible_loads_are_refused_naming_the_key(office_lo_hr, call, fragment):
    with pytest.raises(ValueError, match=fragment):
        call(*office_lo_hr)


def test_a_negative_peak_is_no_load(office_lo_hr):
    # A design day with a surplus (run_loads gives -4 kW of heating for a Guangzhou office lit
    # around the clock) needs no heating: a peak <= 0 is no load, as the part-load lines say.
    lo, _ = office_lo_hr
    r = run_energy(BuildingHVACInput(), {**lo, "peak_heating_load_kw": -50.0})
    assert r["annual_heating_energy_kwh"] == 0.0 and r["annual_cooling_energy_kwh"] > 0.0


def test_a_system_type_utf8_cannot_hold_is_named(office_lo_hr):
    lo, hr = office_lo_hr
    di = BuildingHVACInput(system_type="\ud800")
    for call in (lambda: run_energy(di, lo), lambda: run_energy_hourly(di, hr)):
        with pytest.raises(UnicodeEncodeError, match=r"surrogates not allowed \(in system_type '\\ud800'\)"):
            call()


# Finite loads whose energy leaves the double range are refused where the sum overflows.
@pytest.mark.parametrize("call, fragment", [
    (lambda lo, hr: run_energy(BuildingHVACInput(), {**lo, "peak_heating_load_kw": 1e308}),
     r"the bin at .* of a design load of 1e\+308 kW gives an annual energy that is not finite"),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "hourly_heating_load_kw": [1e308] * 8760}),
     r"hourly_heating_load_kw \(largest 1e\+308 kW, peak .* kW\) gives an annual heating energy that is not finite"),
    (lambda lo, hr: run_energy_hourly(BuildingHVACInput(), {**hr, "peak_heating_load_kw": 1e308}),
     r"hourly_heating_load_kw \(largest .* kW, peak 1e\+308 kW\) gives an annual heating energy that is not finite"),
    (lambda lo, hr: run_energy(BuildingHVACInput(system_cop=5e-324), lo), r"COP 5e-324\) .* not finite"),
    (lambda lo, hr: run_energy(BuildingHVACInput(floor_area_m2=5e-324), lo),
     r"floor_area_m2 = 5e-324 gives an EUI that is not finite"),
])
def test_energies_that_overflow_are_refused(office_lo_hr, call, fragment):
    with pytest.raises(ValueError, match=fragment):
        call(*office_lo_hr)
