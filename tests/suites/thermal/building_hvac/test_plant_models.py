"""HVAC system energy: VAV and DOAS fan, pump, reheat and thermal electricity."""
import collections
import dataclasses
import inspect
import math

import numpy as np
import pytest

import kelvane.core.building_envelope as building_envelope
import kelvane.core.weather_data as weather_data
from kelvane import _typecheck
from kelvane.suites.thermal.building_hvac import plant_models
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput
from kelvane.suites.thermal.building_hvac.plant_models import (
    HVACSystemEnergyModel,
    SystemComponentEnergy,
    system_annual_energy,
)
from helpers import RaisingNumber

ENG = {"system_supply_dt_c": 10.0, "system_vav_sfp_w_m3s": 1250.0, "system_doas_sfp_w_m3s": 1500.0,
       "system_fan_min_ratio": 0.30, "system_pump_w_per_kw": 20.0, "system_doas_hr_effectiveness": 0.60}
FAN_FULL_KW = 100.0 * 1000.0 / (1.206 * 1000.0 * 10.0) * 1250.0 / 1000.0  # 100 kW peak


def hourly(cool, heat, peak=100.0):
    d = {"hourly_cooling_load_kw": list(cool), "hourly_heating_load_kw": list(heat)}
    if peak is not None:
        d["peak_cooling_load_kw"] = peak
    return d


def design(system_type="vav", **kw):
    return BuildingHVACInput(system_type=system_type, **kw)


def vav(cool, heat, peak=100.0, thermal=0.0):
    return HVACSystemEnergyModel(design(), hourly(cool, heat, peak), thermal).run()


def doas(cool, heat, thermal=0.0, **kw):
    return HVACSystemEnergyModel(design("doas", **kw), hourly(cool, heat, None), thermal).run()


@pytest.fixture
def patched_data(monkeypatch):
    """load_key_values replaced by a recorder over a given design-conditions mapping."""
    calls = []

    def use(**values):
        data = dict(ENG, **values)
        for k in [k for k, v in data.items() if v is None]:
            del data[k]

        def load(name):
            calls.append(name)
            return dict(data)

        monkeypatch.setattr(plant_models, "load_key_values", load)
        return calls

    return use


class Envelope:
    """Stands in for EnvelopeModel: a given lighting value per hour of day, calls counted."""

    made = []

    def __init__(self, weather, lighting=None):
        self.weather, self.calls = weather, 0
        self.lighting = lighting
        Envelope.made.append(self)

    def internal_loads(self, schedule_template, hour):
        self.calls += 1
        assert type(hour) is int
        return {"lighting": self.lighting[hour % 24]}


# ---------------------------------------------------------------- module and record


def test_module_names_and_constants():
    assert plant_models.__all__ == ["HVACSystemEnergyModel", "SystemComponentEnergy"]
    assert callable(system_annual_energy) and "system_annual_energy" not in plant_models.__all__
    assert plant_models._RHO_CP == 1.206 and plant_models._W_PER_KW == 1000.0
    assert plant_models.__doc__ == "System-level HVAC annual energy (fan / pump / reheat / thermal split)."
    assert SystemComponentEnergy.__doc__ == "Annual system component energy split."
    assert HVACSystemEnergyModel.__doc__ == "Component-level annual energy for a VAV / DOAS system topology."
    assert system_annual_energy.__doc__ == "Convenience: component-level annual energy as a dict."
    assert str(inspect.signature(HVACSystemEnergyModel)) == (
        "(design_input: kelvane.suites.thermal.building_hvac.models.BuildingHVACInput, "
        "hourly_loads: dict[str, typing.Any], thermal_elec_kwh: float) -> None")
    assert HVACSystemEnergyModel.__bases__ == (object,)


