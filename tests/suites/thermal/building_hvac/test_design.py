import inspect
import math

import pytest

from kelvane import _typecheck
from kelvane.data.thermal_data_loader import load_key_values
from kelvane.suites.thermal.building_hvac import design as design_module
from kelvane.suites.thermal.building_hvac.models import BuildingHVACInput, BuildingHVACResult
from helpers import RaisingNumber


@pytest.fixture
def design():
    return design_module


LOADS = {
    "peak_cooling_load_kw": 120.5,
    "peak_heating_load_kw": 80.25,
    "hourly_cooling_load": [1.0] * 24,
    "hourly_heating_load": [2.0] * 24,
    "load_breakdown": {"envelope": 10.0, "solar": 20.0},
}
ENERGY = {
    "annual_cooling_energy_kwh": 30000,
    "annual_heating_energy_kwh": 20000.0,
    "annual_total_energy_kwh": "50000",
    "eui_kwh_m2": 50.0,
}
BRIDGES = {"junction_loss_psi_values": {"balcony_slab": 0.95}, "used_fem": False}
COMPLIANCE = {"compliance": {"gb50189": {"wall_ok": True}}, "compliance_meta": {"gb50189": {"version": "2015"}}}


@pytest.fixture
def steps(design, monkeypatch):
    """Replaces the four steps with recorders returning the dictionaries above."""
    calls = []
    out = {"loads": dict(LOADS), "energy": dict(ENERGY), "bridges": dict(BRIDGES), "compliance": dict(COMPLIANCE)}

    def step(name, key):
        def run(*args):
            calls.append((name, args))
            if isinstance(out[key], Exception):
                raise out[key]
            return out[key]
        return run

    monkeypatch.setattr(design, "run_loads", step("run_loads", "loads"))
    monkeypatch.setattr(design, "run_energy", step("run_energy", "energy"))
    monkeypatch.setattr(design, "run_junction_loss", step("run_junction_loss", "bridges"))
    monkeypatch.setattr(design, "run_compliance", step("run_compliance", "compliance"))
    return calls, out


def test_module_face(design):
    assert design.__all__ == ["hvac_design"]
    assert design._ENG == load_key_values("hvac_design_conditions")
    assert list(inspect.signature(design.hvac_design).parameters) == ["design_input", "standards"]
    assert inspect.signature(design.hvac_design).parameters["standards"].default is None
    assert design.hvac_design.__doc__


@pytest.mark.parametrize("standards", [None, [], ["eu_erp", "gb50189-2015"]])
def test_steps_in_order_with_their_arguments(design, steps, standards):
    calls, out = steps
    di = BuildingHVACInput()
    r = design.hvac_design(di, standards)
    assert [c[0] for c in calls] == ["run_loads", "run_energy", "run_junction_loss", "run_compliance"]
    assert all(a is di for _, (a, *_) in calls)
    assert calls[1][1][1] is out["loads"]
    assert calls[3][1][1:3] == (out["loads"], out["energy"]) and calls[3][1][3] is standards
    assert type(r) is BuildingHVACResult
    assert r.peak_cooling_load_kw == 120.5 and r.peak_heating_load_kw == 80.25
    assert r.recommended_chiller_capacity_kw == 120.5 * design._ENG["equipment_sizing_margin"]
    assert r.recommended_boiler_capacity_kw == 80.25 * 1.1
    assert r.annual_cooling_energy_kwh == 30000.0 and r.annual_total_energy_kwh == 50000.0
    assert r.junction_loss_psi_values == {"balcony_slab": 0.95}
    assert r.compliance == COMPLIANCE["compliance"] and r.compliance_meta == COMPLIANCE["compliance_meta"]
    assert r.load_breakdown == LOADS["load_breakdown"] and r.hourly_heating_load == [2.0] * 24


def test_bridge_dictionary_without_psi_values(design, steps):
    steps[1]["bridges"] = {"used_fem": True}
    assert design.hvac_design(BuildingHVACInput()).junction_loss_psi_values is None


def test_integer_peaks_become_floats_and_margin_one(design, steps, monkeypatch):
    steps[1]["loads"].update(peak_cooling_load_kw=100, peak_heating_load_kw="40.5")
    monkeypatch.setattr(design, "_ENG", {"equipment_sizing_margin": 1.0})
    r = design.hvac_design(BuildingHVACInput())
    assert type(r.peak_cooling_load_kw) is float and r.peak_cooling_load_kw == 100.0
    assert r.recommended_chiller_capacity_kw == r.peak_cooling_load_kw
    assert r.recommended_boiler_capacity_kw == r.peak_heating_load_kw == 40.5