def test_record_fields_equality_hash_and_frozen():
    fields = [f.name for f in dataclasses.fields(SystemComponentEnergy)]
    assert fields == ["topology", "fan_kwh", "pump_kwh", "reheat_delivered_kwh", "thermal_elec_kwh",
                      "total_elec_kwh", "hr_effectiveness"]
    a = SystemComponentEnergy("vav", 1.0, 2.0, 3.0, 4.0, 7.0)
    b = SystemComponentEnergy(topology="vav", fan_kwh=1.0, pump_kwh=2.0, reheat_delivered_kwh=3.0,
                              thermal_elec_kwh=4.0, total_elec_kwh=7.0, hr_effectiveness=0.0)
    assert a == b and hash(a) == hash(b) and a.hr_effectiveness == 0.0
    assert a != dataclasses.replace(a, hr_effectiveness=0.6)
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.fan_kwh = 5.0
    with pytest.raises(TypeError):
        a < b  # no ordering
    d = a.to_dict()
    assert list(d) == fields and d["total_elec_kwh"] == 7.0 and d is not a.to_dict()
    assert "topology='vav'" in repr(a)


# ---------------------------------------------------------------- construction and dispatch


@pytest.mark.parametrize("bad", [None, collections.OrderedDict(), collections.defaultdict(list), [], "x"])
def test_hourly_loads_must_be_a_plain_dict(bad):
    msg = rf"^Argument 'hourly_loads' has incorrect type \(expected dict, got {type(bad).__name__}\)$"
    with pytest.raises(TypeError, match=msg):
        HVACSystemEnergyModel(design(), bad, 0.0)
    with pytest.raises(TypeError, match=msg):
        system_annual_energy(design(), bad, 0.0)


@pytest.mark.parametrize("bad", ["12", None, object()])
def test_thermal_elec_must_be_real_and_is_checked_first(bad):
    msg = r"Argument 'thermal_elec_kwh' has incorrect type \(expected float, got "
    with pytest.raises(TypeError, match=msg):
        HVACSystemEnergyModel(design(), hourly([], []), bad)
    with pytest.raises(TypeError, match=msg):
        system_annual_energy(design(), None, bad)  # both bad: the float conversion speaks


def test_construction_reads_the_six_design_conditions_each_time(patched_data):
    calls = patched_data(system_supply_dt_c="8", system_doas_hr_effectiveness=b"0.7")
    m = HVACSystemEnergyModel(design(), hourly([], []), np.float32(2))
    HVACSystemEnergyModel(design(), hourly([], []), 0)
    assert calls == ["hvac_design_conditions"] * 2
    assert (m._supply_dt, m._vav_sfp, m._doas_sfp, m._fan_min, m._pump_w_kw, m._hr_eff) == (
        8.0, 1250.0, 1500.0, 0.3, 20.0, 0.7)
    assert type(m._thermal_elec) is float and m._thermal_elec == 2.0


def test_a_missing_design_condition_is_a_key_error(patched_data):
    patched_data(system_fan_min_ratio=None)
    with pytest.raises(KeyError, match="system_fan_min_ratio"):
        HVACSystemEnergyModel(design(), hourly([], []), 0.0)


def test_a_zero_supply_difference_raises_at_run(patched_data):
    patched_data(system_supply_dt_c=0.0)
    m = HVACSystemEnergyModel(design(), hourly([1.0], [0.0]), 0.0)
    with pytest.raises(ZeroDivisionError, match="float division"):
        m.run()


@pytest.mark.parametrize("system_type", ["VAV", "chiller", ""])
def test_a_system_type_without_a_component_model(system_type):
    m = HVACSystemEnergyModel(design(system_type), hourly([], []), 0.0)
    with pytest.raises(ValueError, match=rf"^system_type '{system_type}' has no component model; "
                                         r"use 'vav' or 'doas'$"):
        m.run()


def test_run_dispatches_through_self():
    class Counting(HVACSystemEnergyModel):
        def _vav(self):
            return "vav called"

        def _doas(self):
            return "doas called"

    with _typecheck.suspended():  # the result is the subclass's
        assert Counting(design("vav"), {}, 0.0).run() == "vav called"
        assert Counting(design("doas"), {}, 0.0).run() == "doas called"


def test_the_model_reads_its_inputs_when_it_runs():
    loads = hourly([], [])
    m = HVACSystemEnergyModel(design(), loads, 5)
    loads["hourly_heating_load_kw"] = [2.0, 3.0]
    assert m.run().reheat_delivered_kwh == 5.0
    assert m._vav() == m.run() and m.run() is not m.run()


def test_the_design_dictionary_of_run_is_not_an_hourly_one():
    m = HVACSystemEnergyModel(design(), {"peak_cooling_load_kw": 1.0, "hourly_cooling_load": [0.0] * 24}, 0.0)
    with pytest.raises(KeyError, match="hourly_cooling_load_kw"):
        m.run()


def test_system_annual_energy_is_the_record_as_a_dict():
    loads = hourly([30.0, 0.0, 80.0], [0.0, 10.0, 0.0])
    d = system_annual_energy(design(), loads, 7)
    assert d == HVACSystemEnergyModel(design(), loads, 7).run().to_dict()
    assert d["thermal_elec_kwh"] == 7.0 and type(d["thermal_elec_kwh"]) is float


# ---------------------------------------------------------------- VAV


def test_vav_fan_sizing_and_the_cube_law():
    # 100 kW at a 10 K supply difference: 100000/(1206·10) = 8.292 m³/s, 10.365 kW at 1250 W/(m³/s)
    assert 100000.0 / (1206.0 * 10.0) == pytest.approx(8.292, abs=5e-4)
    assert FAN_FULL_KW == pytest.approx(10.365, abs=5e-4)
    full = vav([100.0], [0.0])
    assert full.fan_kwh == pytest.approx(FAN_FULL_KW, rel=1e-15)
    assert vav([60.0], [0.0]).fan_kwh == pytest.approx(2.239, abs=5e-4)
    assert vav([20.0], [0.0]).fan_kwh == pytest.approx(0.280, abs=5e-4)  # minimum ratio 0.30
    assert vav([150.0], [0.0]).fan_kwh == full.fan_kwh  # ratio capped at 1
    assert vav([0.0], [0.0]).fan_kwh == pytest.approx(FAN_FULL_KW * 0.3 ** 3)  # idle hour: minimum flow
    assert vav([0.0], [60.0]).fan_kwh == vav([60.0], [0.0]).fan_kwh  # heating drives the fan too


def test_vav_pumps_reheat_and_total():
    cool = [30.0, 0.0, 80.0, 10.0]
    heat = [0.0, 25.0, 5.0, 40.0, 17.0]  # one value beyond the cooling length
    r = vav(cool, heat, thermal=1000)
    assert r.pump_kwh == pytest.approx((30.0 + 25.0 + 80.0 + 40.0) * 20.0 / 1000.0, rel=1e-15)
    assert r.reheat_delivered_kwh == 87.0
    assert r.total_elec_kwh == (r.fan_kwh + r.pump_kwh) + 1000.0
    assert (r.topology, r.thermal_elec_kwh, r.hr_effectiveness) == ("vav", 1000.0, 0.0)
    assert list(r.to_dict().values()) == ["vav", r.fan_kwh, r.pump_kwh, 87.0, 1000.0, r.total_elec_kwh, 0.0]


def test_vav_peak_zero_sizes_the_fan_for_one_kw():
    r = vav([1.0, 0.5, 3.0], [0.0] * 3, peak=0.0)
    small = FAN_FULL_KW / 100.0
    assert r.fan_kwh == pytest.approx(small + small * 0.5 ** 3 + small, rel=1e-14)


def test_vav_empty_cooling_series():
    r = vav([], [4.0, 6.0], thermal=12.5)
    assert (r.fan_kwh, r.pump_kwh, r.reheat_delivered_kwh, r.total_elec_kwh) == (0.0, 0.0, 10.0, 12.5)


def test_vav_minimum_ratio_above_one_is_not_capped(patched_data):
    patched_data(system_fan_min_ratio=1.5)
    m = HVACSystemEnergyModel(design(), hourly([100.0], [0.0]), 0.0)
    assert m.run().fan_kwh == pytest.approx(FAN_FULL_KW * 1.5 ** 3)


def test_vav_negative_loads_are_refused():
    with pytest.raises(ValueError, match=r"^hourly_cooling_load_kw\[0\] must be >= 0 kW; got -10\.0\.$"):
        vav([-10.0], [-20.0])