@pytest.mark.parametrize("peak, capacity", [(-114.0, 0.0), (0, 0.0), (-0.0, 0.0), (1e-300, 1e-300 * 1.1)])
def test_capacity_never_negative(design, steps, peak, capacity):
    # A heating design day with a heat surplus in every hour needs no boiler; the peak itself is kept.
    steps[1]["loads"].update(peak_heating_load_kw=peak, peak_cooling_load_kw=peak)
    r = design.hvac_design(BuildingHVACInput())
    assert r.peak_heating_load_kw == peak
    assert r.recommended_boiler_capacity_kw == capacity and r.recommended_chiller_capacity_kw == capacity
    assert math.copysign(1.0, r.recommended_boiler_capacity_kw) == 1.0


def test_nan_peak_gives_nan_capacity(design, steps):
    steps[1]["loads"].update(peak_cooling_load_kw=float("nan"))
    assert math.isnan(design.hvac_design(BuildingHVACInput()).recommended_chiller_capacity_kw)


@pytest.mark.parametrize("standards, got", [(("gb50189",), "tuple"), ("gb50189", "str"), (7, "int")])
def test_standards_type_checked_before_any_step(design, steps, standards, got):
    class Names(list):
        pass

    for bad, name in ((standards, got), (Names(["gb50189"]), "Names")):
        with pytest.raises(TypeError) as e:
            design.hvac_design(BuildingHVACInput(), bad)
        assert str(e.value) == f"Argument 'standards' has incorrect type (expected list, got {name})"
    assert steps[0] == []


def test_missing_margin_fails_after_the_four_steps(design, steps, monkeypatch):
    monkeypatch.setattr(design, "_ENG", {"indoor_cooling_setpoint_c": 25.0})
    with pytest.raises(KeyError, match="equipment_sizing_margin"):
        design.hvac_design(BuildingHVACInput())
    assert len(steps[0]) == 4


@pytest.mark.parametrize("where, key", [
    ("loads", "peak_heating_load_kw"), ("loads", "load_breakdown"), ("energy", "annual_cooling_energy_kwh"),
    ("energy", "eui_kwh_m2"), ("compliance", "compliance_meta"),
])
def test_first_missing_key_is_reported(design, steps, where, key):
    del steps[1][where][key]
    with pytest.raises(KeyError) as e:
        design.hvac_design(BuildingHVACInput())
    assert e.value.args == (key,)


def test_step_error_stops_the_pipeline(design, steps):
    calls, out = steps
    out["energy"] = ValueError("unknown city 'Atlantis'")
    with pytest.raises(ValueError, match="Atlantis"):
        design.hvac_design(BuildingHVACInput())
    assert [c[0] for c in calls] == ["run_loads", "run_energy"]


def test_conversion_and_validation_errors_pass_through(design, steps):
    steps[1]["energy"]["eui_kwh_m2"] = "high"
    with pytest.raises(ValueError, match="could not convert string to float"):
        design.hvac_design(BuildingHVACInput())
    steps[1]["energy"]["eui_kwh_m2"] = 1.0
    steps[1]["loads"]["hourly_cooling_load"] = "not a list"
    with pytest.raises(ValueError, match="hourly_cooling_load"):
        design.hvac_design(BuildingHVACInput())


def test_steps_are_looked_up_at_call_time(design, steps, monkeypatch):
    monkeypatch.setattr(design, "BuildingHVACResult", lambda **kw: kw)
    with _typecheck.suspended():  # the result is the stand-in's dictionary
        kw = design.hvac_design(BuildingHVACInput())
    assert list(kw) == [
        "peak_cooling_load_kw", "peak_heating_load_kw", "hourly_cooling_load", "hourly_heating_load",
        "load_breakdown", "annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh",
        "eui_kwh_m2", "recommended_chiller_capacity_kw", "recommended_boiler_capacity_kw",
        "junction_loss_psi_values", "compliance", "compliance_meta",
    ]
    assert kw["hourly_cooling_load"] is steps[1]["loads"]["hourly_cooling_load"]
    assert kw["compliance"] is steps[1]["compliance"]["compliance"]


# ---------------------------------------------------------------- the real pipeline


def test_default_design_end_to_end(design):
    di = BuildingHVACInput()
    before = di.model_copy(deep=True)
    r = design.hvac_design(di)
    assert type(r) is BuildingHVACResult and BuildingHVACResult.model_validate(r.model_dump()) == r
    assert r.recommended_chiller_capacity_kw == r.peak_cooling_load_kw * 1.1
    assert r.recommended_boiler_capacity_kw == r.peak_heating_load_kw * 1.1
    assert r.peak_cooling_load_kw > 0 and r.peak_heating_load_kw > 0
    assert list(r.compliance) == list(r.compliance_meta) == ["gb50189", "ashrae_901", "eu_erp"]
    assert r.junction_loss_psi_values == {}  # the thermal-bridge step's empty dictionary, copied
    assert r.annual_total_energy_kwh == pytest.approx(r.annual_cooling_energy_kwh + r.annual_heating_energy_kwh)
    assert r.eui_kwh_m2 == pytest.approx(r.annual_total_energy_kwh / di.floor_area_m2)
    assert len(r.hourly_cooling_load) == len(r.hourly_heating_load) == 24
    assert design.hvac_design(di, ["eu-erp-en14825"]).compliance.keys() == {"eu_erp"}
    assert di == before