@pytest.mark.parametrize(
    "loads, error, msg",
    [
        (hourly([1.0, 1.0, 1.0], [1.0, 1.0]), ValueError,
         "hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_cooling_load_kw"),
        ({**hourly([1.0], []), "hourly_heating_load_kw": 4.0}, IndexError, "0-dimensional"),
        ({"hourly_heating_load_kw": [], "peak_cooling_load_kw": 1.0}, KeyError, "hourly_cooling_load_kw"),
        (hourly([1.0], [1.0], peak=None), KeyError, "peak_cooling_load_kw"),
        (hourly([1.0], [1.0], peak="x"), ValueError, "could not convert string to float"),
        (hourly(["x"], [1.0]), ValueError, "could not convert string to float: 'x'"),
    ],
)
def test_vav_entry_errors(loads, error, msg):
    with pytest.raises(error) as e:
        HVACSystemEnergyModel(design(), loads, 0.0).run()
    assert msg in str(e.value)


# ---------------------------------------------------------------- DOAS


def test_doas_fan_of_the_default_office():
    # 30 m³/(h·person) x 50 persons = 1500 m³/h at 1500 W/(m³/s): 0.625 kW, occupied
    # 261 weekdays x 18 h + 52 Saturdays x 13 h = 5374 h of a year starting on a Monday.
    r = doas([0.0] * 8760, [0.0] * 8760)
    assert r.fan_kwh == 3358.75 == 0.625 * (261 * 18 + 52 * 13)
    assert (r.topology, r.reheat_delivered_kwh, r.hr_effectiveness, r.pump_kwh) == ("doas", 0.0, 0.6, 0.0)


@pytest.mark.parametrize("unit", ["per_area", "PER_PERSON", "per_m2", ""])
def test_doas_any_unit_but_per_person_is_per_area(unit):
    r = doas([0.0] * 24, [0.0] * 24, fresh_air_unit=unit, fresh_air_rate=2.0)
    fan_kw = 2.0 * 1000.0 / 3600.0 * 1500.0 / 1000.0
    assert r.fan_kwh == pytest.approx(18 * fan_kw, rel=1e-14)  # a Monday: 18 occupied hours


def test_doas_pumps_equal_vav_pumps():
    rng = np.random.default_rng(5)
    cool, heat = (rng.random(8760) * 100.0).tolist(), (rng.random(8760) * 60.0).tolist()
    loads = hourly(cool, heat)
    a = HVACSystemEnergyModel(design("vav"), loads, 0.0).run()
    b = HVACSystemEnergyModel(design("doas"), loads, 0.0).run()
    assert a.pump_kwh == b.pump_kwh
    assert b.total_elec_kwh == b.fan_kwh + b.pump_kwh


def test_doas_schedule_lists_and_unoccupied_hours():
    assert doas([1.0] * 48, [0.0] * 48, schedule_template=[0.0] * 24).fan_kwh == 0.0
    r = doas([1.0] * 48, [0.0] * 48, schedule_template=[0.0] * 23 + [0.5])
    assert r.fan_kwh == 2 * 0.625 and r.pump_kwh == pytest.approx(48 * 20.0 / 1000.0, rel=1e-14)


def test_doas_binds_its_collaborators_at_every_run(monkeypatch):
    cities = []
    Envelope.made.clear()
    load_city = weather_data.load_city

    def city(name, *args, **kw):
        cities.append((name, args, kw))
        return load_city(name)

    monkeypatch.setattr(weather_data, "load_city", city)
    monkeypatch.setattr(building_envelope, "EnvelopeModel",
                        lambda w: Envelope(w, lighting=[-1.0] * 6 + [5.0] * 12 + [0.0] * 6))
    m = HVACSystemEnergyModel(design("doas", city="Harbin"), hourly([0.0] * 30, [0.0] * 30, None), 0.0)
    r = m.run()
    assert r.fan_kwh == pytest.approx(0.625 * 12)  # negative lighting counts as unoccupied
    assert cities == [("Harbin", (), {})] and Envelope.made[-1].calls == 30
    assert Envelope.made[-1].weather.city == "Harbin"
    empty = HVACSystemEnergyModel(design("doas"), hourly([], [], None), 4.0).run()
    assert len(cities) == 2 and Envelope.made[-1].calls == 0  # still loaded and built
    assert (empty.fan_kwh, empty.pump_kwh, empty.total_elec_kwh) == (0.0, 0.0, 4.0)


def test_doas_native_and_python_schedules_agree(monkeypatch):
    rng = np.random.default_rng(9)
    loads = hourly((rng.random(8760) * 100.0).tolist(), (rng.random(8760) * 50.0).tolist(), None)
    native = HVACSystemEnergyModel(design("doas"), loads, 10.0).run()
    made = []

    class Counting(building_envelope.EnvelopeModel):
        def internal_loads(self, schedule_template, hour):
            made.append(hour)
            return super().internal_loads(schedule_template, hour)

    monkeypatch.setattr(building_envelope, "EnvelopeModel", Counting)
    assert HVACSystemEnergyModel(design("doas"), loads, 10.0).run() == native
    assert made == list(range(8760))


@pytest.mark.parametrize(
    "change, error, msg",
    [
        ({"hourly_cooling_load_kw": None}, TypeError, "len() of unsized object"),
        ({"hourly_heating_load_kw": [0.0]}, ValueError,
         "hourly_heating_load_kw holds 1 hours, fewer than the 2 of hourly_cooling_load_kw"),
    ],
)
def test_doas_entry_errors(change, error, msg):
    loads = {**hourly([0.0, 0.0], [0.0, 0.0], None), **change}
    with pytest.raises(error) as e:
        HVACSystemEnergyModel(design("doas"), loads, 0.0).run()
    assert msg in str(e.value)


def test_doas_design_input_errors():
    di = design("doas").model_copy(update={"occupancy_density": None})
    msg = r"Argument 'occupancy_density' has incorrect type \(expected float, got NoneType\)"
    with pytest.raises(TypeError, match=msg):
        HVACSystemEnergyModel(di, hourly([], [], None), 0.0).run()
    di = design("doas").model_copy(update={"city": "Atlantis"})
    with pytest.raises(ValueError, match="unknown city 'Atlantis'"):
        HVACSystemEnergyModel(di, hourly([], [], None), 0.0).run()
    di = design("doas").model_copy(update={"schedule_template": "night_shift"})
    with pytest.raises(ValueError, match="unknown schedule template 'night_shift'"):
        HVACSystemEnergyModel(di, hourly([0.0], [0.0], None), 0.0).run()


def test_doas_a_schedule_mapping_without_lighting(monkeypatch):
    class NoLighting:
        def __init__(self, weather):
            pass

        def internal_loads(self, t, h):
            return {"equipment": 1.0}

    monkeypatch.setattr(building_envelope, "EnvelopeModel", NoLighting)
    with pytest.raises(KeyError, match="lighting"):
        HVACSystemEnergyModel(design("doas"), hourly([0.0], [0.0], None), 0.0).run()


# ---------------------------------------------------------------- the chain on the default office


@pytest.fixture(scope="module")
def office_hourly():
    from kelvane.suites.thermal.building_hvac.loads import BuildingLoads

    return BuildingLoads(BuildingHVACInput()).run_hourly()


@pytest.mark.parametrize("system_type", ["vav", "doas"])
def test_run_hourly_to_hourly_energy_to_system_energy(office_hourly, system_type):
    from kelvane.suites.thermal.building_hvac.energy import run_energy_hourly

    di = design(system_type)
    thermal = run_energy_hourly(di, office_hourly)["annual_total_energy_kwh"]
    r = system_annual_energy(di, office_hourly, thermal)
    assert r["topology"] == system_type and r["thermal_elec_kwh"] == thermal
    assert r["total_elec_kwh"] == (r["fan_kwh"] + r["pump_kwh"]) + thermal
    active = np.maximum(office_hourly["hourly_cooling_load_kw"], office_hourly["hourly_heating_load_kw"])
    assert r["pump_kwh"] == pytest.approx(active.sum() * 20.0 / 1000.0, rel=1e-12)
    if system_type == "vav":
        assert r["reheat_delivered_kwh"] == pytest.approx(office_hourly["annual_heating_load_kwh"], rel=1e-12)
        assert r["fan_kwh"] == pytest.approx(6.7e3, rel=0.01)
        assert r["pump_kwh"] == pytest.approx(2.8e3, rel=0.02)
    else:
        assert r["fan_kwh"] == 3358.75 and r["reheat_delivered_kwh"] == 0.0 and r["hr_effectiveness"] == 0.6