def test_junctions_reach_the_result(design):
    from kelvane.suites.thermal.building_hvac.models import JunctionDefinition

    di = BuildingHVACInput(junction_losses=[JunctionDefinition(type="balcony_slab"), JunctionDefinition(type="x")])
    assert design.hvac_design(di).junction_loss_psi_values == {"balcony_slab": 0.95, "x": 0.1}


@pytest.mark.parametrize("city", ["Beijing", "Guangzhou"])
def test_heat_surplus_gives_no_boiler(design, city):
    # 150 W/m² of always-on equipment: every heating design-day hour has a heat surplus
    di = BuildingHVACInput(city=city, equipment_power_density=150.0, schedule_template=[1.0] * 24)
    r = design.hvac_design(di)
    assert r.peak_heating_load_kw < 0
    assert r.recommended_boiler_capacity_kw == 0.0
    assert r.recommended_chiller_capacity_kw == r.peak_cooling_load_kw * 1.1


LOAD_ORDER = r"""
import sys
seen = []

class Tracer:
    def find_spec(self, name, path=None, target=None):
        seen.append(name)

sys.meta_path.insert(0, Tracer())
from kelvane.data import thermal_data_loader
if sys.argv[1] == "empty":
    # the steps load with the shipped data, then the design's own data set is missing
    from kelvane.suites.thermal.building_hvac import compliance, energy, junction_loss, loads
    thermal_data_loader._DATA_DIR = thermal_data_loader._DATA_DIR / "no-such-folder"
try:
    import kelvane.suites.thermal.building_hvac.design
except Exception as e:
    print(type(e).__name__, type(e.__cause__).__name__)
pkg = "kelvane.suites.thermal.building_hvac."
print(" ".join(n[len(pkg):] for n in seen if n.startswith(pkg)))
"""


@pytest.mark.parametrize("data", ["shipped", "empty"])
def test_module_load(data):
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", LOAD_ORDER, data], capture_output=True, text=True, check=True).stdout
    steps = [n for n in out.split() if n in ("compliance", "energy", "loads", "junction_loss", "design")]
    if data == "empty":
        assert out.splitlines()[0] == "ImportError ThermalDataError"
    else:
        assert list(dict.fromkeys(steps)) == ["design", "compliance", "energy", "loads", "junction_loss"]


class Names(list):
    pass


@pytest.mark.parametrize("change, error, msg", [
    (("loads", "peak_cooling_load_kw", RaisingNumber()), ArithmeticError, "no float"),
    (("loads", "peak_heating_load_kw", 10**400), OverflowError, "too large"),
    (("loads", "peak_cooling_load_kw", "\ud800"), ValueError, "could not convert string to float"),
    (("loads", "peak_heating_load_kw", None), TypeError, "NoneType"),
    (("energy", "annual_total_energy_kwh", RaisingNumber()), ArithmeticError, "no float"),
    (("energy", "eui_kwh_m2", [1.0]), TypeError, "list"),
    (("bridges", None, [("junction_loss_psi_values", {})]), AttributeError, "get"),
    (("margin", None, "\ud800"), ValueError, "could not convert string to float"),
    (("margin", None, math.nan), None, None),
    (("standards", None, Names(["gb50189"])), TypeError,
     "Argument 'standards' has incorrect type (expected list, got Names)"),
])
def test_hostile_step_values_get_python_errors(design, steps, monkeypatch, change, error, msg):
    where, key, value = change
    standards = None
    if where == "margin":
        monkeypatch.setattr(design, "_ENG", {"equipment_sizing_margin": value})
    elif where == "standards":
        standards = value
    elif key is None:
        steps[1][where] = value
    else:
        steps[1][where][key] = value
    if error is None:  # a NaN margin is a number: the capacities are NaN, as the product gives
        r = design.hvac_design(BuildingHVACInput(), standards)
        assert math.isnan(r.recommended_chiller_capacity_kw)
        return
    with pytest.raises(error) as e:
        design.hvac_design(BuildingHVACInput(), standards)
    assert msg in str(e.value) and "std::" not in str(e.value)


@pytest.mark.parametrize("field, value, error", [
    ("city", None, TypeError),
    ("city", "\ud800", ValueError),
    ("system_cop", RaisingNumber(), ArithmeticError),
    ("floor_area_m2", "\ud800", TypeError),
])
def test_hostile_design_fields_get_python_errors(design, field, value, error):
    di = BuildingHVACInput.model_construct(**{**dict(BuildingHVACInput()), field: value})
    with pytest.raises(error) as e:
        design.hvac_design(di)
    assert "std::" not in str(e.value)