def test_hostile_inputs_get_python_errors():
    di = design().model_copy(update={"system_type": "\ud800vav"})
    with pytest.raises(ValueError, match="^system_type '\ud800vav' has no component model"):
        HVACSystemEnergyModel(di, {}, 0.0).run()

    class Raising:
        def __float__(self):
            raise RuntimeError("no number here")

    with pytest.raises(RuntimeError, match="no number here"):
        HVACSystemEnergyModel(design(), {}, Raising())
    with pytest.raises(ValueError, match="could not convert"):
        vav(["nan?"], [0.0])


BAD = RaisingNumber()
HUGE = 10**400


def constructed(kind="vav", **fields):
    """A design input holding unvalidated values."""
    return BuildingHVACInput.model_construct(**{**dict(design(kind)), **fields})


@pytest.mark.parametrize(
    "call, error, msg",
    [
        (lambda: HVACSystemEnergyModel(design(), {}, HUGE), OverflowError, "too large"),
        (lambda: HVACSystemEnergyModel(design(), {}, "\ud800"), TypeError, "thermal_elec_kwh"),
        (lambda: system_annual_energy(design(), hourly([1.0], [0.0], peak=BAD), 0.0), ArithmeticError, "no float"),
        (lambda: system_annual_energy(design(), hourly([1.0], [0.0], peak="\ud800"), 0.0), ValueError, "could not"),
        (lambda: system_annual_energy(design(), hourly([BAD], [0.0]), 0.0), ArithmeticError, "no float"),
        (lambda: system_annual_energy(design(), hourly([1.0], [HUGE]), 0.0), OverflowError, "too large"),
        (lambda: system_annual_energy(design(), hourly([1.0], [[1.0, 2.0]]), 0.0), TypeError, "arrays"),
        (lambda: system_annual_energy(constructed("doas", occupancy_density=None), hourly([1.0], [0.0]), 0.0),
         TypeError, "occupancy_density"),
        (lambda: system_annual_energy(constructed("doas", fresh_air_rate=BAD), hourly([1.0], [0.0]), 0.0),
         ArithmeticError, "no float"),
        (lambda: system_annual_energy(constructed("doas", city="\ud800"), hourly([1.0], [0.0]), 0.0),
         ValueError, "unknown city"),
        (lambda: system_annual_energy(constructed("doas", schedule_template="\ud800"), hourly([1.0], [0.0]), 0.0),
         ValueError, "unknown schedule template"),
        (lambda: system_annual_energy(constructed("doas", schedule_template=None), hourly([1.0], [0.0]), 0.0),
         TypeError, "schedule_template"),
        (lambda: system_annual_energy(constructed("doas", schedule_template=[BAD] * 24), hourly([1.0], [0.0]), 0.0),
         ArithmeticError, "no float"),
        (lambda: system_annual_energy(constructed(system_type=None), hourly([1.0], [0.0]), 0.0), ValueError,
         "system_type 'None' has no component model"),
    ],
)
def test_hostile_input_table(call, error, msg):
    with pytest.raises(error) as e:
        call()
    assert msg in str(e.value)
    assert "std::" not in str(e.value) and "nanobind" not in str(e.value)


@pytest.mark.parametrize("system_type", ["vav", "doas"])
def test_a_float_list_reads_exactly_as_numpy_reads_it(system_type):
    rng = np.random.default_rng(3)
    cool = np.where(rng.random(48) < 0.5, np.round(rng.random(48) * 50.0), 0.0)
    heat = np.where(cool == 0.0, rng.random(48) * 40.0, -0.0)
    forms = [lambda x: x.tolist(), lambda x: x, lambda x: tuple(x.tolist()), lambda x: [np.float64(v) for v in x]]
    results = [system_annual_energy(design(system_type), {**hourly(f(cool), f(heat), 60.0),
                                                          "hourly_cooling_load_kw": f(cool),
                                                          "hourly_heating_load_kw": f(heat)}, 0.0)
               for f in forms]
    assert all(r == results[0] for r in results)
    assert all(type(v) is float for v in list(results[0].values())[1:])


# ------------------------------------------------------- impossible loads end in an error

NAN = float("nan")


@pytest.mark.parametrize("system_type, loads, thermal, fragment", [
    ("vav", hourly([1.0] * 3, [-5.0] * 3), 0.0, r"^hourly_heating_load_kw\[0\] must be >= 0 kW; got -5\.0\.$"),
    ("doas", hourly([1.0] * 3, [-5.0] * 3), 0.0, r"^hourly_heating_load_kw\[0\] must be >= 0 kW; got -5\.0\.$"),
    # the reheat sums the whole heating list, the walk reads the cooling list's hours
    ("vav", hourly([1.0] * 3, [1.0] * 3 + [NAN]), 0.0, r"^hourly_heating_load_kw\[3\] must be >= 0 kW; got nan\.$"),
    ("doas", hourly([NAN] * 3, [1.0] * 3), 0.0, r"^hourly_cooling_load_kw\[0\] must be >= 0 kW; got nan\.$"),
    ("vav", hourly([1.0, math.inf, 1.0], [1.0] * 3), 0.0,
     r"^hourly_cooling_load_kw\[1\] must be a finite number >= 0 kW; got inf\.$"),
    ("vav", hourly([1.0] * 3, [1.0] * 2), 0.0, "hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_cool"),
    ("doas", hourly([1.0] * 3, [1.0] * 2), 0.0, "hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_co"),
    ("vav", hourly([1.0] * 3, [1.0] * 3, peak=NAN), 0.0, "peak_cooling_load_kw must be a number; got nan."),
    ("vav", hourly([1.0] * 3, [1.0] * 3), NAN, r"^thermal_elec_kwh must be >= 0 kWh; got nan\.$"),
    ("doas", hourly([1.0] * 3, [1.0] * 3), -1.0, r"^thermal_elec_kwh must be >= 0 kWh; got -1\.0\.$"),
    ("vav", hourly([1.0] * 3, [1.0] * 3), math.inf, r"^thermal_elec_kwh must be a finite number >= 0 kWh; got inf\.$"),
])
def test_impossible_loads_are_refused_naming_the_key(system_type, loads, thermal, fragment):
    with pytest.raises(ValueError, match=fragment):
        system_annual_energy(design(system_type), loads, thermal)


@pytest.mark.parametrize("system_type", ["vav", "doas"])
@pytest.mark.parametrize("kind", [IndexError, ValueError])
def test_a_short_heating_list_is_an_index_error_and_a_value_error(system_type, kind):
    with pytest.raises(kind, match="^hourly_heating_load_kw holds 2 hours, fewer than the 3 of hourly_cooling_load_kw$"):
        system_annual_energy(design(system_type), hourly([1.0] * 3, [1.0] * 2), 0.0)


@pytest.mark.parametrize("system_type, loads, fragment", [
    ("vav", hourly([1.0] * 3, [1.0] * 3, peak=1e308), r"peak_cooling_load_kw = 1e\+308 gives a supply-fan power"),
    ("vav", hourly([1.0] * 3, [1e308] * 3), r"hourly_heating_load_kw \(largest 1e\+308 kW, peak 100.0 kW\) gives an "
     r"annual fan or pump energy that is not finite"),
    ("doas", hourly([1e308] * 3, [1.0] * 3, None), r"hourly_cooling_load_kw \(largest 1e\+308 kW\) gives an annual "
     r"fan or pump energy that is not finite"),
])
def test_energies_that_overflow_are_refused(system_type, loads, fragment):
    with pytest.raises(ValueError, match=fragment):
        system_annual_energy(design(system_type), loads, 0.0)
